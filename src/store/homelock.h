// One install or uninstall at a time per home: an advisory lock (flock) on
// the home folder itself, held for the whole command. Without it two runs
// can each load the lockfile, change it and write it back, dropping the
// other's records. The folder is there already, so taking the lock creates
// nothing and leaves nothing behind; the lock goes away with the process,
// so a killed run never leaves a stale one.
#pragma once

#include <string>

#include "base/duration.h"
#include "base/error.h"
#include "base/files.h"
#include "home/layout.h"

namespace qiv::store {

class HomeLock {
 public:
  HomeLock() = default;

  // The home folder.
  static std::string PathFor(const home::Layout& layout);

  // Takes the lock on the home folder. Waits up to `wait` for another holder
  // to let go (zero: try once); then fails with "store: another qiv install
  // or uninstall is running on this home (%s is locked) — wait for it to
  // finish and run again". The result to test with Is() is ErrBusy(). The
  // empty lock file earlier releases kept in <home>/.agents is removed once
  // no run of theirs holds it.
  static Result<HomeLock> Acquire(const home::Layout& layout, Duration wait);
  static Result<HomeLock> AcquirePath(const std::string& path, Duration wait);

  bool held() const { return held_; }
  const std::string& path() const { return path_; }
  // Lets go early; the destructor does the same.
  void Release();

  // The sentinel a busy lock's error wraps.
  static const Error& ErrBusy();

 private:
  FileLock lock_;
  bool held_ = false;
  std::string path_;
};

}  // namespace qiv::store
