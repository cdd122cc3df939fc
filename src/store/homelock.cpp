/*
 * Serialises install and uninstall runs on a home by taking a FileLock on the home folder,
 * reporting a lock still held after the wait as an error that wraps the ErrBusy sentinel. Once the
 * lock is held, the empty lock file older releases kept beside the skill store is removed if no
 * run of theirs still holds it. A HomeLock keeps the FileLock, a held flag and the path until
 * Release or destruction.
 */
#include "store/homelock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "base/strfmt.h"

namespace qiv::store {
namespace {

// The lock file of earlier releases: removed when it is the empty regular
// file they made and none of their runs holds it.
void dropLegacyLock(const home::Layout& layout) {
  std::string path = JoinPath(DirName(layout.CanonicalSkills()), ".qiv.lock");
  // O_NOFOLLOW keeps a symlink at this name from being opened and removed, and O_NONBLOCK keeps
  // the open from hanging on a FIFO; any failure to open means there is nothing to clean.
  int raw = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (raw < 0) return;
  Fd fd(raw);
  struct stat st;
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != 0) return;
  // A non-blocking exclusive flock fails while an older run still holds the file, and the file is
  // then left alone.
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return;
  (void)RemoveIfExists(path);
}

}  // namespace

void HomeLock::Release() {
  lock_ = FileLock();  // closing the descriptor drops the flock
  held_ = false;
}

const Error& HomeLock::ErrBusy() {
  static const Error busy = Error::Sentinel("store: the home is locked by another run");
  return busy;
}

std::string HomeLock::PathFor(const home::Layout& layout) { return layout.Home(); }

Result<HomeLock> HomeLock::Acquire(const home::Layout& layout, Duration wait) {
  auto lock = AcquirePath(PathFor(layout), wait);
  // Cleanup runs only after the home lock is ours, and its outcome never changes the result.
  if (lock.ok()) dropLegacyLock(layout);
  return lock;
}

Result<HomeLock> HomeLock::AcquirePath(const std::string& path, Duration wait) {
  // Nanoseconds become milliseconds, with a negative wait clamped to zero: 2.5 s is 2500000000 ns,
  // which gives 2500 ms.
  int64_t ms = std::max<int64_t>(0, wait.ns / 1000000);
  // The cap of 1<<30 ms keeps the value within int.
  auto lock = FileLock::AcquireExisting(path, static_cast<int>(std::min<int64_t>(ms, 1 << 30)));
  if (!lock.ok()) {
    // EWOULDBLOCK means another holder kept the lock past the wait; other failures are reported
    // with their cause.
    if (lock.error().errnum() == EWOULDBLOCK)
      return Error::Wrap(Sprintf("store: another qiv install or uninstall is running on this home (%s is locked) — "
                                 "wait for it to finish and run again",
                                 path),
                         ErrBusy());
    return Errorf("store: cannot lock %s: %w", path, lock.error());
  }
  HomeLock out;
  out.lock_ = std::move(*lock);
  out.held_ = true;
  out.path_ = path;
  return out;
}

}  // namespace qiv::store
