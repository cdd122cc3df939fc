/*
 * Covers how the account code decides which sessions and which daemon are still running.
 * LiveSessions reads each .json session file in a folder into a Session and keeps those that a
 * caller-supplied predicate accepts. LiveDaemon does the same for one lock file. StartToken takes
 * a process start token from a /proc stat line. Running combines a ProcessTable's alive and
 * started callbacks with the token a Session recorded, so a reused pid is not taken for the old
 * process.
 */
#include "account/sessions.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "account/testhosts.h"
#include "support/testing.h"

namespace qiv::account {
namespace {

using testing::TempDir;
using testing::WriteFile;

// Only the three regular .json files reach the predicate: notes.txt has the wrong suffix. The
// expected order 101, 202, 303 follows the file names a, b, c.
TEST(LiveSessions, ReadsSessionFilesAndAsksTheAliveTest) {
  TempDir tmp;
  std::string dir = tmp / "sessions";
  WriteFile(
      dir + "/a.json",
      "{\"pid\":101,\"sessionId\":\"s-1\",\"cwd\":\"/w/a\",\"name\":\"fix\",\"status\":\"busy\",\"procStart\":\"777\","
      "\"other\":[1,2]}");
  WriteFile(dir + "/b.json", "{\"pid\":202,\"procStart\":778}");
  WriteFile(dir + "/c.json", "{\"pid\":303}");
  WriteFile(dir + "/notes.txt", "not a session");
  ASSERT_EQ(::symlink("/dev/null", (dir + "/link.json").c_str()), 0);  // not a regular file: ignored

  std::vector<int64_t> asked;
  auto live = LiveSessions(dir, [&](const Session& s) {
    asked.push_back(s.PID);
    // The predicate is still asked about pid 303 but rejects it, which leaves two sessions.
    return s.PID != 303;
  });
  ASSERT_TRUE(live.ok()) << live.error().message();
  EXPECT_EQ(asked, (std::vector<int64_t>{101, 202, 303}));
  ASSERT_EQ(live->size(), 2u);
  const Session& a = (*live)[0];
  EXPECT_EQ(a.ID, "s-1");
  EXPECT_EQ(a.Cwd, "/w/a");
  EXPECT_EQ(a.Name, "fix");
  EXPECT_EQ(a.Status, "busy");
  EXPECT_EQ(a.ProcStart, "777");
  EXPECT_FALSE(a.Daemon);
  EXPECT_EQ((*live)[1].ProcStart, "778");

  // A sessions folder that does not exist is not an error; the result is an empty list.
  auto none = LiveSessions(tmp / "missing", [](const Session&) { return true; });
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
}

// None of these bodies yields a positive integer pid. The last one has a pid but a cwd of the
// wrong type, and it still gets the "(no pid)" wording. One such file fails the whole look-up
// rather than being skipped.
TEST(LiveSessions, ASessionWithoutAUsablePidFailsTheLookUp) {
  const char* bodies[] = {
      "{}",   "{\"pid\":0}",  "{\"pid\":-4}",          "{\"pid\":\"12\"}", "{\"pid\":1.5}", "{\"pid\":null}",
      "[12]", "{\"pid\":12,", "{\"pid\":12,\"cwd\":7}"};
  for (const char* body : bodies) {
    TempDir tmp;
    WriteFile(tmp / "s/x.json", body);
    // The predicate would drop every session, so success could only mean the file had been
    // skipped.
    auto live = LiveSessions(tmp / "s", [](const Session&) { return false; });
    ASSERT_FALSE(live.ok()) << body;
    EXPECT_EQ(live.error().message(), "cannot tell whether " + tmp / "s/x.json" + " is a running session (no pid)");
  }
}

TEST(LiveDaemon, ReadsTheLock) {
  TempDir tmp;
  // A missing lock means no daemon is running, not an error.
  auto none = LiveDaemon(tmp / "daemon.lock", [](const Session&) { return true; });
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->running);

  // The lock's pid and procStart reach the predicate as a Session named "daemon" with Daemon set.
  WriteFile(tmp / "daemon.lock", "{\"pid\":55,\"procStart\":\"9\"}");
  Session seen;
  auto d = LiveDaemon(tmp / "daemon.lock", [&](const Session& s) {
    seen = s;
    return true;
  });
  ASSERT_TRUE(d.ok());
  EXPECT_TRUE(d->running);
  EXPECT_EQ(seen.PID, 55);
  EXPECT_EQ(seen.ProcStart, "9");
  EXPECT_EQ(seen.Name, "daemon");
  EXPECT_TRUE(seen.Daemon);

  WriteFile(tmp / "daemon.lock", "{\"procStart\":\"9\"}");
  d = LiveDaemon(tmp / "daemon.lock", [](const Session&) { return true; });
  ASSERT_FALSE(d.ok());
  EXPECT_EQ(d.error().message(), "cannot tell whether " + tmp / "daemon.lock" + " names a running daemon (no pid)");

  // A FIFO in the lock's place fails the look-up at once.
  ASSERT_EQ(::unlink((tmp / "daemon.lock").c_str()), 0);
  // Opening a FIFO for reading blocks until a writer appears. The expected error shows that the
  // file type is checked before any read.
  ASSERT_EQ(::mkfifo((tmp / "daemon.lock").c_str(), 0600), 0);
  d = LiveDaemon(tmp / "daemon.lock", [](const Session&) { return true; });
  ASSERT_FALSE(d.ok());
  EXPECT_EQ(d.error().message(),
            "cannot read " + tmp / "daemon.lock" + ": " + tmp / "daemon.lock" + " is not a regular file");
}

TEST(StartToken, TakesTheTwentySecondFieldAfterTheName) {
  // After the closing parenthesis, the state "S" is field 3, so 424242 is field 22, the start
  // token.
  std::string tail = " S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 424242 20 21";
  EXPECT_EQ(StartToken("123 (sleep)" + tail), "424242");
  // A command name may hold blanks and parentheses; only the last ")" counts.
  EXPECT_EQ(StartToken("123 (a) b (c)" + tail), "424242");
  // Without a parenthesised name, or with too few fields after it, there is no token.
  EXPECT_FALSE(StartToken("123 sleep S 1 2"));
  EXPECT_FALSE(StartToken("123 (sleep) S 1 2 3"));
}

TEST(Running, ComparesStartTokensWhenBothAreKnown) {
  ProcessTable t;
  std::set<int64_t> alive = {10, 20, 30};
  t.alive = [&](int64_t pid) { return alive.count(pid) > 0; };
  t.started = [](int64_t pid) -> std::optional<std::string> {
    if (pid == 30) return std::nullopt;
    return std::to_string(pid * 100);
  };
  struct Case {
    int64_t pid;
    std::string token;
    bool running;
  } cases[] = {
      {10, "1000", true}, {10, "999", false}, {10, "", true}, {30, "5", true}, {40, "4000", false}, {40, "", false},
  };
  for (const auto& c : cases) {
    Session s;
    s.PID = c.pid;
    s.ProcStart = c.token;
    EXPECT_EQ(Running(t, s), c.running) << c.pid << " " << c.token;
  }
}

TEST(RealProcessTable, SeesRealProcessesTheirStartAndTheirEnd) {
  ProcessTable t = RealProcessTable();
  testhosts::Child child;
  ASSERT_GT(child.pid(), 0);
  EXPECT_TRUE(t.alive(child.pid()));
  auto token = t.started(child.pid());
  ASSERT_TRUE(token);
  EXPECT_EQ(*token, child.StartToken());
  auto self = t.started(::getpid());
  ASSERT_TRUE(self);
  EXPECT_NE(*self, "");

  // terminate returns an empty Error on success.
  ASSERT_FALSE(t.terminate(child.pid()));
  // Until it is collected the child is a zombie, which has ended all the same.
  for (int i = 0; i < 200 && t.alive(child.pid()); i++) usleep(5000);
  EXPECT_FALSE(t.alive(child.pid()));
  child.Reap();

  EXPECT_FALSE(t.alive(0));
  // 2^40 lies above any pid the kernel hands out, so it is neither alive nor started, and
  // terminate reports ErrProcessDone.
  EXPECT_FALSE(t.alive(int64_t(1) << 40));
  EXPECT_FALSE(t.started(int64_t(1) << 40));
  Error gone = t.terminate(int64_t(1) << 40);
  EXPECT_TRUE(Is(gone, ErrProcessDone()));
}

}  // namespace
}  // namespace qiv::account
