// File-system helpers with error values: reading, atomic replacement that
// follows links and keeps modes, exclusive creation, and small queries.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace qiv {

// An owning file descriptor: closed when it goes out of scope. Close()
// reports the close's own failure where a write's success depends on it.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(o.release()) {}
  Fd& operator=(Fd&& o) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset();  // closes, ignoring failure
  // Closes and reports a failure as "close <path>: <reason>".
  [[nodiscard]] Error Close(const std::string& path);

 private:
  int fd_ = -1;
};

// The one write loop: all of data, retrying short writes and EINTR.
// Errors read "write <path>: <reason>".
[[nodiscard]] Error WriteAll(int fd, std::string_view data, const std::string& path);

// The whole file. Errors read "open <path>: <reason>" / "read <path>: <reason>".
Result<std::string> ReadFile(const std::string& path);

// The whole file, or none when nothing is at `path` (ENOENT); other errors
// as ReadFile's.
Result<std::optional<std::string>> ReadFileIfExists(const std::string& path);

// Everything left to read from an open descriptor (not closed here); `path`
// names it in errors ("read <path>: <reason>"). More than `limit` bytes is
// an error ("<path> is larger than <limit> bytes").
Result<std::string> ReadAll(int fd, const std::string& path, size_t limit = SIZE_MAX);

// Reads a file that another program or the user owns, safely: opened
// without blocking (a FIFO or a device there never stalls the command),
// accepted only when it is a regular file ("<path> is not a regular file"),
// and read up to `limit` bytes (more is an error). With noFollow a link at
// path is refused (ELOOP). `st`, when given, receives the status of the file
// that was read, taken through the same open. Open errors keep their errno,
// so IsNotExist tells a missing file.
inline constexpr size_t kDefaultReadLimit = 64 << 20;
Result<std::string> ReadRegularFile(const std::string& path, size_t limit = kDefaultReadLimit,
                                    struct stat* st = nullptr, bool noFollow = false);

// Where a write through `path` lands, resolved as the kernel does: the
// folders are resolved through every link, and a link at the last element is
// followed against its own (resolved) folder, repeatedly. A path without
// links comes back as the real path of its folder joined with its name; a
// dangling link gives its target; a folder that does not exist leaves the
// path as given. Errors (ELOOP) on a loop or a chain longer than
// kMaxLinkHops, the kernel's own limit.
inline constexpr int kMaxLinkHops = 40;
Result<std::string> ResolveLinks(const std::string& path);

// Where `path` names, with every folder on the way resolved the way the
// kernel walks it (a ".." after a linked folder leaves the link's target,
// not the link's parent); the last element itself is not followed. A path
// whose folders do not exist is returned cleaned as text; a relative path
// is only cleaned. A loop stops after kMaxLinkHops links.
std::string ResolveParents(const std::string& path);

struct WriteOptions {
  mode_t mode = 0644;        // permission bits for a new file, exact whatever the umask
  bool keepMode = true;      // an existing target keeps its own permission bits
  bool keepOwner = true;     // an existing target keeps its owner and group (refused when that is not possible)
  bool sync = true;          // fsync the file before the rename and its folder after
  std::string tempPrefix{};  // temporary file name prefix; default "." + target name + ".tmp-"
  mode_t createParents = 0;  // nonzero: create missing parent folders with this mode
  int uid = -1, gid = -1;    // when set, the new file gets this owner and group
};
// Replaces the file at `path` (through links, which stay links) in one step:
// a temporary file in the target's folder, then a rename over the target.
// Nothing is left behind on failure, and the target is never partly written.
[[nodiscard]] Error WriteFileAtomic(const std::string& path, std::string_view data, WriteOptions opts = {});

// Creates `path` with `data` only when nothing is there, links included
// (failing with an IsExist error otherwise). The content is written and
// synced under a temporary name and moved into place whole, so a failure
// half way never leaves a file that looks complete. The mode is exact,
// whatever the umask; a link at the last element is never followed.
[[nodiscard]] Error CreateExclusive(const std::string& path, std::string_view data, mode_t mode);
// The same with options: mode, tempPrefix, uid/gid, createParents and sync
// apply (without sync, for scratch files that a crash may lose whole).
[[nodiscard]] Error CreateExclusive(const std::string& path, std::string_view data, const WriteOptions& opts);

// Copies the regular file `src` (read without blocking, links followed) to
// `dest` through a synced temporary file beside it, then moves it into place:
// `dest` never holds a partial copy. With `exclusive`, an existing dest is
// left alone and the call fails with an IsExist error; otherwise it is
// replaced. The copy gets exactly `mode`.
[[nodiscard]] Error CopyFile(const std::string& src, const std::string& dest, mode_t mode, bool exclusive);

// Copies the regular file `src` (read without blocking, links followed) to a
// fresh temporary file in `dir` named `prefix` plus random hex digits, with
// exactly `mode`, and syncs it: the caller moves it into place and then calls
// SyncDir. Nothing is left behind on failure. Returns the temporary path.
Result<std::string> CopyToTemp(const std::string& src, const std::string& dir, const std::string& prefix, mode_t mode);

// Makes a rename into `dir` durable (fsync of the folder); a file system
// that cannot sync a folder has nothing more to offer, so this never fails.
void SyncDir(const std::string& dir);

// Removes the regular files in `dir` that IsWriterTemp names for `target`
// (for any file when empty): what a writer stopped dead between creating its
// temporary file and moving it into place leaves behind. Call it only where
// no live writer can be at work in `dir`. A missing folder is no error;
// returns the removed paths.
Result<std::vector<std::string>> RemoveWriterTemps(const std::string& dir, std::string_view target = {});

// An exclusive advisory lock (flock) held until the value is destroyed.
class FileLock {
 public:
  // Locks the file at path, creating it with mode 0600 (a link there is
  // refused). Waits up to `waitMs` for another holder, then fails with
  // "<path> is locked by another run; try again". The lock file is removed
  // on release; a run that locked a file removed meanwhile notices and
  // locks the new one, so two holders never overlap.
  static Result<FileLock> Acquire(const std::string& path, int waitMs);
  // Locks something that already exists (a folder works), creating and
  // removing nothing, so the lock leaves no trace; the wait and the busy
  // error (errno EWOULDBLOCK) are those of Acquire. A link at path is
  // refused (ELOOP).
  static Result<FileLock> AcquireExisting(const std::string& path, int waitMs);
  // Locks an open descriptor (the caller keeps it and the file).
  static Error LockFd(int fd, const std::string& path, int waitMs);

  FileLock() = default;
  FileLock(FileLock&& o) noexcept : fd_(std::move(o.fd_)), path_(std::move(o.path_)) { o.path_.clear(); }
  FileLock& operator=(FileLock&& o) noexcept;
  ~FileLock() { release(); }

 private:
  void release();
  Fd fd_;
  std::string path_;  // removed on release when set
};

// Creates a directory and its missing parents with `mode` (the umask applies).
Error MkdirAll(const std::string& path, mode_t mode);

// lstat/stat as error values ("lstat <path>: <reason>").
Result<struct stat> Lstat(const std::string& path);
Result<struct stat> Stat(const std::string& path);
bool Exists(const std::string& path);     // anything there, links not followed
bool IsDir(const std::string& path);      // links followed
bool IsRegular(const std::string& path);  // links followed

// Removes a file or an empty directory; a missing one is success.
Error RemoveIfExists(const std::string& path);

// Removes `path` and everything under it; links inside are removed, never
// followed. A missing path is success; what could not be removed is left.
void RemoveAll(const std::string& path);

// A fresh private folder (mode 0700) under `parent` (the system temp dir,
// $TMPDIR or /tmp, when empty), named `prefix` plus random letters.
Result<std::string> MakeTempDir(const std::string& parent, const std::string& prefix);

// Directory entry names, sorted by byte order, without "." and "..".
Result<std::vector<std::string>> ListDir(const std::string& path);

// Lexical path operations on '/'-separated paths.
std::string JoinPath(std::string_view a, std::string_view b);
// Folds duplicate separators, "." and ".." elements; "" becomes ".".
std::string CleanPath(std::string_view p);
std::string DirName(std::string_view p);   // "a/b" -> "a", "b" -> ".", "/a" -> "/"
std::string BaseName(std::string_view p);  // last element, "/" for the root
bool IsAbsPath(std::string_view p);
// `p` made absolute against the current directory and cleaned.
Result<std::string> AbsPath(std::string_view p);
// `target` relative to `base` (both cleaned); fails when one is absolute and the other not.
Result<std::string> RelPath(std::string_view base, std::string_view target);
// The current directory.
Result<std::string> Getwd();
// The user's home directory: $HOME, else the entry for our uid in
// /etc/passwd, read as a file. Never NSS: a static executable would load the
// system's NSS modules, built for another C library. "$HOME is not defined"
// when neither gives one.
Result<std::string> UserHomeDir();
// The home folder of `uid` in the text of a passwd file, empty when no line
// has that uid or its folder is empty.
std::string HomeInPasswd(std::string_view passwd, unsigned uid);

// The nine rwx bits of a mode as text, "-rw-r--r--" style with the type letter.
std::string ModeString(mode_t mode);

}  // namespace qiv
