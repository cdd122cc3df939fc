/*
 * Returns the two opt-in line forms, as the usage text prints them.
 */
#include "tracker/forms.h"

namespace qiv::tracker {

std::string OptInFormsText() {
  return "Tracker: github-project <owner>/<number>\n  Tracker: github-issues <owner>/<repo>";
}

}  // namespace qiv::tracker
