// One install or uninstall at a time per home: an advisory lock (flock) on
// <home>/.agents/.qiv.lock, held for the whole command. Without it two runs
// can each load the lockfile, change it and write it back, dropping the
// other's records. The lock goes away with the process, so a killed run
// never leaves a stale one behind.
#pragma once

#include <string>

#include "base/duration.h"
#include "base/error.h"
#include "home/layout.h"

namespace qiv::store {

class HomeLock {
 public:
  HomeLock() = default;
  ~HomeLock();
  HomeLock(HomeLock&& other) noexcept;
  HomeLock& operator=(HomeLock&& other) noexcept;
  HomeLock(const HomeLock&) = delete;
  HomeLock& operator=(const HomeLock&) = delete;

  // <home>/.agents/.qiv.lock
  static std::string PathFor(const home::Layout& layout);

  // Takes the lock, creating its folder (0755) and file (0644) as needed.
  // Waits up to `wait` for another holder to let go (zero: try once); then
  // fails with "store: another qiv install or uninstall is running on this
  // home (%s is locked) — wait for it to finish and run again". The result
  // to test with Is() is ErrBusy().
  static Result<HomeLock> Acquire(const home::Layout& layout, Duration wait);
  static Result<HomeLock> AcquirePath(const std::string& path, Duration wait);

  bool held() const { return fd_ >= 0; }
  const std::string& path() const { return path_; }
  // Lets go early; the destructor does the same.
  void Release();

  // The sentinel a busy lock's error wraps.
  static const Error& ErrBusy();

 private:
  int fd_ = -1;
  std::string path_;
};

}  // namespace qiv::store
