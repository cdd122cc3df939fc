#include "store/homelock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "base/files.h"
#include "base/strfmt.h"

namespace qiv::store {

HomeLock::~HomeLock() { Release(); }

HomeLock::HomeLock(HomeLock&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) { other.fd_ = -1; }

HomeLock& HomeLock::operator=(HomeLock&& other) noexcept {
  if (this != &other) {
    Release();
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    other.fd_ = -1;
  }
  return *this;
}

void HomeLock::Release() {
  if (fd_ >= 0) {
    ::close(fd_);  // closing the descriptor drops the flock
    fd_ = -1;
  }
}

const Error& HomeLock::ErrBusy() {
  static const Error busy = Error::Sentinel("store: the home is locked by another run");
  return busy;
}

std::string HomeLock::PathFor(const home::Layout& layout) {
  return JoinPath(DirName(layout.CanonicalSkills()), ".qiv.lock");
}

Result<HomeLock> HomeLock::Acquire(const home::Layout& layout, Duration wait) {
  return AcquirePath(PathFor(layout), wait);
}

Result<HomeLock> HomeLock::AcquirePath(const std::string& path, Duration wait) {
  std::string dir = DirName(path);
  if (Error e = MkdirAll(dir, 0755)) return Errorf("store: cannot create %s: %w", dir, e);
  // The file holds nothing: only its lock matters, so it is opened, never
  // written. O_NOFOLLOW keeps a planted link from sending us elsewhere.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return Errorf("store: cannot open %s: %w", path, Error::Path("open", path, errno));
  auto deadline = std::chrono::steady_clock::now() + wait.chrono();
  while (true) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) break;
    int e = errno;
    if (e == EINTR) continue;
    if (e != EWOULDBLOCK) {
      ::close(fd);
      return Errorf("store: cannot lock %s: %w", path, Error::Path("flock", path, e));
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      ::close(fd);
      return Error::Wrap(Sprintf("store: another qiv install or uninstall is running on this home (%s is locked) — "
                                 "wait for it to finish and run again",
                                 path),
                         ErrBusy());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  HomeLock lock;
  lock.fd_ = fd;
  lock.path_ = path;
  return lock;
}

}  // namespace qiv::store
