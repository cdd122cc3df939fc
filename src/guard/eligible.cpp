/*
 * Accepts a path only when its base name, cut after either slash kind, belongs to the .env family.
 */
#include "guard/eligible.h"

#include "base/strfmt.h"

namespace qiv::guard {

Error Eligible(std::string_view path) {
  size_t k = path.find_last_of("/\\");
  std::string_view base = k == std::string_view::npos ? path : path.substr(k + 1);
  // ".envrc" fails: the prefix test needs a dot after ".env".
  if (base == ".env" || base.substr(0, 5) == ".env.") return Error();
  return Errorf("%s is not a .env or .env.* file", base);
}

}  // namespace qiv::guard
