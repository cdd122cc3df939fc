/*
 * Runs real child processes through RunProcess and checks what comes back in RunResult. Each test
 * fills a RunSpec with argv and, where needed, env, stdinData, dir or timeout, then checks
 * started, exitCode, out, err, timedOut, error and ok(). The cases cover a normal run, a deadline,
 * lingering grandchildren, start failures, large data in both directions, an interrupted parent
 * and the SIGPIPE disposition the child starts with. Only the interrupt test forks the test
 * process itself, and it reaps that fork before it ends.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "base/files.h"
#include "base/process.h"
#include "support/testing.h"

namespace qiv {
namespace {

TEST(RunProcess, CapturesOutputStatusAndEnvironment) {
  RunSpec s;
  // One script uses every stream. Stdout gets "out", then the value of QIV_T, then whatever cat
  // copies from stdin, so the expected out is "out\nadded\nfrom stdin\n". Stderr gets "err", and
  // the script exits with 3.
  s.argv = {"sh", "-c", "echo out; echo err >&2; echo \"$QIV_T\"; cat; exit 3"};
  s.env = {"QIV_T=added"};
  s.stdinData = "from stdin\n";
  RunResult r = RunProcess(s);
  EXPECT_TRUE(r.started);
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_EQ(r.out, "out\nadded\nfrom stdin\n");
  EXPECT_EQ(r.err, "err\n");
  // A child that started but exited nonzero still yields an error, with the text "exit status 3",
  // so ok() requires a zero exit as well as a start.
  EXPECT_EQ(r.error.message(), "exit status 3");
  EXPECT_FALSE(r.ok());
}

TEST(RunProcess, WorkingDirectory) {
  qiv::testing::TempDir t;
  RunSpec s;
  s.argv = {"pwd"};
  s.dir = t.path();
  RunResult r = RunProcess(s);
  EXPECT_TRUE(r.ok()) << r.error.message();
  EXPECT_EQ(r.out, t.path() + "\n");
}

TEST(RunProcess, DeadlineKillsChildAndGrandchildren) {
  // The grandchild keeps the output pipe open; the parent must not wait for it.
  RunSpec s;
  // The background sleep inherits the stdout pipe, and the foreground sleep keeps sh alive past
  // the 300 ms deadline. The result must come from the deadline rather than from waiting for end
  // of file on the pipe.
  s.argv = {"sh", "-c", "sleep 30 & echo started; sleep 30"};
  s.timeout = Duration::Milliseconds(300);
  auto t0 = std::chrono::steady_clock::now();
  RunResult r = RunProcess(s);
  auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_TRUE(r.timedOut);
  EXPECT_EQ(r.out, "started\n");
  // Five seconds is far below the 30 s sleeps, so passing shows that neither the child nor its
  // grandchild was waited out.
  EXPECT_LT(took, std::chrono::seconds(5));
  EXPECT_FALSE(r.ok());
}

TEST(RunProcess, ExitedChildWithLingeringGrandchildDoesNotHang) {
  RunSpec s;
  // The subshell starts sleep and exits at once, which orphans the sleep with stdout still open.
  // sh exits right after the echo, and RunProcess must return then rather than when the pipe
  // closes.
  s.argv = {"sh", "-c", "(sleep 30 &) ; echo done"};
  auto t0 = std::chrono::steady_clock::now();
  RunResult r = RunProcess(s);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.out, "done\n");
}

TEST(RunProcess, MissingProgramIsAStartFailure) {
  RunSpec s;
  s.argv = {"qiv-no-such-program-xyz"};
  RunResult r = RunProcess(s);
  EXPECT_FALSE(r.started);
  EXPECT_TRUE(Is(r.error, ErrExecNotFound()));
  // The start failure is identifiable with Is against ErrExecNotFound, and its message quotes the
  // program name.
  EXPECT_EQ(r.error.message(), "exec: \"qiv-no-such-program-xyz\": executable file not found in $PATH");
}

TEST(RunProcess, LargeOutputAndInputDoNotDeadlock) {
  RunSpec s;
  s.argv = {"cat"};
  // 3 << 20 is 3 MiB, far beyond a pipe buffer. If all stdin were written before stdout was read,
  // cat would block on a full output pipe and both sides would stall. The 20 s timeout turns such
  // a stall into a failure instead of a hang.
  s.stdinData = std::string(3 << 20, 'z');
  s.timeout = Duration::Seconds(20);
  RunResult r = RunProcess(s);
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.out.size(), s.stdinData.size());
}

}  // namespace
}  // namespace qiv

namespace qiv {
namespace {

// The test forks. The forked copy calls RunProcess and blocks in it; the original process finds
// the grandchild's pid, interrupts the fork and then checks that the grandchild dies too.
TEST(RunProcess, InterruptOfTheParentEndsTheChildGroup) {
  // A parent interrupted while it waits on a child with a deadline must not
  // leave the child running on its own.
  qiv::testing::TempDir t;
  std::string marker = t / "child.pid";
  pid_t parent = ::fork();
  if (parent == 0) {
    RunSpec s;
    // $$ is the pid of sh itself, written to the marker so the original process can watch that
    // exact process.
    s.argv = {"sh", "-c", "echo $$ > " + marker + "; sleep 30"};
    s.timeout = Duration::Seconds(60);
    RunProcess(s);
    ::_exit(0);
  }
  pid_t child = 0;
  // Polls up to 200 times at 20 ms, about 4 s, until the marker holds a pid.
  for (int i = 0; i < 200 && child == 0; i++) {
    auto txt = qiv::ReadFile(marker);
    if (txt.ok() && !txt->empty())
      child = std::atoi(txt->c_str());
    else
      ::usleep(20000);
  }
  ASSERT_GT(child, 0);
  ::kill(parent, SIGINT);
  int status = 0;
  ::waitpid(parent, &status, 0);
  // RunProcess may end the child group, but it must not swallow the interrupt: the fork must still
  // terminate by SIGINT.
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << "the parent still dies of the interrupt";
  bool gone = false;
  for (int i = 0; i < 100 && !gone; i++) {
    // A killed child whose reaper is slow shows as a zombie: that counts as gone.
    auto stat = qiv::ReadFile("/proc/" + std::to_string(child) + "/stat");
    // /proc/<pid>/stat reads "pid (comm) state ...". comm may itself contain ')', so the last ')'
    // is found, and the state letter sits two characters after it.
    size_t paren = stat.ok() ? stat->rfind(')') : std::string::npos;
    // kill with signal 0 only probes the process, and it fails once the pid no longer exists.
    gone = ::kill(child, 0) != 0 || (paren != std::string::npos && stat->substr(paren + 2, 1) == "Z");
    if (!gone) ::usleep(20000);
  }
  EXPECT_TRUE(gone) << "the child outlived its interrupted parent";
}

}  // namespace
}  // namespace qiv

namespace qiv {
namespace {

TEST(RunProcess, StartFailuresNameTheCause) {
  qiv::testing::TempDir t;
  RunSpec s;
  s.argv = {"true"};
  // A missing working directory is a start failure, reported as a chdir error with the full path.
  s.dir = t / "missing";
  RunResult r = RunProcess(s);
  EXPECT_FALSE(r.started);
  EXPECT_EQ(r.error.message(), "chdir " + (t / "missing") + ": no such file or directory");
  // The mode is 0644, so the script has a shebang but no execute bit; only the presence of an
  // error is checked, not its text.
  qiv::testing::WriteFile(t / "notexec.sh", "#!/bin/sh\n", 0644);
  s.argv = {t / "notexec.sh"};
  // Clears dir so the only possible failure is the exec itself.
  s.dir = "";
  r = RunProcess(s);
  EXPECT_FALSE(r.started);
  EXPECT_FALSE(r.error.ok());
}

TEST(RunProcess, ChildDoesNotInheritIgnoredSigpipe) {
  // qiv ignores SIGPIPE for itself; a child like `yes | head` must still die of it.
  auto old = ::signal(SIGPIPE, SIG_IGN);
  RunSpec s;
  // With SIGPIPE ignored, `yes` sees EPIPE and complains "Broken pipe".
  s.argv = {"sh", "-c", "yes | head -c 1 >/dev/null"};
  RunResult r = RunProcess(s);
  ::signal(SIGPIPE, old);
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.err, "") << "SIGPIPE is still ignored in the child";
}

}  // namespace
}  // namespace qiv
