// File patterns of the secret guard: case-insensitive globs where "*" is any
// run of characters (slashes included) and "?" exactly one; nothing else is
// special. A pattern without "/" is compared with the base name, one with
// "/" with the whole path or any tail of it that starts after a "/".
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qiv::guard {

// True when `name` matches `pattern`, both compared in small letters, code
// point by code point.
bool fnmatch(std::string_view name, std::string_view pattern);

// A protected list and an allowed list, lowered and decoded once so that a
// long command line costs one pass per word.
class FilePatterns {
 public:
  FilePatterns(const std::vector<std::string>& protect, const std::vector<std::string>& allow);
  // True when the path is protected: some protected pattern matches and no
  // allowed pattern does. An empty base name is never protected.
  bool Sensitive(std::string_view path) const;
  // True when a glob that a search tool selects files with may select a
  // protected file: the glob read as a name is protected (its stars tried as
  // nothing, "x" and ".x"), or the glob matches a protected name ("id_*"
  // selects id_rsa). A glob of stars alone selects everything, as no glob
  // does, and does not count; one starting with "!" excludes.
  bool MaySelect(std::string_view glob) const;
  // The base name the guard lists for a path (after normPath).
  static std::string Base(std::string_view path);

  // Most patterns and names are ASCII: those are lowered into one shared
  // buffer and compared byte by byte, the rest code point by code point.
  struct Pat {
    bool ascii = false;  // lowered to ASCII: held in the buffer, else in `text`
    bool slash = false;  // compared with the whole path
    // In the buffer: "*/" then the lowered pattern, `len` bytes. The literal
    // runs it starts and ends with (before its first and after its last
    // wildcard) begin and end every match, which rules most names out before
    // the glob is walked.
    size_t off = 0, len = 0, headLen = 0, endLen = 0;
    char last = 0;        // the byte every matching ASCII name ends with, if any
    std::u32string text;  // lowered code points
    std::u32string tail;  // "*/" + text, for patterns with a slash
  };

 private:
  std::vector<Pat> protect_, allow_;
  std::string lowered_;  // the ASCII patterns, each behind "*/"
  std::vector<std::string> protectSrc_;
  // Base names of the protected patterns, wildcards as \x01 (MaySelect).
  mutable bool sampled_ = false;
  mutable std::vector<std::u32string> samples_;
};

}  // namespace qiv::guard
