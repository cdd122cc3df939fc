#include "base/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "base/strfmt.h"

extern char** environ;

namespace qiv {
namespace {

using SteadyClock = std::chrono::steady_clock;

bool executable(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

int pidfdOpen(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

std::string exitText(int status) {
  if (WIFEXITED(status)) return Sprintf("exit status %d", WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    int sig = WTERMSIG(status);
    const char* name = sig == SIGKILL ? "killed" : sig == SIGTERM ? "terminated" : strsignal(sig);
    return Sprintf("signal: %s", name ? name : "unknown");
  }
  return "exited oddly";
}

// A child with a deadline runs in its own process group so the deadline can
// end everything it started; but then the terminal's Ctrl-C no longer reaches
// it. While such a child runs, an interrupt or termination of qiv itself ends
// the child's group first and then takes its normal course.
volatile sig_atomic_t gChildGroup = 0;

void forwardAndDie(int sig) {
  if (gChildGroup > 0) ::kill(-static_cast<pid_t>(gChildGroup), SIGKILL);
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

class GroupGuard {
 public:
  explicit GroupGuard(pid_t pgid) {
    gChildGroup = pgid;
    for (size_t i = 0; i < kCount; i++) {
      struct sigaction sa{};
      sa.sa_handler = forwardAndDie;
      sigemptyset(&sa.sa_mask);
      installed_[i] = ::sigaction(kSignals[i], nullptr, &old_[i]) == 0 && old_[i].sa_handler != SIG_IGN &&
                      ::sigaction(kSignals[i], &sa, nullptr) == 0;
    }
  }
  ~GroupGuard() {
    for (size_t i = 0; i < kCount; i++)
      if (installed_[i]) ::sigaction(kSignals[i], &old_[i], nullptr);
    gChildGroup = 0;
  }

 private:
  static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
  static constexpr size_t kCount = sizeof kSignals / sizeof kSignals[0];
  struct sigaction old_[kCount];
  bool installed_[kCount] = {};
};

}  // namespace

const Error& ErrExecNotFound() {
  static const Error e = Error::Sentinel("executable file not found in $PATH");
  return e;
}

Result<std::string> LookPath(std::string_view name) {
  std::string n(name);
  if (n.find('/') != std::string::npos) {
    if (executable(n)) return n;
    return Error::Wrap(Sprintf("exec: %q: %s", n, ErrnoText(errno ? errno : ENOENT)), Error());
  }
  const char* path = std::getenv("PATH");
  std::string p = path ? path : "";
  size_t i = 0;
  while (i <= p.size()) {
    size_t j = p.find(':', i);
    if (j == std::string::npos) j = p.size();
    std::string dir = p.substr(i, j - i);
    if (dir.empty()) dir = ".";
    std::string cand = dir + "/" + n;
    if (executable(cand)) return cand;
    i = j + 1;
  }
  return Error::Wrap(Sprintf("exec: %q: executable file not found in $PATH", n), ErrExecNotFound());
}

RunResult RunProcess(const RunSpec& spec) {
  RunResult res;
  if (spec.argv.empty()) {
    res.error = Error("exec: no command");
    return res;
  }
  auto prog = LookPath(spec.argv[0]);
  if (!prog.ok()) {
    res.error = prog.error();
    return res;
  }

  // Everything the child needs is prepared before fork: after it, only
  // async-signal-safe calls are allowed.
  std::vector<std::string> envStore;
  for (char** e = environ; e && *e; e++) {
    std::string kv = *e;
    std::string key = kv.substr(0, kv.find('='));
    bool replaced = false;
    for (const auto& add : spec.env)
      if (add.substr(0, add.find('=')) == key) replaced = true;
    if (!replaced) envStore.push_back(std::move(kv));
  }
  for (const auto& add : spec.env) envStore.push_back(add);
  std::vector<char*> envp, argv;
  for (auto& s : envStore) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argStore = spec.argv;
  for (auto& s : argStore) argv.push_back(s.data());
  argv.push_back(nullptr);

  int inPipe[2] = {-1, -1}, outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1}, execPipe[2] = {-1, -1};
  auto closeAll = [&]() {
    for (int* p : {inPipe, outPipe, errPipe, execPipe}) closeFd(p[0]), closeFd(p[1]);
  };
  bool capture = !spec.inheritOutput;
  if (::pipe2(inPipe, O_CLOEXEC) != 0 || ::pipe2(execPipe, O_CLOEXEC) != 0 ||
      (capture && (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0))) {
    res.error = Error::Errno("pipe: " + ErrnoText(errno), errno);
    closeAll();
    return res;
  }
  bool ownGroup = spec.timeout.ns > 0;
  const char* dir = spec.dir.empty() ? nullptr : spec.dir.c_str();

  pid_t pid = ::fork();
  if (pid < 0) {
    res.error = Error::Errno("fork: " + ErrnoText(errno), errno);
    closeAll();
    return res;
  }
  if (pid == 0) {
    if (ownGroup) ::setpgid(0, 0);
    ::dup2(inPipe[0], 0);
    if (capture) {
      ::dup2(outPipe[1], 1);
      ::dup2(errPipe[1], 2);
    }
    int err = 0;
    if (dir && ::chdir(dir) != 0) err = errno;
    if (!err) {
      ::signal(SIGPIPE, SIG_DFL);
      ::execve(prog->c_str(), argv.data(), envp.data());
      err = errno;
    }
    ssize_t w = ::write(execPipe[1], &err, sizeof err);
    (void)w;
    ::_exit(127);
  }
  if (ownGroup) ::setpgid(pid, pid);  // also from this side, to close the race
  std::optional<GroupGuard> forward;
  if (ownGroup) forward.emplace(pid);
  closeFd(inPipe[0]);
  closeFd(outPipe[1]);
  closeFd(errPipe[1]);
  closeFd(execPipe[1]);

  int childErr = 0;
  ssize_t got;
  do got = ::read(execPipe[0], &childErr, sizeof childErr);
  while (got < 0 && errno == EINTR);
  closeFd(execPipe[0]);
  if (got == static_cast<ssize_t>(sizeof childErr)) {
    int status;
    ::waitpid(pid, &status, 0);
    closeAll();
    res.error = spec.dir.empty() || childErr == ENOEXEC || childErr == EACCES
                    ? Error::Errno(Sprintf("fork/exec %s: %s", *prog, ErrnoText(childErr)), childErr)
                    : Error::Errno(Sprintf("chdir %s: %s", spec.dir, ErrnoText(childErr)), childErr);
    return res;
  }
  res.started = true;

  auto deadline = SteadyClock::now() + spec.timeout.chrono();
  auto remainingMs = [&]() -> int {
    if (!ownGroup) return -1;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
  };

  // A child that closes its input early must not take us down with SIGPIPE.
  if (!spec.stdinData.empty()) ::signal(SIGPIPE, SIG_IGN);
  ::fcntl(inPipe[1], F_SETFL, O_NONBLOCK);
  std::string_view pending = spec.stdinData;
  if (pending.empty()) closeFd(inPipe[1]);
  int pidfd = pidfdOpen(pid);
  bool exited = false;
  int status = 0;
  auto reap = [&](bool block) {
    if (exited) return;
    pid_t r;
    do r = ::waitpid(pid, &status, block ? 0 : WNOHANG);
    while (r < 0 && errno == EINTR);
    if (r == pid) exited = true;
  };
  auto kill = [&]() {
    if (ownGroup) ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
  };

  bool afterExitGrace = false;
  char buf[65536];
  while (true) {
    reap(false);
    bool pipesOpen = outPipe[0] >= 0 || errPipe[0] >= 0;
    if (exited && (!pipesOpen || afterExitGrace)) break;
    int wait = remainingMs();
    if (ownGroup && wait == 0) {
      res.timedOut = true;
      kill();
      reap(true);
      break;
    }
    struct pollfd fds[4];
    int nf = 0, iOut = -1, iErr = -1, iIn = -1, iPid = -1;
    if (outPipe[0] >= 0) fds[iOut = nf++] = {outPipe[0], POLLIN, 0};
    if (errPipe[0] >= 0) fds[iErr = nf++] = {errPipe[0], POLLIN, 0};
    if (inPipe[1] >= 0) fds[iIn = nf++] = {inPipe[1], POLLOUT, 0};
    if (pidfd >= 0 && !exited) fds[iPid = nf++] = {pidfd, POLLIN, 0};
    // Without a pidfd the child's end is noticed by polling in short slices;
    // once it has exited, a grandchild holding our pipes gets a short grace only.
    int slice = wait;
    if ((pidfd < 0 && !exited) || exited) slice = (slice < 0 || slice > 20) ? 20 : slice;
    int n = ::poll(fds, static_cast<nfds_t>(nf), slice);
    if (n < 0 && errno != EINTR) break;
    if (n == 0) {
      if (exited) afterExitGrace = true;
      continue;
    }
    auto drain = [&](int idx, int& fd, std::string& into) {
      if (idx < 0 || !(fds[idx].revents & (POLLIN | POLLHUP | POLLERR))) return;
      ssize_t r = ::read(fd, buf, sizeof buf);
      if (r > 0) {
        size_t room = spec.maxOutput > into.size() ? spec.maxOutput - into.size() : 0;
        into.append(buf, std::min(room, static_cast<size_t>(r)));
      } else if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
        closeFd(fd);
      }
    };
    drain(iOut, outPipe[0], res.out);
    drain(iErr, errPipe[0], res.err);
    if (iIn >= 0 && (fds[iIn].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t w = ::write(inPipe[1], pending.data(), pending.size());
      if (w > 0) pending.remove_prefix(static_cast<size_t>(w));
      if ((w < 0 && errno != EAGAIN && errno != EINTR) || pending.empty()) closeFd(inPipe[1]);
    }
    if (iPid >= 0 && (fds[iPid].revents & POLLIN)) reap(true);
  }
  if (!exited) reap(true);
  if (pidfd >= 0) ::close(pidfd);
  closeAll();

  if (WIFEXITED(status)) res.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) res.signal = WTERMSIG(status);
  if (res.timedOut) {
    res.error = Error(Sprintf("signal: killed (no answer within %v)", spec.timeout));
  } else if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
    res.error = Error(exitText(status));
  }
  return res;
}

}  // namespace qiv
