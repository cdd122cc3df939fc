// Editing keys in a .env file without ever showing its content: parsing the
// KEY=VALUE arguments, rewriting the assignments in memory (everything else
// keeps its bytes), and writing the result behind a backup in one rename.
#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/process.h"
#include "base/timefmt.h"

namespace qiv::project {

struct Pair {
  std::string Key;
  std::string Value;  // written verbatim, quotes included
};

enum class EnvOutcome { kAdded = 0, kChanged = 1, kUnchanged = 2 };

// What Set did with one key.
struct KeyResult {
  std::string Key;
  EnvOutcome Outcome;
};

// The KEY=VALUE arguments, in order. Refuses a malformed argument, a key of
// the wrong shape, a value holding a line break or NUL or one that would read
// back as something else, and a key given twice. No message ever holds a value.
Result<std::vector<Pair>> ParsePairs(const std::vector<std::string>& args);

// Why a value would not read back as written (a leading blank, an unclosed or
// not-final closing quote, a blank followed by #); success when it would.
Error ReadsBack(std::string_view value);

struct SplitValue {
  std::string_view value;
  std::string_view comment;  // kept on rewrite; empty when there is none
};
// The value and the comment of what follows "KEY=" on a line.
SplitValue SplitComment(std::string_view rest);

// content with every assignment of each pair's key rewritten to the pair's
// value and the missing keys appended; the results follow the pairs' order.
std::string Set(std::string_view content, const std::vector<Pair>& pairs, std::vector<KeyResult>* results);

// The keys of pairs that content does not assign: after Set, a key listed
// here was swallowed by a quote left open earlier in the file, which would
// read the new line as part of another value.
std::vector<std::string> Unassigned(std::string_view content, const std::vector<Pair>& pairs);

// The backup name of path for a time: <path>.qiv-bak-<YYYYMMDDTHHMMSS>, and
// with n > 1 the same followed by "-<n>".
std::string BackupName(const std::string& path, TimePoint t, int n);

// Copies old content to the first free backup name of path for time t (-2 to
// -9 when taken), created exclusively and whole with the given permission
// bits, and with the given owner and group when they are set.
Error BackupEnv(const std::string& path, TimePoint t, std::string_view old, mode_t perm, int uid = -1, int gid = -1);

// Reads path only when it is still the file that `before` (an lstat of it)
// describes; otherwise "<base> changed while it was being read; run it again".
Result<std::string> ReadSameFile(const std::string& path, const struct stat& before);

// Replaces path with content in one rename from a temporary file beside it
// (itself a .env-family name), with the given permission bits and the old
// file's owner and group. On failure the temporary file is gone and path is
// as it was.
Error ReplaceFile(const std::string& path, std::string_view content, mode_t perm);

// What SetFile did: the results in pair order, and whether any key was
// already in the file (its old value then sits in the backup).
struct SetReport {
  std::vector<KeyResult> results;
  bool anyExisted = false;  // some key already had an assignment
};

// The whole edit of one file: examine it (a regular, writable file, not a
// link; shown is the file as the user typed it), wait for any other run
// writing it (an advisory lock on the file), read it, rewrite it in memory,
// back it up when any key was already there (changed or not), and replace it.
// Every refusal comes before anything is written, including an edit that an
// unclosed quote earlier in the file would swallow.
Result<SetReport> SetFile(const std::string& path, const std::string& shown, TimePoint now,
                          const std::vector<Pair>& pairs);

// Whether git would keep a backup named `name` in folder `dir` out of the
// repository there: kIgnored or kNotIgnored as `git check-ignore` answers,
// kUnknown outside a repository, without git, or when git fails.
enum class IgnoreState { kIgnored, kNotIgnored, kUnknown };
IgnoreState BackupIgnored(const ProcessRunner& run, const std::string& dir, const std::string& name);

}  // namespace qiv::project
