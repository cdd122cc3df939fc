// A preloaded library that stops a qiv process dead at a chosen point, so
// tests can see what a power cut or `kill -9` leaves behind and what the next
// run makes of it.
//
// Every call that changes what is on disk by name (rename, link, unlink,
// mkdir, rmdir, symlink) counts as one step. With QIV_KILL_AT=N the process
// sends itself SIGKILL just before step N, so the disk holds exactly the first
// N-1 steps. QIV_KILL_LOG names a file that gets one line per step ("N op
// path"), which is how a test learns how many steps a run takes and where a
// kill landed. Only processes whose name is "qiv" are counted: the hosts and
// shells qiv starts inherit the library but are left alone.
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

// Counts one step; logs it; dies before it when it is the chosen one.
void step(const char* op, const char* path) {
  if (!active()) return;
  int saved = errno;
  gStep++;
  if (const char* log = getenv("QIV_KILL_LOG")) {
    int fd = open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
      char line[4200];
      int n = snprintf(line, sizeof line, "%ld %s %s\n", gStep, op, path ? path : "");
      if (n > 0) (void)!write(fd, line, static_cast<size_t>(n) < sizeof line ? n : sizeof line - 1);
      close(fd);
    }
  }
  if (const char* at = getenv("QIV_KILL_AT")) {
    if (atol(at) == gStep) raise(SIGKILL);
  }
  errno = saved;
}

template <typename F>
F real(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

int rename(const char* a, const char* b) {
  step("rename", b);
  return real<int (*)(const char*, const char*)>("rename")(a, b);
}
int renameat(int fa, const char* a, int fb, const char* b) {
  step("rename", b);
  return real<int (*)(int, const char*, int, const char*)>("renameat")(fa, a, fb, b);
}
int renameat2(int fa, const char* a, int fb, const char* b, unsigned flags) {
  step("rename", b);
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

}  // extern "C"
