// The launcher: the one fixed path every hook and status-line entry names,
// <home>/.local/bin/qiv. Install copies the running executable there; a
// launcher that cannot be overwritten in place (a running executable on some
// systems) is moved aside first. Also the user-PATH steps around it.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "home/backup.h"
#include "home/layout.h"
#include "home/skipnote.h"
#include "install/winpath.h"

namespace qiv::install::launcher {

// The file-system moves placing depends on, so tests can make one fail.
struct FileOps {
  // rename(2) semantics; empty: the real one.
  std::function<Error(const std::string& from, const std::string& to)> rename;
  // removes one file; empty: the real one.
  std::function<Error(const std::string& path)> remove;
};

// True when dest (links followed) is a regular file with exactly the bytes
// of binary. A missing dest is false, not an error.
Result<bool> IsCurrent(const std::string& binary, const std::string& dest);

// Installs a 0755 copy of src at dst: a temporary file beside dst, then a
// rename over it; when that rename fails, dst is moved aside to
// <dst>.old-<n> first and put back if the new file still cannot go in.
Error Place(const std::string& src, const std::string& dst, const FileOps& ops = {});

// Removes the copies a placement stopped dead left beside the launcher
// (<name>.<16 hex digits>.tmp). Best effort; call it where no placement for
// this launcher can be running (under the home's install lock).
void CleanStaleTemps(const std::string& launcherPath);

// Install's launcher step: copies binary to the layout's launcher unless it
// is already there, saving the old launcher in the session first. Running
// from the launcher itself leaves it alone with a skip note. On success
// *launcher is the launcher path.
Error PlaceLauncher(const home::Layout& layout, const std::string& binary, backup::Session& session,
                    std::string* launcher, std::vector<SkipNote>* skipped, const FileOps& ops = {});

// Reading and writing the user's persistent PATH where the system has one
// (Windows). Both absent: there is nothing to edit.
struct UserPathIO {
  std::function<Result<std::string>()> read;
  std::function<Error(const std::string& value)> write;
  bool present() const { return read && write; }
};

// The line that puts dir in front of $PATH in a POSIX shell profile.
std::string ProfileLine(const std::string& dir);

// Install's PATH step for the launcher's folder. With a reader and writer:
// puts the folder first in the user PATH, saving the old value in the marker
// file, and sets *added. Without them: when the folder is not on
// `processPath` (this process's $PATH), a skip note gives the line to add to
// a shell profile. Problems become skip notes; the PATH is then unchanged.
void EnsureUserPathHasBinDir(const home::Layout& layout, const UserPathIO& io, std::string_view processPath,
                             std::string* added, std::vector<SkipNote>* skipped);

// Uninstall's PATH step: takes the folder off the user PATH only when the
// marker shows install put it there, then deletes the marker.
void RemoveUserPathBinDir(const home::Layout& layout, const UserPathIO& io, std::string* removed,
                          std::vector<SkipNote>* skipped);

}  // namespace qiv::install::launcher
