/*
 * Runs one child program to completion: LookPath resolves argv[0], the environment is rebuilt with
 * the RunSpec entries replacing inherited keys, and posix_spawn starts the child with pipes for
 * its input and, unless inheritOutput is set, its output. A single poll loop then writes pending
 * input, drains standard output and error up to maxOutput, watches the deadline, and notices the
 * exit through a pidfd or short polling slices. With a timeout the child leads its own process
 * group, and GroupGuard points four termination signals at forwardAndDie through gChildGroup, the
 * state the two share, until RunProcess returns.
 */
#include "base/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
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

// On an existing non-directory errno is set to ENOTDIR, so the caller's errno-based message reads
// as a directory error; when stat fails, stat's own errno stays.
bool IsDirPath(const std::string& p) {
  struct stat st;
  if (::stat(p.c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode)) {
    errno = ENOTDIR;
    return false;
  }
  return true;
}

// Resets the descriptor to -1 after closing, so closing twice or closing a never-opened -1 does
// nothing; closeAll relies on this.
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

// Kills the whole child group, then restores the default action and raises the signal again, so
// qiv ends as it would have without this handler.
void forwardAndDie(int sig) {
  if (gChildGroup > 0) ::kill(-static_cast<pid_t>(gChildGroup), SIGKILL);
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

class GroupGuard {
 public:
  // gChildGroup is set before the handlers go in, so a signal arriving at once already finds the
  // group; a signal whose previous disposition was SIG_IGN keeps it, and installed_ records which
  // were replaced.
  explicit GroupGuard(pid_t pgid) {
    gChildGroup = pgid;
    for (size_t i = 0; i < kCount; i++) {
      struct sigaction sa {};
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

// A name with a slash is checked as given, never searched; otherwise PATH entries are tried in
// order, an empty one meaning the current directory: PATH="/bin::/usr/bin" and "git" tries
// /bin/git, ./git, /usr/bin/git, and an unset PATH tries only ./git.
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

  // Inherited entries whose key appears in spec.env are dropped before spec.env is appended:
  // inherited GIT_DIR=a with GIT_DIR=b in the spec leaves only GIT_DIR=b.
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

  if (!spec.dir.empty() && !IsDirPath(spec.dir)) {
    int e = errno ? errno : ENOTDIR;
    res.error = Error::Errno(Sprintf("chdir %s: %s", spec.dir, ErrnoText(e)), e);
    return res;
  }

  int inPipe[2] = {-1, -1}, outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1};
  auto closeAll = [&]() {
    for (int* p : {inPipe, outPipe, errPipe}) closeFd(p[0]), closeFd(p[1]);
  };
  // The input pipe is always made, so the child never reads our own standard input; with
  // inheritOutput the output pipes stay -1 and poll and closeAll skip them.
  bool capture = !spec.inheritOutput;
  if (::pipe2(inPipe, O_CLOEXEC) != 0 ||
      (capture && (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0))) {
    res.error = Error::Errno("pipe: " + ErrnoText(errno), errno);
    closeAll();
    return res;
  }
  bool ownGroup = spec.timeout.ns > 0;

  // posix_spawn rather than fork: the child shares our memory until it
  // executes, so starting git or gh costs no page-table copy. This is on the
  // status line's path, which runs git twice per redraw.
  posix_spawn_file_actions_t fa;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&fa);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_adddup2(&fa, inPipe[0], 0);
  if (capture) {
    posix_spawn_file_actions_adddup2(&fa, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&fa, errPipe[1], 2);
  }
  if (!spec.dir.empty()) posix_spawn_file_actions_addchdir_np(&fa, spec.dir.c_str());
  // The empty mask keeps the child from inheriting signals blocked here, and SIGPIPE reverts to
  // its default action in the child.
  sigset_t defaults, none;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);  // ignored here, but the child gets the usual behaviour
  sigemptyset(&none);
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (ownGroup) {
    flags |= POSIX_SPAWN_SETPGROUP;
    // Group 0 makes the child the leader of a new group whose id is its pid, so -pid reaches
    // everything it starts.
    posix_spawnattr_setpgroup(&attr, 0);
  }
  posix_spawnattr_setflags(&attr, flags);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &none);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, prog->c_str(), &fa, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    closeAll();
    res.error = Error::Errno(Sprintf("fork/exec %s: %s", *prog, ErrnoText(rc)), rc);
    return res;
  }
  std::optional<GroupGuard> forward;
  if (ownGroup) forward.emplace(pid);
  // Our copies of the child's ends must go, or the output pipes would never report end of file.
  closeFd(inPipe[0]);
  closeFd(outPipe[1]);
  closeFd(errPipe[1]);
  res.started = true;

  // Without a timeout remainingMs ignores this deadline and returns -1, so poll waits without
  // limit unless a slice cap applies.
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
  // exited latches after the first successful waitpid, so status is never overwritten and the pid
  // is not waited on twice.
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
  bool stopped = false;
  size_t outSeen = 0;
  char buf[65536];
  while (true) {
    reap(false);
    bool pipesOpen = outPipe[0] >= 0 || errPipe[0] >= 0;
    // Leaves once the child is reaped and either both output pipes are closed or one quiet slice
    // has passed since the exit.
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
    // Capped at 20 ms when there is no pidfd or the child has exited: with 4000 ms left the slice
    // is 20, with 7 ms left it is 7, with no deadline (-1) it is 20.
    if ((pidfd < 0 && !exited) || exited) slice = (slice < 0 || slice > 20) ? 20 : slice;
    int n = ::poll(fds, static_cast<nfds_t>(nf), slice);
    if (n < 0 && errno != EINTR) break;
    if (n == 0) {
      if (exited) afterExitGrace = true;
      continue;
    }
    // Reads at most one buffer per round; bytes beyond maxOutput are read and dropped so the child
    // never blocks on a full pipe, and outSeen counts them too. End of file or a hard error closes
    // the descriptor.
    auto drain = [&](int idx, int& fd, std::string& into) {
      if (idx < 0 || !(fds[idx].revents & (POLLIN | POLLHUP | POLLERR))) return;
      ssize_t r = ::read(fd, buf, sizeof buf);
      if (r > 0) {
        if (&into == &res.out) outSeen += static_cast<size_t>(r);
        // With maxOutput 100, 90 bytes kept and 30 read, 10 are appended.
        size_t room = spec.maxOutput > into.size() ? spec.maxOutput - into.size() : 0;
        into.append(buf, std::min(room, static_cast<size_t>(r)));
      } else if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
        closeFd(fd);
      }
    };
    size_t before = outSeen;
    drain(iOut, outPipe[0], res.out);
    drain(iErr, errPipe[0], res.err);
    // Asked only when new standard output arrived; after it refuses, the child is killed once and
    // the loop runs on until it is reaped.
    if (spec.onOutput && outSeen != before && !stopped && !spec.onOutput(outSeen)) {
      stopped = true;
      kill();
    }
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
  // The timeout message replaces the text the SIGKILL status alone would give.
  if (res.timedOut) {
    res.error = Error(Sprintf("signal: killed (no answer within %v)", spec.timeout));
  } else if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
    res.error = Error(exitText(status));
  }
  return res;
}

}  // namespace qiv
