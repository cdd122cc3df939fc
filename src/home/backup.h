// Backup sessions: before the program changes a file it does not own
// outright, it copies the file as it stood before the command began into
// <home>/.qiv-backups/<YYYYMMDD-HHMMSS>/, once per file per command run.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/timefmt.h"

namespace qiv::backup {

struct SaveResult {
  std::string dest;    // backup path, empty when the source did not exist
  bool saved = false;  // a copy of the pre-command content exists at dest
  Error err;
};

class Session {
 public:
  // A session under root named after `now` (local time); nothing is created yet.
  static Session New(const std::string& root, TimePoint now);
  // The session directory (whether or not it exists yet).
  const std::string& Dir() const { return dir_; }
  // Copies src into the session the first time it is asked for; later calls
  // return the first result. A missing source is remembered as such.
  SaveResult Save(const std::string& src);
  // Whether path is already the backup of some source in this session.
  bool madeHere(const std::string& path) const;

 private:
  std::string dir_;
  std::map<std::string, std::string> done_;
};

// A session whose directory does not exist yet: the start time, else one of
// the next 119 seconds. Used by install, update's child install, uninstall
// and switch.
Result<Session> InstallSession(const std::string& root, TimePoint now);
Result<Session> UninstallSession(const std::string& root, TimePoint now);

// Removes the temporary copies a command stopped dead while saving left in
// the session folders under root (never a finished backup). Run it with the
// home's install lock held; a `switch` saving at that very moment would see
// its save fail and change nothing.
Error SweepStale(const std::string& root);

// Replaces a file's bytes in one step at its real target.
using RestoreWriter = std::function<Error(const std::string& path, std::string_view data)>;
// Puts a file back as a save found it: the backup's bytes written back
// through `write` (an atomic replace at the real target, keeping its mode,
// when none is given) when it was saved; else what a write created there is
// removed at the real target, a link to it staying (gone already is fine).
Error Restore(const std::string& src, const SaveResult& save, const RestoreWriter& write = {});

}  // namespace qiv::backup
