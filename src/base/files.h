// File-system helpers with error values: reading, atomic replacement that
// follows links and keeps modes, exclusive creation, and small queries.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace qiv {

// The whole file. Errors read "open <path>: <reason>" / "read <path>: <reason>".
Result<std::string> ReadFile(const std::string& path);

// Everything left to read from an open descriptor (not closed here); `path`
// names it in errors ("read <path>: <reason>").
Result<std::string> ReadAll(int fd, const std::string& path);

// Where a write through `path` lands: the final target of a chain of
// symbolic links (relative links resolved against their own folder). A path
// that is not a link is returned as is. Errors on link loops.
Result<std::string> ResolveLinks(const std::string& path);

struct WriteOptions {
  mode_t mode = 0644;    // permission bits for a new file
  bool keepMode = true;  // an existing target keeps its own permission bits
  bool sync = true;      // fsync the data before the rename
};
// Replaces the file at `path` (through links, which stay links) in one step:
// a temporary file in the target's folder, then a rename over the target.
// Nothing is left behind on failure.
Error WriteFileAtomic(const std::string& path, std::string_view data, WriteOptions opts = {});

// Creates `path` with `data`, failing with an "already exists" error (IsExist)
// when anything is there, links included. The mode is applied exactly,
// whatever the umask. A failed write removes the new file.
Error CreateExclusive(const std::string& path, std::string_view data, mode_t mode);

// Creates or truncates the regular file at path (a link there is refused, not
// followed) and writes data; the mode is applied exactly, whatever the umask.
Error WriteFileNoFollow(const std::string& path, std::string_view data, mode_t mode);

// Creates a directory and its missing parents with `mode` (the umask applies).
Error MkdirAll(const std::string& path, mode_t mode);

// lstat/stat as error values ("lstat <path>: <reason>").
Result<struct stat> Lstat(const std::string& path);
Result<struct stat> Stat(const std::string& path);
bool Exists(const std::string& path);          // anything there, links not followed
bool IsDir(const std::string& path);           // links followed
bool IsRegular(const std::string& path);       // links followed

// Removes a file or an empty directory; a missing one is success.
Error RemoveIfExists(const std::string& path);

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
// The user's home directory: $HOME, else the password database.
Result<std::string> UserHomeDir();

// The nine rwx bits of a mode as text, "-rw-r--r--" style with the type letter.
std::string ModeString(mode_t mode);

}  // namespace qiv
