// The flows of `qiv switch` run in process against a pretend machine.
#include "cli/switch.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>

#include "account/testhosts.h"
#include "account/vault.h"
#include "base/files.h"
#include "base/process.h"
#include "base/text.h"
#include "cli/usage.h"
#include "support/testing.h"

namespace qiv::account {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// The process table of a pretend machine: pids with start tokens, some of
// which ignore SIGTERM or cannot be signalled.
struct FakeMachine {
  // Maps pid to start token; a pid counts as alive while it is present here.
  std::map<int64_t, std::string> procs;
  // Pids in deaf stay in procs after terminate, as a process ignoring SIGTERM would.
  std::set<int64_t> deaf;
  std::map<int64_t, std::string> refuse;  // pid -> reason terminate fails
  // Every terminate call in order, including refused ones and pids already gone.
  std::vector<int64_t> terminated;
  // Each Duration handed to env.sleep, so tests can count and check the polling.
  std::vector<Duration> slept;
  // Runs inside terminate before any check, letting a test start a new session or change the
  // sign-in mid-kill.
  std::function<void(int64_t)> onTerminate;

  // The closures capture this, so the FakeMachine must outlive the table; SwitchTest holds both as
  // members.
  ProcessTable table() {
    ProcessTable t;
    t.alive = [this](int64_t pid) { return procs.count(pid) > 0; };
    // Returns nullopt for an unknown pid; otherwise the stored token, which the switch compares
    // with a session's procStart.
    t.started = [this](int64_t pid) -> std::optional<std::string> {
      auto it = procs.find(pid);
      if (it == procs.end()) return std::nullopt;
      return it->second;
    };
    t.terminate = [this](int64_t pid) -> Error {
      terminated.push_back(pid);
      if (onTerminate) onTerminate(pid);
      // A refused pid is left in procs, so it stays alive for the polling that follows.
      if (refuse.count(pid)) return Error(refuse[pid]);
      // A pid already gone gets an error wrapping ErrProcessDone.
      if (!procs.count(pid)) return Error::Wrap("process already finished", ErrProcessDone());
      if (!deaf.count(pid)) procs.erase(pid);
      return Error();
    };
    return t;
  }
};

struct Ran {
  std::string out, err;
  int code;
};

// Each test gets a fresh temporary HOME, a fake process table and a fixed clock wired into the
// SwitchEnv.
class SwitchTest : public ::testing::Test {
 protected:
  TempDir tmp;
  std::string home = tmp / "home";
  // Members are initialised in declaration order, so tmp and home exist before the layout and host
  // derived from them.
  home::Layout layout = home::Layout::New(home);
  Host host = ClaudeHost(layout);
  FakeMachine machine;
  SwitchEnv env;

  void SetUp() override {
    env.layout = layout;
    env.os = "linux";
    // A fixed clock keeps anything stamped with the time reproducible.
    env.now = FromUnixSeconds(1700000000);
    env.procs = machine.table();
    // Sleeping only records the duration, so poll loops finish at once and their count can be
    // checked.
    env.sleep = [this](Duration d) { machine.slept.push_back(d); };
  }

  // ~/.claude signed in as a@x.io (token TOK-A), with vaults for a and b.
  void TwoAccounts() {
    saveVault("a", "TOK-A", "U1", "a@x.io");
    saveVault("b", "TOK-B", "U2", "b@x.io");
    testhosts::SignIn(home, "TOK-A", "U1", "a@x.io");
  }

  // Writes a credentials and state pair into a side folder, captures it as a vault and saves it
  // under name; an ASSERT here only leaves this helper, not the test.
  void saveVault(const std::string& name, const std::string& token, const std::string& uuid, const std::string& email) {
    std::string dir = tmp / ("src-" + name);
    WriteFile(dir + "/.credentials.json", testhosts::Credentials(token), 0600);
    WriteFile(dir + "/.claude.json", testhosts::State(uuid, email));
    auto v = Capture({dir + "/.credentials.json", dir + "/.claude.json"}, name);
    ASSERT_TRUE(v.ok()) << v.error().message();
    ASSERT_FALSE(Save(Path(layout.AccountVaults(), name), *v));
  }

  // extra is spliced just before the closing brace, so it must begin with a comma.
  void session(const std::string& file, int64_t pid, const std::string& extra = "") {
    testhosts::SessionFile(home, file, "{\"pid\":" + std::to_string(pid) + extra + "}");
  }

  // Runs the switch in process with output and error captured in memory; an empty input becomes
  // /dev/null, so any prompt reads end of input.
  Ran run(std::vector<std::string> args, std::string input = "") {
    char *ob = nullptr, *eb = nullptr;
    size_t on = 0, en = 0;
    FILE* o = open_memstream(&ob, &on);
    FILE* e = open_memstream(&eb, &en);
    FILE* i = input.empty() ? std::fopen("/dev/null", "r") : fmemopen(input.data(), input.size(), "r");
    int code = cli::RunSwitchIn(env, args, {i, o, e});
    // Both memory streams are closed before their buffers are read, since open_memstream fills in
    // buffer and size on flush or close.
    std::fclose(o);
    std::fclose(e);
    std::fclose(i);
    Ran r{std::string(ob, on), std::string(eb, en), code};
    // The memstream buffers are malloc'd and owned by the caller once the streams are closed.
    std::free(ob);
    std::free(eb);
    return r;
  }

  // Every file under home with its content, to prove a call changed nothing.
  std::map<std::string, std::string> snapshot() { return testing::FileSnapshot(home); }

  // A missing backup folder counts as no backups instead of an error.
  std::vector<std::string> backups() {
    auto names = ListDir(layout.BackupRoot());
    return names.ok() ? *names : std::vector<std::string>{};
  }
};

// Each misuse exits 2 with an empty stdout, the message, a blank line and the usage text.
TEST_F(SwitchTest, MalformedCallsAreUsageErrors) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"list", "extra"}, "list takes different arguments"},
      {{"save"}, "save takes different arguments"},
      {{"save", "a", "b"}, "save takes different arguments"},
      {{"import", "x", "--to", "/a"}, "import takes different arguments"},
      {{"import", "x", "--from"}, "import takes different arguments"},
      {{"import", "x", "--from", "rel/dir"}, "--from rel/dir: must be an absolute path"},
      {{"save", "list"}, "\"list\" names a subcommand, not an account"},
      {{"import", "save", "--from", "/d"}, "\"save\" names a subcommand, not an account"},
      {{"a", "b"}, "takes one account name"},
      {{"Work"}, CheckName("Work").message()},
      {{"save", "-x"}, CheckName("-x").message()},
      {{"--kill"}, "--kill goes with qiv switch <name> only"},
      {{"list", "--kill"}, "--kill goes with qiv switch <name> only"},
      {{"save", "x", "--kill"}, "--kill goes with qiv switch <name> only"},
      {{"a", "--kill", "--kill"}, "takes one account name"},
  };
  for (const auto& c : cases) {
    Ran r = run(c.args);
    EXPECT_EQ(r.code, 2) << c.message;
    EXPECT_EQ(r.err, "qiv switch: " + c.message + "\n\n" + std::string(cli::kSwitchUsage));
    EXPECT_EQ(r.out, "");
  }
}

// The corrupt vault would fail any listing, so seeing the refusal message proves each refusal is
// checked before the vaults are read.
TEST_F(SwitchTest, RefusalsComeBeforeAnyFileIsRead) {
  WriteFile(layout.AccountVaults() + "/broken.json", "{");  // would fail any listing
  struct Case {
    std::string os, configDir;
    bool inside;
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {"darwin",
       "",
       false,
       {"list"},
       "not supported on macOS yet: Claude Code keeps the token in the Keychain, not in a file"},
      {"darwin",
       "/x",
       false,
       {"b", "--kill"},
       "not supported on macOS yet: Claude Code keeps the token in the Keychain, not in a file"},
      {"linux",
       "/cfg",
       false,
       {"save", "x"},
       "CLAUDE_CONFIG_DIR is set (/cfg); switch serves the one ~/.claude — unset it first"},
      {"windows",
       "",
       false,
       {"b", "--kill"},
       "--kill is not supported on Windows yet; exit every Claude Code session, then switch"},
      {"linux",
       "",
       true,
       {"--kill", "b"},
       "--kill runs from a plain terminal, not from inside Claude Code (CLAUDECODE is set)"},
  };
  // Refusals exit 1 and, unlike usage errors, print no usage text.
  for (const auto& c : cases) {
    env.os = c.os;
    env.configDir = c.configDir;
    env.insideClaude = c.inside;
    Ran r = run(c.args);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "qiv switch: " + c.message + "\n");
  }
  // Without --kill, Windows and a session of Claude Code may list.
  env.os = "windows";
  env.configDir = "";
  env.insideClaude = true;
  // The corrupt-vault error shows this call got past every refusal and reached the listing.
  Ran r = run({});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err.rfind("qiv switch: account vault " + layout.AccountVaults() + "/broken.json is corrupt: ", 0), 0u);
}

TEST_F(SwitchTest, ListMarksTheSignedInAccount) {
  Ran r = run({});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "no saved accounts: qiv switch save <name>\n");

  // Signed in but not saved gives a single starred hint line.
  testhosts::SignIn(home, "TOK-Z", "U9", "z@x.io");
  r = run({"list"});
  EXPECT_EQ(r.out, "* (signed-in account not saved: qiv switch save <name>)\n");

  TwoAccounts();
  r = run({"list"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "* a  a@x.io\n  b  b@x.io\n");
  EXPECT_EQ(r.err, "");

  testhosts::SignIn(home, "TOK-Z", "U9", "z@x.io");
  r = run({"list"});
  // The unsaved signed-in account is listed after the saved ones, and no saved name gets the star.
  EXPECT_EQ(r.out, "  a  a@x.io\n  b  b@x.io\n* (signed-in account not saved: qiv switch save <name>)\n");

  // Valid JSON that is not an object is rejected with exit 1.
  WriteFile(host.State, "[]");
  r = run({"list"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "qiv switch: " + host.State + " is not a JSON object\n");
}

TEST_F(SwitchTest, SaveStoresTheSignedInAccountOnce) {
  testhosts::SignIn(home, "TOK-A", "U1", "a@x.io");
  Ran r = run({"save", "work"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "saved work (a@x.io)\n");
  auto v = Load(Path(layout.AccountVaults(), "work"));
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(v->RefreshToken(), "TOK-A");

  // Tokens rotate: saving again under the same name refreshes the vault.
  WriteFile(host.Credentials, testhosts::Credentials("TOK-A2"), 0600);
  r = run({"save", "work"});
  EXPECT_EQ(r.code, 0);
  v = Load(Path(layout.AccountVaults(), "work"));
  EXPECT_EQ(v->RefreshToken(), "TOK-A2");

  // The same signed-in account may not be saved under a second name.
  auto before = snapshot();
  r = run({"save", "second"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "qiv switch: a@x.io is already saved as \"work\"\n");
  testhosts::SignIn(home, "TOK-B", "U2", "b@x.io");
  // Taking the snapshot after signing in as b means the refused save must leave even b's files
  // untouched.
  before = snapshot();
  r = run({"save", "work"});
  EXPECT_EQ(r.err, "qiv switch: account \"work\" is already saved for a@x.io; pick another name\n");
  EXPECT_EQ(snapshot(), before);

  // A credentials file with an empty refresh token counts as no signed-in account.
  WriteFile(host.Credentials, "{\"claudeAiOauth\":{\"refreshToken\":\"\"}}");
  r = run({"save", "x"});
  EXPECT_EQ(r.err, "qiv switch: " + host.Credentials + " holds no signed-in Claude account (claudeAiOauth)\n");
}

TEST_F(SwitchTest, ImportReadsAnotherFolderAndTouchesNothingElse) {
  testhosts::SignIn(home, "TOK-A", "U1", "a@x.io");
  std::string other = tmp / "other-claude";
  WriteFile(other + "/.credentials.json", testhosts::Credentials("TOK-B"), 0600);
  Ran r = run({"import", "b", "--from", other});
  EXPECT_EQ(r.code, 1);
  // Without the state file next to the credentials the import fails and names the missing file.
  EXPECT_EQ(r.err, "qiv switch: --from " + other + ": stat " + other + "/.claude.json: no such file or directory\n");

  WriteFile(other + "/.claude.json", testhosts::State("U2", "b@x.io"));
  auto homeBefore = snapshot();
  std::string otherCreds = ReadFile(other + "/.credentials.json"), otherState = ReadFile(other + "/.claude.json");
  r = run({"import", "b", "--from", other});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "saved b (b@x.io)\n");
  EXPECT_EQ(ReadFile(other + "/.credentials.json"), otherCreds);
  EXPECT_EQ(ReadFile(other + "/.claude.json"), otherState);
  auto after = snapshot();
  EXPECT_EQ(after.size(), homeBefore.size() + 1);  // the new vault, nothing else
  for (const auto& [path, content] : homeBefore) EXPECT_EQ(after[path], content) << path;
}

// The signed-in token rotated after a was saved, so the swap must write it back into a's vault
// before applying b.
TEST_F(SwitchTest, SwapWritesTheTokenBackBacksUpAndApplies) {
  TwoAccounts();
  WriteFile(host.Credentials, testhosts::Credentials("TOK-A2"), 0600);  // rotated since it was saved
  std::string credsBefore = ReadFile(host.Credentials), stateBefore = ReadFile(host.State);
  Ran r = run({"b"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "switched to b (b@x.io)\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(*ActiveUUID(host.State), "U2");
  EXPECT_EQ(Load(Path(layout.AccountVaults(), "a"))->RefreshToken(), "TOK-A2");

  auto sessions = backups();
  ASSERT_EQ(sessions.size(), 1u);
  std::string dir = JoinPath(layout.BackupRoot(), sessions[0]);
  // Each host file is backed up under a name prefixed with where it lives: claude- for the
  // credentials, home- for the state.
  EXPECT_EQ(ReadFile(dir + "/claude-.credentials.json"), credsBefore);
  EXPECT_EQ(ReadFile(dir + "/home-.claude.json"), stateBefore);
  EXPECT_TRUE(machine.terminated.empty());

  // And back: the token b had is written back to b first.
  r = run({"a"});
  EXPECT_EQ(r.out, "switched to a (a@x.io)\n");
  EXPECT_EQ(*ActiveUUID(host.State), "U1");
  std::string creds = ReadFile(host.Credentials);
  // After swapping back, the credentials hold the written-back token and still hold the mcp-keep
  // text.
  EXPECT_NE(creds.find("\"refreshToken\":\"TOK-A2\""), std::string::npos);
  EXPECT_NE(creds.find("mcp-keep"), std::string::npos);
  EXPECT_EQ(backups().size(), 2u);
}

TEST_F(SwitchTest, RunsThatWriteTakeTurns) {
  // While another run holds the switch lock, a swap waits for it (here past
  // the time it is given) and changes nothing; listing does not wait.
  TwoAccounts();
  std::string lock = layout.AccountVaults() + "/.switch.lock";
  // A zero wait takes the lock at once or fails.
  auto held = FileLock::Acquire(lock, 0);
  ASSERT_TRUE(held.ok());
  // 50 ms keeps the refused wait short.
  env.lockWaitMs = 50;
  auto before = snapshot();
  Ran r = run({"b"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "qiv switch: " + lock + " is locked by another run; try again\n");
  EXPECT_EQ(snapshot(), before);
  // Saving also needs the lock, while listing does not wait for it.
  EXPECT_EQ(run({"save", "c"}).code, 1);
  EXPECT_EQ(run({}).code, 0);
  // Replacing the held lock with an error drops it, so the next swap can take the lock.
  held = Error("released");
  r = run({"b"});
  EXPECT_EQ(r.out, "switched to b (b@x.io)\n") << r.err;
  EXPECT_FALSE(Exists(lock)) << "the lock goes with the run that held it";
}

// The token rotated, yet switching to the account already signed in writes nothing at all.
TEST_F(SwitchTest, AlreadySignedInWritesNothing) {
  TwoAccounts();
  WriteFile(host.Credentials, testhosts::Credentials("TOK-A2"), 0600);
  auto before = snapshot();
  Ran r = run({"a"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "already signed in as a (a@x.io)\n");
  EXPECT_EQ(snapshot(), before);  // not even the token write-back
}

// The state names nobody, so the swap needs no saved active account: the vault count stays 1 and
// the credentials start with b's access token.
TEST_F(SwitchTest, SwapWithNobodySignedInNeedsNoSavedActiveAccount) {
  saveVault("b", "TOK-B", "U2", "b@x.io");
  WriteFile(host.State, "{\"numStartups\":1}");
  Ran r = run({"b"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "switched to b (b@x.io)\n");
  EXPECT_EQ(ListDir(layout.AccountVaults())->size(), 1u);
  EXPECT_EQ(ReadFile(host.Credentials).rfind("{\"claudeAiOauth\":{\"accessToken\":\"acc-TOK-B\"", 0), 0u);
}

// Each case starts from a wiped HOME and a fresh machine; every refusal exits 1 with an empty
// stdout, leaves every file as it was and ends no process.
TEST_F(SwitchTest, SwapRefusalsChangeNothing) {
  TwoAccounts();
  struct Case {
    std::function<void()> setup;
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {[] {}, {"c"}, "no saved account \"c\": qiv switch save c, or qiv switch import c --from <dir>"},
      {[&] { testhosts::SignIn(home, "TOK-Z", "U9", "z@x.io"); },
       {"b"},
       "the signed-in account was never saved; qiv switch save <name> first, or it is lost on the swap"},
      // a's state but b's token: the pair of host files disagrees.
      {[&] { testhosts::SignIn(home, "TOK-B", "U1", "a@x.io"); },
       {"b", "--kill"},
       host.Credentials + " holds the token of \"b\" but " + host.State + " names \"a\"; restore both from " +
           layout.BackupRoot() + " before switching"},
      {[&] { WriteFile(host.State, "\"just text\""); }, {"b"}, host.State + " is not a JSON object"},
      {[&] { WriteFile(layout.AccountVaults() + "/b.json", "{\"version\":2}", 0600); },
       {"b"},
       "account vault " + layout.AccountVaults() + "/b.json is version 2, this build only reads version 1"},
      {[&] { session("s.json", 101, ",\"pid\":null"); },
       {"b", "--kill"},
       "cannot tell whether " + layout.ClaudeSessions() + "/s.json is a running session (no pid)"},
      {[&] {
         // Two sessions and the daemon lock all point at live pids with matching or absent start
         // tokens, so without --kill the swap is refused naming all three.
         machine.procs = {{101, "5"}, {202, "6"}, {303, "7"}};
         session("1.json", 101);
         session("2.json", 202, ",\"procStart\":\"6\"");
         WriteFile(layout.ClaudeDaemonLock(), "{\"pid\":303,\"procStart\":\"7\"}");
       },
       {"b"},
       "Claude Code is still running (pid [101 202 303]); exit every session first, the one this runs from included — "
       "a running session writes its own token back — or rerun as qiv switch b --kill from a plain terminal"},
  };
  for (auto& c : cases) {
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
    machine = FakeMachine();
    TwoAccounts();
    c.setup();
    auto before = snapshot();
    Ran r = run(c.args);
    EXPECT_EQ(r.code, 1) << c.err;
    EXPECT_EQ(r.err, "qiv switch: " + c.err + "\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(snapshot(), before) << c.err;
    EXPECT_TRUE(machine.terminated.empty());
  }
}

// Pid 101 is alive, but its start token 999 differs from the session's 5, so the session is stale
// and the swap goes ahead without ending anything.
TEST_F(SwitchTest, AReusedPidIsNotASession) {
  TwoAccounts();
  machine.procs = {{101, "999"}};
  session("1.json", 101, ",\"procStart\":\"5\"");
  Ran r = run({"b"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "switched to b (b@x.io)\n");
  EXPECT_TRUE(machine.terminated.empty());
}

TEST_F(SwitchTest, KillAsksEndsSwapsAndPrintsResumeLines) {
  TwoAccounts();
  machine.procs = {{101, "5"}, {202, "6"}, {303, "7"}};
  // The cwd, name and status carry control characters; the listing below shows them with the ESC,
  // BEL and 0x9B bytes dropped and the visible rest kept.
  session("1.json", 101,
          ",\"sessionId\":\"s-1\",\"cwd\":\"/w/it's\\u001b[2K\",\"name\":\"fix\\u001b]0;t\\u0007\",\"status\":"
          "\"busy\\u009b\",\"procStart\":\"5\"");
  session("2.json", 202, ",\"sessionId\":\"s-2\"");
  WriteFile(layout.ClaudeDaemonLock(), "{\"pid\":303,\"procStart\":\"7\"}");

  auto before = snapshot();
  // Any answer but yes cancels with exit 1 and touches nothing.
  Ran r = run({"--kill", "b"}, "no\n");
  EXPECT_EQ(r.code, 1);
  std::string listing =
      "--kill ends these Claude Code processes:\n"
      "  pid 101  fix]0;t  (busy)  /w/it's[2K\n"
      "  pid 202\n"
      "  pid 303  daemon\n"
      "End them and switch? [y/N]: \n";
  EXPECT_EQ(r.out, listing + "canceled — nothing touched.\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(snapshot(), before);
  EXPECT_TRUE(machine.terminated.empty());

  // With no input the prompt reads end of input, which also cancels.
  r = run({"b", "--kill"});  // end of input refuses too
  EXPECT_EQ(r.out, listing + "canceled — nothing touched.\n");

  // Case and surrounding spaces are ignored, so "  YES " counts as yes.
  r = run({"b", "--kill"}, "  YES \n");
  EXPECT_EQ(r.code, 0) << r.err;
  // The first resume line rebuilds the cwd with printf so its escape byte is written as \033;
  // session 2 has no cwd and gets no cd; the daemon gets no resume line.
  EXPECT_EQ(r.out, listing +
                       "switched to b (b@x.io)\n"
                       "resume the ended sessions:\n"
                       "  cd \"$(printf '/w/it'\\''s\\033[2K')\" && claude --resume s-1\n"
                       "  claude --resume s-2\n");
  // Processes are ended in listing order, the daemon last.
  EXPECT_EQ(machine.terminated, (std::vector<int64_t>{101, 202, 303}));
  EXPECT_EQ(*ActiveUUID(host.State), "U2");
}

TEST_F(SwitchTest, KillGivesUpAfterTheWaitAndSwapsNothing) {
  TwoAccounts();
  machine.procs = {{101, "5"}, {202, "6"}, {303, "7"}};
  // 202 ignores the signal and 303 refuses it, so only 101 ends.
  machine.deaf = {202};
  machine.refuse = {{303, "operation not permitted"}};
  session("1.json", 101);
  session("2.json", 202);
  session("3.json", 303, ",\"sessionId\":\"s-3\"");
  auto before = snapshot();
  Ran r = run({"b", "--kill"}, "y\n");
  EXPECT_EQ(r.code, 1);
  // The refusal is reported first, then every pid still alive once polling stops.
  EXPECT_EQ(r.err,
            "qiv switch: cannot end pid 303: operation not permitted\n"
            "pid [202 303] still running 10s after the signal; nothing was swapped\n");
  // Pid 101 did end, but its session file had no session id, so the resume section says so instead
  // of giving a command.
  EXPECT_NE(r.out.find("End them and switch? [y/N]: \nresume the ended sessions:\n"
                       "  pid 101 ended; its session file named no session id\n"),
            std::string::npos)
      << r.out;
  // Polling waits kPollLimit times, 200 ms each, before giving up.
  EXPECT_EQ(machine.slept.size(), size_t(kPollLimit));
  for (Duration d : machine.slept) EXPECT_EQ(d, Duration::Milliseconds(200));
  // Even though one process ended, no file changed.
  EXPECT_EQ(snapshot(), before);
}

TEST_F(SwitchTest, KillNoticesARestartOrAnAccountChange) {
  TwoAccounts();
  machine.procs = {{101, "5"}};
  session("1.json", 101, ",\"sessionId\":\"s-1\"");
  // While the kill runs, a new Claude process with a session file appears.
  machine.onTerminate = [&](int64_t) {
    machine.procs[404] = "9";
    session("4.json", 404);
  };
  Ran r = run({"b", "--kill"}, "y\n");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err,
            "qiv switch: Claude Code started again while the others were ending (pid [404]); nothing was swapped\n");
  EXPECT_NE(r.out.find("resume the ended sessions:\n  claude --resume s-1\n"), std::string::npos);
  // The swap is aborted, yet the resume line for the ended s-1 is still printed and the state
  // still names a.
  EXPECT_EQ(*ActiveUUID(host.State), "U1");

  ::unlink((layout.ClaudeSessions() + "/4.json").c_str());
  machine.procs = {{101, "5"}};
  // This time the hook signs ~/.claude in as b while the sessions end; the changed account aborts
  // before a's vault is written or a backup is made.
  machine.onTerminate = [&](int64_t) { testhosts::SignIn(home, "TOK-B", "U2", "b@x.io"); };
  auto vaultsBefore = ReadFile(layout.AccountVaults() + "/a.json");
  r = run({"b", "--kill"}, "y\n");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err,
            "qiv switch: " + host.State + " changed account while the sessions were ending; nothing was swapped\n");
  EXPECT_EQ(ReadFile(layout.AccountVaults() + "/a.json"), vaultsBefore);
  EXPECT_TRUE(backups().empty());
}

// Each quoted folder is fed back through /bin/sh and must print the folder byte for byte.
TEST(ResumeText, QuotesFoldersSoAShellReadsThemBack) {
  for (std::string folder : {"/w/it's", "/w/a b", "/w/'", "/w/$(x)`y`\"z\\"}) {
    Session s;
    s.PID = 1;
    s.ID = "id-1";
    s.Cwd = folder;
    std::string line = cli::ResumeText({s});
    std::string prefix = "resume the ended sessions:\n  cd ";
    ASSERT_EQ(line.rfind(prefix, 0), 0u);
    // The quoted folder lies between "cd " and " && claude".
    std::string quoted = line.substr(prefix.size(), line.find(" && claude") - prefix.size());
    RunSpec spec;
    spec.argv = {"/bin/sh", "-c", "printf %s " + quoted};
    RunResult res = RunProcess(spec);
    EXPECT_EQ(res.out, folder);
  }
  // A folder or id holding control characters is spelled so that none is
  // printed, and the shell still reads back every byte.
  for (std::string folder : {std::string("/w/\x1b]52;c;aGk=\x07x"), std::string("/w/50%\\n 'q'\x01\xc2\x9b"),
                             std::string("/w/raw\x9b\xff")}) {
    Session s;
    s.PID = 1;
    s.ID = "id\x1b[2K";
    s.Cwd = folder;
    std::string line = cli::ResumeText({s});
    // No byte below 32 except newline may appear; bytes from 128 up are allowed by this check.
    for (unsigned char c : line) EXPECT_TRUE(c >= 32 || c == '\n') << Quote(line);
    std::string prefix = "resume the ended sessions:\n  cd ";
    ASSERT_EQ(line.rfind(prefix, 0), 0u);
    size_t and_ = line.find(" && claude --resume ");
    std::string quoted = line.substr(prefix.size(), and_ - prefix.size());
    // The id starts after " && claude --resume " (20 bytes) and stops before the final newline,
    // hence the 21.
    std::string id = line.substr(and_ + 20, line.size() - and_ - 21);
    RunSpec spec;
    // Folder, a bar and id are printed in one shell run, so both round-trip together.
    spec.argv = {"/bin/sh", "-c", "printf %s " + quoted + "; printf '|'; printf %s " + id};
    RunResult res = RunProcess(spec);
    EXPECT_EQ(res.out, folder + "|id\x1b[2K") << Quote(line);
  }
  Session odd;
  odd.PID = 2;
  odd.ID = "x; rm -rf ~";
  // With no cwd there is no cd, and an id holding shell characters is single-quoted.
  EXPECT_EQ(cli::ResumeText({odd}), "resume the ended sessions:\n  claude --resume 'x; rm -rf ~'\n");
  Session daemon;
  daemon.PID = 3;
  daemon.Daemon = true;
  // A daemon alone gives no resume text, not even the heading.
  EXPECT_EQ(cli::ResumeText({daemon}), "");
}

// Real children: one ends on SIGTERM, one ignores it, and one is only checked as a stale session.
TEST(EndSessions, RealProcessesWithAShortWait) {
  testhosts::Child polite, deaf(/*ignoreTerm=*/true), reused;
  SwitchEnv env;
  env.procs = RealProcessTable();
  int sleeps = 0;
  // Each poll waits 10 ms instead of its own duration, and the sleeps are counted.
  env.sleep = [&](Duration) {
    sleeps++;
    usleep(10000);
  };
  Session a, b;
  a.PID = polite.pid();
  a.ProcStart = polite.StartToken();
  b.PID = deaf.pid();
  b.ProcStart = deaf.StartToken();
  Session stale;
  stale.PID = reused.pid();
  // Appending "0" makes the token differ, so the live pid does not count as that session.
  stale.ProcStart = reused.StartToken() + "0";
  EXPECT_FALSE(Running(env.procs, stale));

  Error err;
  // Only the session that ended is returned; err lists the ones still alive.
  auto ended = endSessions(env, {a, b}, &err);
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].PID, polite.pid());
  EXPECT_EQ(err.message(), "pid [" + std::to_string(deaf.pid()) + "] still running 10s after the signal");
  EXPECT_EQ(sleeps, kPollLimit);
  EXPECT_FALSE(polite.Running());
  EXPECT_TRUE(deaf.Running());
  // The reused child was never passed to endSessions, so it is never signalled.
  EXPECT_TRUE(reused.Running());
}

}  // namespace
}  // namespace qiv::account
