// Decision records: where a repository keeps them, and a fresh,
// collision-free name for the next one. Also the repository-root lookup that
// every project helper shares.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/timefmt.h"

namespace qiv::project {

enum class EntryKind { kDir, kFile, kOther };

// A read-only view of a repository's files, so any tree can stand in for the
// disk in tests. Paths are relative to the root and '/'-separated.
class RepoFS {
 public:
  virtual ~RepoFS() = default;
  // What is at rel, links followed; an error for which IsNotExist holds when
  // nothing is there at all.
  virtual Result<EntryKind> Stat(std::string_view rel) const = 0;
};

// The view of a folder on disk. A dangling link counts as something that is
// there (kOther), so a name it occupies is never handed out.
class DirFS : public RepoFS {
 public:
  explicit DirFS(std::string root) : root_(std::move(root)) {}
  Result<EntryKind> Stat(std::string_view rel) const override;

 private:
  std::string root_;
};

// Fills buf with n bytes; the command passes the kernel's random source.
using RandomSource = std::function<Error(uint8_t* buf, size_t n)>;
// The kernel's cryptographic random source.
RandomSource SystemRandom();

// "every drawn name is already taken — is the random source constant?"
const Error& ErrNoFreeName();

// The record folder: docs/decisions when it is a folder, else docs/adr when
// that is one, else docs/decisions (which need not exist yet). A file named
// docs/decisions is an error; a file named docs/adr is passed over.
Result<std::string> Dir(const RepoFS& repo);

// Success when slug is lower-case words of a-z and 0-9 joined by single hyphens.
Error CheckSlug(std::string_view slug);

// <record folder>/<YYYY-MM-DD>-<slug>-<4 hex>.md for the local date of now,
// with the hex digits drawn from random; redrawn while the name is taken, at
// most 8 times (then ErrNoFreeName).
Result<std::string> NewPath(const RepoFS& repo, TimePoint now, std::string_view slug, const RandomSource& random);

// The nearest folder from start (absolute) upward that holds an entry named
// .git (a folder or a file; links not followed). Outside any repository the
// error names the repositories one level below start.
Result<std::string> RepoRoot(const std::string& start);

// The error for a folder that is not inside a repository, naming the
// subfolders of it that are repositories.
Error NotInRepoError(const std::string& folder);

// The record path (relative to root, '/'-separated) as seen from wd.
Result<std::string> CallerRel(const std::string& wd, const std::string& root, const std::string& recordPath);

}  // namespace qiv::project
