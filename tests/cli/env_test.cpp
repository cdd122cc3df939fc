// `qiv env set` through the built binary. Every call's output is also checked
// for the values it was given: none may ever appear.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include "base/files.h"
#include "base/process.h"
#include "cli/usage.h"
#include "project/envfile.h"
#include "support/testing.h"

namespace qiv {
namespace {

using qiv::testing::ModeOf;
using qiv::testing::Output;
using qiv::testing::QivCall;
using qiv::testing::ReadFile;
using qiv::testing::TempDir;
using qiv::testing::WriteFile;
using ::testing::MatchesRegex;

// Expected stderr whenever a run overwrites an existing value. It names the backup pattern with a
// literal <time>, not the actual file name.
const std::string kNote =
    "note: an overwritten value is kept in .env.qiv-bak-<time> beside the file; it holds the old secret, so keep it "
    "out of git\n";

// Secret-looking values used across the tests; none may be echoed.
const char* const kSecrets[] = {"s3cr3t-old", "s3cr3t-new", "hunter2", "sk-live-0123", "tok en", "pa55"};

// vars becomes the call's whole env map. Both streams are scanned for every string in kSecrets, so
// each test gets the no-echo check on every call, including calls that fail.
Output env(const std::string& dir, std::vector<std::string> args, std::map<std::string, std::string> vars = {}) {
  QivCall c;
  c.args = {"env"};
  c.args.insert(c.args.end(), args.begin(), args.end());
  c.dir = dir;
  c.env = std::move(vars);
  Output o = RunQiv(c);
  for (const char* s : kSecrets) {
    EXPECT_EQ(o.out.find(s), std::string::npos) << "stdout shows " << s;
    EXPECT_EQ(o.err.find(s), std::string::npos) << "stderr shows " << s;
  }
  return o;
}

// Returns every name in dir that contains the backup marker, in ListDir's order.
std::vector<std::string> backups(const std::string& dir) {
  std::vector<std::string> out;
  auto names = ListDir(dir);
  for (const std::string& n : *names)
    if (n.find(".qiv-bak-") != std::string::npos) out.push_back(n);
  return out;
}

class EnvCli : public ::testing::Test {
 protected:
  TempDir t;
};

TEST_F(EnvCli, SetsAndAddsKeysBehindABackup) {
  // The file mixes CRLF endings, a comment line, an inline comment, an export-prefixed second
  // API_KEY line, a quoted value spanning two lines, and a last line with no line break.
  WriteFile(t / ".env",
            "# app\r\nAPI_KEY=s3cr3t-old # rotated monthly\r\n  export API_KEY=s3cr3t-old\r\nDB=\"multi\r\nline\" # "
            "x\r\nPORT=80",
            0600);
  // Expected results: both API_KEY lines change and keep their comment, and DB's two-line quoted
  // value becomes bare pa55 with " # x" kept. PORT=80 still counts as "set" though its value is
  // unchanged. TOKEN is appended, and every line, including the old unterminated last one, ends in
  // CRLF.
  Output o = env(t.path(), {"set", ".env", "API_KEY=s3cr3t-new", "TOKEN=hunter2", "PORT=80", "DB=pa55"});
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out, "set API_KEY\nadded TOKEN\nset PORT\nset DB\n");
  EXPECT_EQ(o.err, kNote);
  EXPECT_EQ(ReadFile(t / ".env"),
            "# app\r\nAPI_KEY=s3cr3t-new # rotated monthly\r\n  export API_KEY=s3cr3t-new\r\nDB=pa55 # x\r\nPORT=80\r\n"
            "TOKEN=hunter2\r\n");
  EXPECT_EQ(ModeOf(t / ".env"), 0600u);

  auto saved = backups(t.path());
  ASSERT_EQ(saved.size(), 1u);
  // Backup name: the file name, the marker, eight digits, T, six digits.
  EXPECT_THAT(saved[0], MatchesRegex("\\.env\\.qiv-bak-[0-9]{8}T[0-9]{6}"));
  EXPECT_EQ(ReadFile(t / saved[0]),
            "# app\r\nAPI_KEY=s3cr3t-old # rotated monthly\r\n  export API_KEY=s3cr3t-old\r\nDB=\"multi\r\nline\" # "
            "x\r\nPORT=80");
  EXPECT_EQ(ModeOf(t / saved[0]), 0600u);
  EXPECT_EQ(*ListDir(t.path()), (std::vector<std::string>{".env", saved[0]}));  // no temporary left behind

  // The same command again says the same and, like a run that changes a
  // value, replaces the file and leaves a backup: a right guess shows
  // nothing a wrong one does not.
  std::string now = ReadFile(t / ".env");
  // The inode is recorded so the second run can be shown to replace the file even though its
  // content stays the same.
  struct stat before;
  ASSERT_EQ(::stat((t / ".env").c_str(), &before), 0);
  Output again = env(t.path(), {"set", ".env", "API_KEY=s3cr3t-new", "TOKEN=hunter2", "PORT=80", "DB=pa55"});
  EXPECT_EQ(again.code, 0);
  // TOKEN exists by now, so it is reported as set instead of added.
  EXPECT_EQ(again.out, "set API_KEY\nset TOKEN\nset PORT\nset DB\n");
  EXPECT_EQ(again.err, kNote);
  EXPECT_EQ(ReadFile(t / ".env"), now);
  struct stat after;
  ASSERT_EQ(::stat((t / ".env").c_str(), &after), 0);
  // A new inode with identical content means a new file took the old one's place.
  EXPECT_NE(after.st_ino, before.st_ino);
  EXPECT_EQ(backups(t.path()).size(), 2u);
}

// A run that only adds keys overwrites nothing, so it writes no backup and no note.
TEST_F(EnvCli, OnlyAdditionsNeedNoBackupAndNoNote) {
  ASSERT_FALSE(MkdirAll(t / "app/sub", 0755));
  WriteFile(t / "app/.env.local", "A=1", 0640);
  // The file is named relative to the process's folder, one level up from app/sub.
  Output o = env(t / "app/sub", {"set", "../.env.local", "B=\"tok en\"", "C="});
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out, "added B\nadded C\n");
  EXPECT_EQ(o.err, "");
  // The original lacked a final line break, so A=1 gains one before the additions. The quoted
  // value is written as given, and an empty value is accepted.
  EXPECT_EQ(ReadFile(t / "app/.env.local"), "A=1\nB=\"tok en\"\nC=\n");
  EXPECT_EQ(ModeOf(t / "app/.env.local"), 0640u);
  EXPECT_TRUE(backups(t / "app").empty());
}

// In a git repository the note says whether git would pick the backup up,
// until `qiv init` (or the user) adds the ignore line.
TEST_F(EnvCli, InAGitRepositoryTheNoteNamesTheIgnoreLineUntilItIsThere) {
  if (!LookPath("git").ok()) GTEST_SKIP() << "git is not installed (scripts/bootstrap.sh build installs it)";
  std::string repo = t / "repo";
  ASSERT_FALSE(MkdirAll(repo + "/svc", 0755));
  // Only the repository's own rules count: no user or system git config.
  ASSERT_FALSE(MkdirAll(t / "home", 0755));
  // HOME, XDG_CONFIG_HOME and GIT_CONFIG_NOSYSTEM point git away from user and system config, so
  // only the repository's own ignore rules decide.
  const std::map<std::string, std::string> git = {
      {"HOME", t / "home"}, {"XDG_CONFIG_HOME", t / "home/.config"}, {"GIT_CONFIG_NOSYSTEM", "1"}};
  RunSpec gitInit;
  gitInit.argv = {"git", "init", "-q", repo};
  // RunSpec takes its environment as KEY=VALUE strings.
  for (const auto& [k, v] : git) gitInit.env.push_back(k + "=" + v);
  gitInit.timeout = Duration::Seconds(30);
  ASSERT_TRUE(RunProcess(gitInit).ok());
  const std::string hint =
      "note: this repository does not ignore it yet, so `git add -A` would commit it; add this line to .gitignore "
      "(qiv init does): *.qiv-bak-*\n";
  const std::string svcNote =
      "note: an overwritten value is kept in .env.local.qiv-bak-<time> beside the file; it holds the old secret, so "
      "keep it out of git\n";

  WriteFile(repo + "/svc/.env.local", "TOKEN=s3cr3t-old\n", 0600);
  // Overwriting TOKEN in a repository with no .gitignore gives the note followed by the hint.
  Output o = env(repo + "/svc", {"set", ".env.local", "TOKEN=s3cr3t-new"}, git);
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(o.err, svcNote + hint);
  // Only additions: no backup, no note, no hint.
  o = env(repo + "/svc", {"set", ".env.local", "OTHER=pa55"}, git);
  EXPECT_EQ(o.err, "");

  // A rule that ignores every .env file already covers the backups.
  WriteFile(repo + "/.gitignore", ".env*\n");
  o = env(repo + "/svc", {"set", ".env.local", "TOKEN=hunter2"}, git);
  EXPECT_EQ(o.err, svcNote);

  // The line qiv init writes does it too.
  WriteFile(repo + "/.gitignore", "node_modules/\n");
  QivCall init;
  init.args = {"init"};
  init.dir = repo;
  init.env = git;
  ASSERT_EQ(RunQiv(init).code, 0);
  o = env(repo + "/svc", {"set", ".env.local", "TOKEN=sk-live-0123"}, git);
  EXPECT_EQ(o.err, svcNote);
}

// Each malformed call must exit 2 with the message and env's usage on stderr. Afterwards the
// folder must hold the same two files with the same content.
TEST_F(EnvCli, MalformedCallsExitTwoBeforeTouchingAnything) {
  WriteFile(t / ".env", "A=s3cr3t-old\n", 0600);
  WriteFile(t / "config.env", "A=1\n");
  struct Case {
    std::vector<std::string> args;
    std::string msg;
  };
  // Messages name arguments only by position and never repeat their text, since any argument may
  // hold a secret.
  const Case cases[] = {
      {{}, "names a subcommand: set"},
      {{"get", ".env"}, "argument 1 is no such subcommand (not shown); names one of: set"},
      {{"sk-live-0123", ".env"}, "argument 1 is no such subcommand (not shown); names one of: set"},
      {{"set", ".env"}, "set takes a file and at least one KEY=VALUE"},
      {{"set", "config.env", "A=hunter2"}, "the file (argument 2, not shown) is not a .env or .env.* file"},
      {{"set", "env", "A=hunter2"}, "the file (argument 2, not shown) is not a .env or .env.* file"},
      // The pairs typed before the file: the file argument holds a secret.
      {{"set", "TOKEN=hunter2", ".env"}, "the file (argument 2, not shown) is not a .env or .env.* file"},
      {{"set", ".env", "A=hunter2", "sk-live-0123"},
       "KEY=VALUE argument 2 is not KEY=VALUE (not shown: it may hold a secret)"},
      {{"set", ".env", "TOKEN=", "hunter2"}, "KEY=VALUE argument 2 is not KEY=VALUE (not shown: it may hold a secret)"},
      {{"set", ".env", "URL=", "pa55://x?y=1"},
       "the key of KEY=VALUE argument 2 is not letters, digits and _ (not starting with a digit; not shown: it may "
       "hold a secret)"},
      {{"set", ".env", "A= hunter2"},
       "the value of A starts with a blank, which readers drop; wrap the value in double quotes"},
      {{"set", ".env", "A=\"hunter2"},
       "the value of A opens a quote that does not close at its end; quote the whole value or none of it"},
      {{"set", ".env", "A='hunter2'x"},
       "the value of A opens a quote that does not close at its end; quote the whole value or none of it"},
      {{"set", ".env", "A=hunter2 #x"},
       "the value of A holds a blank followed by #, which starts a comment; wrap the value in double quotes"},
      {{"set", ".env", "A=hunter2\nB=1"}, "the value of A holds a line break or NUL"},
      {{"set", ".env", "A=hunter2", "A=pa55"}, "A is given twice"},
  };
  for (const Case& c : cases) {
    Output o = env(t.path(), c.args);
    EXPECT_EQ(o.code, 2) << c.msg;
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "qiv env: " + c.msg + "\n\n" + std::string(cli::kEnvUsage));
  }
  // No case touched the file.
  EXPECT_EQ(ReadFile(t / ".env"), "A=s3cr3t-old\n");
  // No case left a backup or temporary file.
  EXPECT_EQ(*ListDir(t.path()), (std::vector<std::string>{".env", "config.env"}));
}

// Files that are missing or of the wrong kind are refused with status 1 and a plain message,
// without the usage.
TEST_F(EnvCli, RefusedFilesExitOneAndStayAsTheyWere) {
  WriteFile(t / "real", "A=s3cr3t-old\n");
  // .env is a symlink to real, and set refuses it instead of following it.
  ASSERT_EQ(::symlink("real", (t / ".env").c_str()), 0);
  ASSERT_FALSE(MkdirAll(t / ".env.d", 0755));
  struct Case {
    std::string file, err;
  };
  const Case cases[] = {
      {".env.local", "qiv env: .env.local does not exist; set changes a file that is already there\n"},
      {".env", "qiv env: .env is a symlink; set writes only a regular file\n"},
      {".env.d", "qiv env: .env.d is not a regular file\n"},
  };
  for (const Case& c : cases) {
    Output o = env(t.path(), {"set", c.file, "A=hunter2"});
    EXPECT_EQ(o.code, 1) << c.file;
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, c.err);
  }
  // The link's target keeps its content.
  EXPECT_EQ(ReadFile(t / "real"), "A=s3cr3t-old\n");
  EXPECT_EQ(*ListDir(t.path()), (std::vector<std::string>{".env", ".env.d", "real"}));
}

TEST_F(EnvCli, WhenEveryBackupNameIsTakenNothingIsWritten) {
  WriteFile(t / ".env", "A=s3cr3t-old\n", 0600);
  // Every name for the next twenty seconds, so the run lands inside them.
  TimePoint start = Now();
  // 20 seconds times suffixes 1 to 9 gives 180 taken names. The run must start inside that window,
  // so every name it could try already exists.
  for (int s = 0; s < 20; s++)
    for (int n = 1; n <= 9; n++) WriteFile(project::BackupName(t / ".env", start + std::chrono::seconds(s), n), "");
  Output o = env(t.path(), {"set", ".env", "A=s3cr3t-new"});
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.out, "");
  // The message names the first candidate and says "through -9".
  EXPECT_THAT(o.err, MatchesRegex("qiv env: .*/\\.env\\.qiv-bak-[0-9]{8}T[0-9]{6} through -9 already exist; "
                                  "nothing was changed\n"));
  EXPECT_EQ(ReadFile(t / ".env"), "A=s3cr3t-old\n");
  // Still 180 backups: the refused run added none.
  EXPECT_EQ(backups(t.path()).size(), 180u);
}

TEST_F(EnvCli, AFileSizeLimitFailsTheWriteAndLeavesTheFileAlone) {
  // The limit stops the write for root too; the program ignores the signal
  // it raises, so the run ends with an error and cleans up, never mid-write.
  std::string old = "A=s3cr3t-old\n" + std::string(4000, '#') + "\n";
  WriteFile(t / ".env", old, 0600);
  RunSpec s;
  // The qiv binary is passed as $0 of the shell script. exec replaces the shell, so qiv runs under
  // the limit.
  s.argv = {"/bin/sh", "-c", "ulimit -f 2; exec \"$0\" env set .env A=s3cr3t-new", testing::QivBinary()};
  s.dir = t.path();
  s.timeout = Duration::Seconds(60);
  RunResult o = RunProcess(s);
  EXPECT_EQ(o.exitCode, 1) << o.err;
  EXPECT_EQ(o.out, "");
  // The failure comes at the backup, before .env itself is rewritten.
  EXPECT_THAT(o.err, MatchesRegex("qiv env: could not write the backup .*file too large.*; nothing was changed\n"));
  EXPECT_EQ(o.err.find("s3cr3t"), std::string::npos);
  EXPECT_EQ(ReadFile(t / ".env"), old);
  // No partial backup or temporary is left beside the file.
  EXPECT_EQ(*ListDir(t.path()), std::vector<std::string>{".env"});
}

}  // namespace
}  // namespace qiv
