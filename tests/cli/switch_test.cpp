// Black-box tests of `qiv switch`: the built binary with a temporary HOME,
// and real child processes standing in for Claude Code sessions.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>

#include "account/testhosts.h"
#include "base/files.h"
#include "base/process.h"
#include "cli/usage.h"
#include "support/testing.h"

namespace qiv {
namespace {

using testing::ModeOf;
using testing::Output;
using testing::QivCall;
using testing::ReadFile;
using testing::RunQiv;
using testing::TempDir;
using testing::WriteFile;

class SwitchCli : public ::testing::Test {
 protected:
  TempDir tmp;
  std::string home = tmp / "home";

  Output qiv(std::vector<std::string> args, const std::string& input = "",
             std::map<std::string, std::string> env = {}) {
    QivCall c;
    c.args = {"switch"};
    c.args.insert(c.args.end(), args.begin(), args.end());
    c.stdinData = input;
    c.env = std::move(env);
    c.env["HOME"] = home;
    for (const char* name : {"CLAUDE_CONFIG_DIR", "CLAUDECODE"})
      if (!c.env.count(name)) c.unset.push_back(name);
    return RunQiv(c);
  }

  // Saves accounts a and b through the command itself, leaving ~/.claude
  // signed in as a.
  void TwoAccounts() {
    testhosts::SignIn(home, "TOK-B", "U2", "b@x.io");
    ASSERT_EQ(qiv({"save", "b"}).out, "saved b (b@x.io)\n");
    testhosts::SignIn(home, "TOK-A", "U1", "a@x.io");
    ASSERT_EQ(qiv({"save", "a"}).out, "saved a (a@x.io)\n");
  }

  std::map<std::string, std::string> snapshot() { return testing::FileSnapshot(home); }

  void session(const std::string& file, const testhosts::Child& c, const std::string& extra,
               const std::string& token = "") {
    testhosts::SessionFile(home, file,
                           "{\"pid\":" + std::to_string(c.pid()) + ",\"procStart\":\"" +
                               (token.empty() ? c.StartToken() : token) + "\"" + extra + "}");
  }
};

TEST_F(SwitchCli, SaveListSwapAndBack) {
  Output o = qiv({});
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(o.out, "no saved accounts: qiv switch save <name>\n");

  TwoAccounts();
  EXPECT_EQ(ModeOf(home + "/.claude-accounts"), 0700u);
  EXPECT_EQ(ModeOf(home + "/.claude-accounts/a.json"), 0600u);
  o = qiv({"list"});
  EXPECT_EQ(o.out, "* a  a@x.io\n  b  b@x.io\n");

  std::string state = ReadFile(home + "/.claude.json");
  o = qiv({"b"});
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out, "switched to b (b@x.io)\n");
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(qiv({}).out, "  a  a@x.io\n* b  b@x.io\n");
  auto sessions = ListDir(home + "/.qiv-backups");
  ASSERT_TRUE(sessions.ok());
  ASSERT_EQ(sessions->size(), 1u);
  EXPECT_EQ(ModeOf(home + "/.qiv-backups/" + (*sessions)[0]), 0700u);
  EXPECT_EQ(ReadFile(home + "/.qiv-backups/" + (*sessions)[0] + "/home-.claude.json"), state);

  // Secrets never reach the output; only names and e-mail addresses do.
  o = qiv({"a"});
  EXPECT_EQ(o.out, "switched to a (a@x.io)\n");
  EXPECT_EQ(qiv({"a"}).out, "already signed in as a (a@x.io)\n");
  EXPECT_EQ(ReadFile(home + "/.claude.json").find("cachedUsageUtilization"), std::string::npos);
  EXPECT_NE(ReadFile(home + "/.claude.json").find("\"tipsHistory\""), std::string::npos);
  EXPECT_EQ(ModeOf(home + "/.claude/.credentials.json"), 0600u);
}

TEST_F(SwitchCli, ASwapThroughDotfileLinksWritesTheRealFiles) {
  // ~/.claude is a link into a dotfiles folder whose credentials file is a
  // relative link one folder up: the token must land where the links lead.
  TwoAccounts();
  std::string dot = tmp / "dotfiles";
  std::string creds = ReadFile(home + "/.claude/.credentials.json");
  ASSERT_FALSE(MkdirAll(dot, 0755));
  std::filesystem::rename(home + "/.claude", dot + "/claude");
  WriteFile(dot + "/shared/.credentials.json", creds, 0600);
  ASSERT_EQ(::unlink((dot + "/claude/.credentials.json").c_str()), 0);
  ASSERT_EQ(::symlink("../shared/.credentials.json", (dot + "/claude/.credentials.json").c_str()), 0);
  ASSERT_EQ(::symlink((dot + "/claude").c_str(), (home + "/.claude").c_str()), 0);

  Output o = qiv({"b"});
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out, "switched to b (b@x.io)\n");
  EXPECT_NE(ReadFile(dot + "/shared/.credentials.json").find("\"refreshToken\":\"TOK-B\""), std::string::npos);
  EXPECT_FALSE(Exists(home + "/shared")) << "the token went beside the link, not to the real file";
  struct stat st;
  ASSERT_EQ(::lstat((dot + "/claude/.credentials.json").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(qiv({}).out, "  a  a@x.io\n* b  b@x.io\n");
}

TEST_F(SwitchCli, AFifoInAHostFilesPlaceFailsFast) {
  TwoAccounts();
  // A FIFO at ~/.claude.json: refused at once, not waited on.
  std::string state = home + "/.claude.json";
  std::string saved = ReadFile(state);
  ASSERT_EQ(::unlink(state.c_str()), 0);
  ASSERT_EQ(::mkfifo(state.c_str(), 0600), 0);
  Output o = qiv({"b"});
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.err, "qiv switch: cannot read " + state + ": " + state + " is not a regular file\n");
  ASSERT_EQ(::unlink(state.c_str()), 0);
  WriteFile(state, saved);
}

TEST_F(SwitchCli, MalformedCallsAndRefusals) {
  TwoAccounts();
  auto before = snapshot();
  Output o = qiv({"a", "b"});
  EXPECT_EQ(o.code, 2);
  EXPECT_EQ(o.err, "qiv switch: takes one account name\n\n" + std::string(cli::kSwitchUsage));
  o = qiv({"b"}, "", {{"CLAUDE_CONFIG_DIR", "/cfg"}});
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.err, "qiv switch: CLAUDE_CONFIG_DIR is set (/cfg); switch serves the one ~/.claude — unset it first\n");
  o = qiv({"b", "--kill"}, "", {{"CLAUDECODE", "1"}});
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.err, "qiv switch: --kill runs from a plain terminal, not from inside Claude Code (CLAUDECODE is set)\n");
  o = qiv({"list"}, "", {{"CLAUDECODE", "1"}});
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(snapshot(), before);
}

TEST_F(SwitchCli, BadInputChangesNothing) {
  struct Case {
    std::string file, content, err;
  } cases[] = {
      {"/.claude-accounts/b.json", "{\"version\":1,\"claudeAiOauth\":{\"refreshToken\":\"sk-ant-SECRET\",}}",
       "account vault " + home + "/.claude-accounts/b.json is corrupt: invalid JSON at byte 60: trailing comma"},
      {"/.claude-accounts/b.json", "{\"version\":2,\"claudeAiOauth\":{\"refreshToken\":\"sk-ant-SECRET\"}}",
       "account vault " + home + "/.claude-accounts/b.json is version 2, this build only reads version 1"},
      {"/.claude.json", "[\"sk-ant-SECRET\"]", home + "/.claude.json is not a JSON object"},
      {"/.claude/.credentials.json", "{\"claudeAiOauth\":{\"refreshToken\":\"sk-ant-SECRET\"}",
       home + "/.claude/.credentials.json is corrupt: invalid JSON at byte 49: unexpected end of input"},
      {"/.claude/sessions/x.json", "{\"sessionId\":\"s-1\"}",
       "cannot tell whether " + home + "/.claude/sessions/x.json is a running session (no pid)"},
      {"/.claude/daemon.lock", "{\"pid\":0}",
       "cannot tell whether " + home + "/.claude/daemon.lock names a running daemon (no pid)"},
  };
  for (const auto& c : cases) {
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
    TwoAccounts();
    WriteFile(home + c.file, c.content, 0600);
    auto before = snapshot();
    Output o = qiv({"b", "--kill"}, "y\n");
    EXPECT_EQ(o.code, 1) << c.file;
    EXPECT_EQ(o.err, "qiv switch: " + c.err + "\n");
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err.find("SECRET"), std::string::npos);
    EXPECT_EQ(snapshot(), before) << c.file;
  }
}

TEST_F(SwitchCli, AFailedSwapPutsTheTokenBackAndNamesTheBackup) {
  TwoAccounts();
  // A state file that starts "{" newline is written back indented, here to
  // several times its size; a file-size limit between the two sizes lets
  // every earlier write through and makes the state write fail for real.
  std::string numbers;
  for (int i = 100; i < 500; i++) numbers += (numbers.empty() ? "" : ",") + std::to_string(i);
  std::string state =
      "{\n\"oauthAccount\":{\"accountUuid\":\"U1\",\"emailAddress\":\"a@x.io\"},\"p\":[[[[" + numbers + "]]]]}";
  ASSERT_LT(state.size(), 2048u);
  WriteFile(home + "/.claude.json", state);
  std::string creds = ReadFile(home + "/.claude/.credentials.json");

  RunSpec s;
  // No trap: the program itself must not die of the limit's signal.
  s.argv = {"/bin/bash", "-c", "ulimit -f 2; exec \"$0\" switch b", testing::QivBinary()};
  s.env = {"HOME=" + home, "CLAUDE_CONFIG_DIR=", "CLAUDECODE="};
  s.timeout = Duration::Seconds(60);
  RunResult r = RunProcess(s);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  auto sessions = ListDir(home + "/.qiv-backups");
  ASSERT_TRUE(sessions.ok());
  ASSERT_EQ(sessions->size(), 1u);
  std::string backup = home + "/.qiv-backups/" + (*sessions)[0];
  EXPECT_EQ(r.err.rfind("qiv switch: cannot write " + home + "/.claude.json: write ", 0), 0u) << r.err;
  EXPECT_NE(r.err.find("/..claude.json.tmp-"), std::string::npos) << r.err;
  std::string tail = ": file too large (the files before the swap are in " + backup + ")\n";
  ASSERT_GT(r.err.size(), tail.size());
  EXPECT_EQ(r.err.substr(r.err.size() - tail.size()), tail);
  EXPECT_EQ(ReadFile(home + "/.claude.json"), state);
  EXPECT_EQ(ReadFile(home + "/.claude/.credentials.json"), creds);
  EXPECT_EQ(ReadFile(backup + "/home-.claude.json"), state);
  EXPECT_EQ(ReadFile(backup + "/claude-.credentials.json"), creds);
  auto left = ListDir(home);
  ASSERT_TRUE(left.ok());
  for (const auto& n : *left) EXPECT_EQ(n.find(".tmp-"), std::string::npos) << n;
}

TEST_F(SwitchCli, KillEndsRealSessionsAndLeavesAReusedPidAlone) {
  TwoAccounts();
  testhosts::Child one, two, daemon, reused;
  session("1.json", one, ",\"sessionId\":\"s-1\",\"cwd\":\"/w/one\",\"name\":\"one\",\"status\":\"idle\"");
  session("2.json", two, ",\"sessionId\":\"s-2\"");
  session("3.json", reused, ",\"sessionId\":\"s-3\"", reused.StartToken() + "1");
  WriteFile(home + "/.claude/daemon.lock",
            "{\"pid\":" + std::to_string(daemon.pid()) + ",\"procStart\":\"" + daemon.StartToken() + "\"}");

  auto before = snapshot();
  std::string pids =
      "[" + std::to_string(one.pid()) + " " + std::to_string(two.pid()) + " " + std::to_string(daemon.pid()) + "]";
  Output o = qiv({"b"});
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.err, "qiv switch: Claude Code is still running (pid " + pids +
                       "); exit every session first, the one this runs from included — a running session writes its "
                       "own token back — or rerun as qiv switch b --kill from a plain terminal\n");
  EXPECT_EQ(snapshot(), before);
  EXPECT_TRUE(one.Running());

  o = qiv({"--kill", "b"}, "y\n");
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.out,
            "--kill ends these Claude Code processes:\n"
            "  pid " +
                std::to_string(one.pid()) +
                "  one  (idle)  /w/one\n"
                "  pid " +
                std::to_string(two.pid()) +
                "\n"
                "  pid " +
                std::to_string(daemon.pid()) +
                "  daemon\n"
                "End them and switch? [y/N]: \n"
                "switched to b (b@x.io)\n"
                "resume the ended sessions:\n"
                "  cd '/w/one' && claude --resume s-1\n"
                "  claude --resume s-2\n");
  EXPECT_FALSE(one.Running());
  EXPECT_FALSE(two.Running());
  EXPECT_FALSE(daemon.Running());
  EXPECT_TRUE(reused.Running());
  EXPECT_EQ(qiv({}).out, "  a  a@x.io\n* b  b@x.io\n");
}

// The one test that waits out the whole 10-second limit.
TEST_F(SwitchCli, KillGivesUpOnAProcessThatIgnoresTheSignal) {
  TwoAccounts();
  testhosts::Child polite, deaf(/*ignoreTerm=*/true);
  session("1.json", polite, ",\"sessionId\":\"s-1\",\"cwd\":\"/w/a b\"");
  session("2.json", deaf, ",\"sessionId\":\"s-2\"");
  auto before = snapshot();
  Output o = qiv({"b", "--kill"}, "yes\n");
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.err, "qiv switch: pid [" + std::to_string(deaf.pid()) +
                       "] still running 10s after the signal; nothing was swapped\n");
  std::string tail = "End them and switch? [y/N]: \nresume the ended sessions:\n  cd '/w/a b' && claude --resume s-1\n";
  ASSERT_GE(o.out.size(), tail.size());
  EXPECT_EQ(o.out.substr(o.out.size() - tail.size()), tail);
  EXPECT_FALSE(polite.Running());
  EXPECT_TRUE(deaf.Running());
  EXPECT_EQ(snapshot(), before);
}

}  // namespace
}  // namespace qiv
