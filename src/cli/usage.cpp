/*
 * Completes the usage texts that name things the build carries, filling one placeholder per text
 * and caching the result for the rest of the run.
 */
#include "cli/usage.h"

#include <string>

#include "skillsrc/bundle_table.h"
#include "tracker/forms.h"

namespace qiv::cli {
namespace {

std::string fill(std::string_view text, std::string_view mark, const std::string& value) {
  std::string s(text);
  // Only the first occurrence of mark is replaced, and without a mark the text comes back
  // unchanged.
  if (size_t k = s.find(mark); k != std::string::npos) s.replace(k, mark.size(), value);
  return s;
}

}  // namespace

std::string_view InstallUsage() {
  // The function-local static is built on the first call and lives until exit, so the returned
  // view stays valid.
  static const std::string text = fill(kInstallUsage, "<bundles>", skillsrc::BundleNamesJoined());
  return text;
}

std::string_view TrackUsage() {
  static const std::string text = fill(kTrackUsage, "<forms>", tracker::OptInFormsText());
  return text;
}

}  // namespace qiv::cli
