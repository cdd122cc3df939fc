// A preloaded library that stops a qiv process dead at a chosen point, so
// tests can see what a power cut or `kill -9` leaves behind and what the next
// run makes of it.
//
// Every call that changes what is on disk by name (rename, link, unlink,
// mkdir, rmdir, symlink) counts as one step. With QIV_KILL_AT=N the process
// sends itself SIGKILL just before step N, so the disk holds exactly the first
// N-1 steps. QIV_KILL_LOG names a file that gets one line per step ("N op
// path"), which is how a test learns how many steps a run takes and where a
// kill landed. A rename of a regular file also logs its source's real path
// after a tab ("N rename to\tfrom"), and every fsync and fdatasync is logged
// without being counted ("N fsync path", N the steps so far), so a test can
// tell whether a file was synced before it took its name: kill -9 keeps the
// page cache, a power cut does not. Only processes whose name is "qiv" are
// counted: the hosts and shells qiv starts inherit the library but are left
// alone.
//
// Built on its own, without sanitizers, and never linked into the product.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

long gStep = 0;

bool active() {
  static int on = -1;
  if (on < 0) on = strcmp(program_invocation_short_name, "qiv") == 0 ? 1 : 0;
  return on == 1;
}

void logLine(const char* op, const char* path, const char* from) {
  const char* log = getenv("QIV_KILL_LOG");
  if (!log) return;
  int fd = open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  char line[8400];
  int n = from ? snprintf(line, sizeof line, "%ld %s %s\t%s\n", gStep, op, path ? path : "", from)
               : snprintf(line, sizeof line, "%ld %s %s\n", gStep, op, path ? path : "");
  if (n > 0) (void)!write(fd, line, static_cast<size_t>(n) < sizeof line ? n : sizeof line - 1);
  close(fd);
}

// Counts one step; logs it; dies before it when it is the chosen one.
void step(const char* op, const char* path, const char* from = nullptr) {
  if (!active()) return;
  int saved = errno;
  gStep++;
  logLine(op, path, from);
  if (const char* at = getenv("QIV_KILL_AT")) {
    if (atol(at) == gStep) raise(SIGKILL);
  }
  errno = saved;
}

// A rename step; the source is named when it is a regular file.
void renameStep(int dirfd, const char* from, const char* to) {
  if (!active()) return;
  int saved = errno;
  char real[4096];
  struct stat st;
  bool file = fstatat(dirfd, from, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
              (dirfd == AT_FDCWD || from[0] == '/') && realpath(from, real);
  errno = saved;
  step("rename", to, file ? real : nullptr);
}

// Logs a sync of fd under the file's real path; not a step.
void syncLog(const char* op, int fd) {
  if (!active()) return;
  int saved = errno;
  char link[64], path[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, path, sizeof path - 1);
  path[n > 0 ? n : 0] = 0;
  logLine(op, path, nullptr);
  errno = saved;
}

template <typename F>
F real(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

int rename(const char* a, const char* b) {
  renameStep(AT_FDCWD, a, b);
  return real<int (*)(const char*, const char*)>("rename")(a, b);
}
int renameat(int fa, const char* a, int fb, const char* b) {
  renameStep(fa, a, b);
  return real<int (*)(int, const char*, int, const char*)>("renameat")(fa, a, fb, b);
}
int renameat2(int fa, const char* a, int fb, const char* b, unsigned flags) {
  renameStep(fa, a, b);
  return real<int (*)(int, const char*, int, const char*, unsigned)>("renameat2")(fa, a, fb, b, flags);
}
int link(const char* a, const char* b) {
  step("link", b);
  return real<int (*)(const char*, const char*)>("link")(a, b);
}
int linkat(int fa, const char* a, int fb, const char* b, int flags) {
  step("link", b);
  return real<int (*)(int, const char*, int, const char*, int)>("linkat")(fa, a, fb, b, flags);
}
int symlink(const char* target, const char* path) {
  step("symlink", path);
  return real<int (*)(const char*, const char*)>("symlink")(target, path);
}
int symlinkat(const char* target, int fd, const char* path) {
  step("symlink", path);
  return real<int (*)(const char*, int, const char*)>("symlinkat")(target, fd, path);
}
int unlink(const char* path) {
  step("unlink", path);
  return real<int (*)(const char*)>("unlink")(path);
}
int unlinkat(int fd, const char* path, int flags) {
  step("unlink", path);
  return real<int (*)(int, const char*, int)>("unlinkat")(fd, path, flags);
}
int remove(const char* path) {
  step("unlink", path);
  return real<int (*)(const char*)>("remove")(path);
}
int rmdir(const char* path) {
  step("rmdir", path);
  return real<int (*)(const char*)>("rmdir")(path);
}
int mkdir(const char* path, mode_t mode) {
  step("mkdir", path);
  return real<int (*)(const char*, mode_t)>("mkdir")(path, mode);
}
int mkdirat(int fd, const char* path, mode_t mode) {
  step("mkdir", path);
  return real<int (*)(int, const char*, mode_t)>("mkdirat")(fd, path, mode);
}

int fsync(int fd) {
  int r = real<int (*)(int)>("fsync")(fd);
  if (r == 0) syncLog("fsync", fd);
  return r;
}
int fdatasync(int fd) {
  int r = real<int (*)(int)>("fdatasync")(fd);
  if (r == 0) syncLog("fdatasync", fd);
  return r;
}

}  // extern "C"
