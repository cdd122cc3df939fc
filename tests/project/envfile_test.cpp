#include "project/envfile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <ctime>
#include <thread>

#include "base/files.h"
#include "support/testing.h"

namespace qiv::project {
namespace {

using qiv::testing::ModeOf;
using qiv::testing::ReadFile;
using qiv::testing::TempDir;
using qiv::testing::WriteFile;

std::string outcomes(const std::vector<KeyResult>& rs) {
  std::string s;
  for (const KeyResult& r : rs) {
    if (!s.empty()) s += " ";
    s += r.Key + ":" +
         (r.Outcome == EnvOutcome::kAdded     ? "added"
          : r.Outcome == EnvOutcome::kChanged ? "changed"
                                              : "unchanged");
  }
  return s;
}

TEST(EnvPairs, MalformedArgumentsAreRefusedWithoutShowingAValue) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{}, "no KEY=VALUE given"},
      {{"TOKEN"}, "KEY=VALUE argument 1 is not KEY=VALUE (not shown: it may hold a secret)"},
      {{"A=1", "sk-live-0123"}, "KEY=VALUE argument 2 is not KEY=VALUE (not shown: it may hold a secret)"},
      // "KEY= secret": the shell makes a key-shaped token an argument of its own.
      {{"GITHUB_TOKEN=", "ghp_16C7e42F292c6912E7710c838347Ae178B4a"},
       "KEY=VALUE argument 2 is not KEY=VALUE (not shown: it may hold a secret)"},
      {{"DATABASE_URL=", "postgres://admin:S3cr3t@db/x?sslmode=require"},
       "the key of KEY=VALUE argument 2 is not letters, digits and _ (not starting with a digit; not shown: it may "
       "hold a secret)"},
      {{"1A=x"},
       "the key of KEY=VALUE argument 1 is not letters, digits and _ (not starting with a digit; not shown: it may "
       "hold a secret)"},
      {{"=x"},
       "the key of KEY=VALUE argument 1 is not letters, digits and _ (not starting with a digit; not shown: it may "
       "hold a secret)"},
      {{"A=x\ny"}, "the value of A holds a line break or NUL"},
      {{"A=x\ry"}, "the value of A holds a line break or NUL"},
      {{std::string("A=x\0y", 5)}, "the value of A holds a line break or NUL"},
      {{"A= x"}, "the value of A starts with a blank, which readers drop; wrap the value in double quotes"},
      {{"A=\tx"}, "the value of A starts with a blank, which readers drop; wrap the value in double quotes"},
      {{"A=\"x"}, "the value of A opens a quote that does not close at its end; quote the whole value or none of it"},
      {{"A=\"x\"y"},
       "the value of A opens a quote that does not close at its end; quote the whole value or none of it"},
      {{"A=\"x\\\""},
       "the value of A opens a quote that does not close at its end; quote the whole value or none of it"},
      {{"A='"}, "the value of A opens a quote that does not close at its end; quote the whole value or none of it"},
      {{"A=`a`b`"}, "the value of A opens a quote that does not close at its end; quote the whole value or none of it"},
      {{"A=x #y"},
       "the value of A holds a blank followed by #, which starts a comment; wrap the value in double quotes"},
      {{"A=x\t#"},
       "the value of A holds a blank followed by #, which starts a comment; wrap the value in double quotes"},
      {{"A=1", "B=2", "A=3"}, "A is given twice"},
  };
  // A message shows no argument text but a key that was accepted.
  auto shown = [](const std::string& msg, const std::vector<std::string>& args) {
    for (const std::string& a : args) {
      size_t eq = a.find('=');
      std::string key = a.substr(0, eq), rest = eq == std::string::npos ? "" : a.substr(eq + 1);
      bool keyShaped = !key.empty() &&
                       key.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_") ==
                           std::string::npos &&
                       !std::isdigit(static_cast<unsigned char>(key[0]));
      if (rest.size() > 2 && msg.find(rest) != std::string::npos) return true;
      if ((eq == std::string::npos || !keyShaped) && key.size() > 1 && msg.find(key) != std::string::npos) return true;
    }
    return false;
  };
  for (const Case& c : cases) {
    auto r = ParsePairs(c.args);
    ASSERT_FALSE(r.ok()) << ::testing::PrintToString(c.args);
    EXPECT_EQ(r.error().message(), c.err) << ::testing::PrintToString(c.args);
    EXPECT_FALSE(shown(r.error().message(), c.args)) << r.error().message();
  }
}

// Not a timing: the check that finds a key given twice must still find it
// among many pairs, the first and the last.
TEST(EnvPairs, ManyPairsAndADuplicateFarApart) {
  std::vector<std::string> args;
  for (int i = 0; i < 50000; i++) args.push_back("K" + std::to_string(i) + "=v");
  auto ok = ParsePairs(args);
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->size(), 50000u);
  args.push_back("K0=w");
  auto dup = ParsePairs(args);
  ASSERT_FALSE(dup.ok());
  EXPECT_EQ(dup.error().message(), "K0 is given twice");
}

TEST(EnvPairs, WellFormedValuesAreKeptVerbatim) {
  auto r = ParsePairs({"A=", "B=x#y", "C=\"a #b\"", "D='a b'", "E=`x`", "F=a=b", "G=\"a\\\"b\"", "_h9=ok ", "I=\"\""});
  ASSERT_TRUE(r.ok()) << r.error().message();
  std::vector<std::string> got;
  for (const Pair& p : *r) got.push_back(p.Key + "|" + p.Value);
  EXPECT_EQ(got, (std::vector<std::string>{"A|", "B|x#y", "C|\"a #b\"", "D|'a b'", "E|`x`", "F|a=b", "G|\"a\\\"b\"",
                                           "_h9|ok ", "I|\"\""}));
}

TEST(EnvSplit, ValueAndComment) {
  struct Case {
    const char* rest;
    const char* value;
    const char* comment;
  };
  const Case cases[] = {
      {"plain", "plain", ""},
      {"a#b", "a#b", ""},
      {"#first", "#first", ""},
      {"a # c", "a", " # c"},
      {"a \t # c # d", "a", " \t # c # d"},
      {"\"a # b\" # c", "\"a # b\"", " # c"},
      {"\"a\\\"b\"#c", "\"a\\\"b\"", "#c"},
      {"'a\\'b' # c", "'a\\'", ""},  // no escapes inside single quotes: "b' # c" is trailing text
      {"'x' junk", "'x'", ""},
      {"\"open # c", "\"open # c", ""},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    SplitValue s = SplitComment(c.rest);
    EXPECT_EQ(s.value, c.value) << c.rest;
    EXPECT_EQ(s.comment, c.comment) << c.rest;
  }
}

TEST(EnvSet, RewritesAssignmentsAndKeepsEverythingElse) {
  struct Case {
    const char* name;
    std::string before;
    std::vector<Pair> pairs;
    std::string after;
    std::string results;
  };
  const Case cases[] = {
      {"empty file", "", {{"A", "1"}}, "A=1\n", "A:added"},
      {"no final line feed", "X=1", {{"A", "2"}}, "X=1\nA=2\n", "A:added"},
      {"crlf file", "X=1\r\n", {{"A", "2"}}, "X=1\r\nA=2\r\n", "A:added"},
      {"crlf without final ending", "# c\r\nX=1", {{"A", "2"}}, "# c\r\nX=1\r\nA=2\r\n", "A:added"},
      {"same value", "A=1\n", {{"A", "1"}}, "A=1\n", "A:unchanged"},
      {"every assignment, export and indentation kept",
       "A=1\n  export   A = 2 # two\nB=1\n",
       {{"A", "3"}},
       "A=3\n  export   A = 3 # two\nB=1\n",
       "A:changed"},
      {"one of two already equal", "A=3\nA=4\n", {{"A", "3"}}, "A=3\nA=3\n", "A:changed"},
      {"comment after a blank kept", "A=old\t# note\n", {{"A", "new"}}, "A=new\t# note\n", "A:changed"},
      {"hash without a blank is value", "A=pa#ss\n", {{"A", "pa#ss"}}, "A=pa#ss\n", "A:unchanged"},
      {"quoted with comment", "A=\"a\\\"b\" # c\n", {{"A", "\"z\""}}, "A=\"z\" # c\n", "A:changed"},
      {"trailing text after a quote dropped", "A='x' junk\n", {{"A", "y"}}, "A=y\n", "A:changed"},
      // Glued to an unquoted value, the comment would read back as part of it.
      {"comment right after a quote stays a comment",
       "A=\"x\"#c\nB='x\ny'# d\n",
       {{"A", "y"}, {"B", "z"}},
       "A=y #c\nB=z # d\n",
       "A:changed B:changed"},
      {"comment right after a quote, quoted value", "A=\"x\"#c\n", {{"A", "'y'"}}, "A='y'#c\n", "A:changed"},
      {"multi-line value becomes one line",
       "A=\"line1\nB=inner\nline3\" # c\nB=keep\n",
       {{"A", "v"}},
       "A=v # c\nB=keep\n",
       "A:changed"},
      {"a key inside a quoted value is not an assignment",
       "A=\"line1\nB=inner\nline3\" # c\nB=keep\n",
       {{"B", "z"}},
       "A=\"line1\nB=inner\nline3\" # c\nB=z\n",
       "B:changed"},
      {"multi-line single quotes, trailing text dropped",
       "A='x\ny' junk\nC=1\n",
       {{"A", "v"}},
       "A=v\nC=1\n",
       "A:changed"},
      {"escaped double quote does not close", "A=\"x\ny\\\"z\nw\" \nB=1\n", {{"A", "v"}}, "A=v\nB=1\n", "A:changed"},
      {"unclosed quote without a closing line is one line", "A=\"abc\nB=1\n", {{"A", "v"}}, "A=v\nB=1\n", "A:changed"},
      {"crlf multi-line", "A=\"x\r\ny\"\r\nB=1\r\n", {{"A", "v"}}, "A=v\r\nB=1\r\n", "A:changed"},
      {"own line ending kept", "A=1\r\r\nB=2", {{"A", "x"}, {"B", "y"}}, "A=x\r\r\nB=y", "A:changed B:changed"},
      // Readers break lines at a lone carriage return: B and C are keys of their own.
      {"lone carriage returns", "A=1\rB=2\rC=3\r", {{"A", "5"}}, "A=5\rB=2\rC=3\r", "A:changed"},
      {"lone carriage returns, a later key",
       "A=1\rB=2\rC=3\r",
       {{"C", "7"}, {"D", "4"}},
       "A=1\rB=2\rC=7\rD=4\r",
       "C:changed D:added"},
      {"lone carriage returns without a final one", "A=1\rB=2", {{"D", "4"}}, "A=1\rB=2\rD=4\r", "D:added"},
      {"a lone carriage return in a line-feed file", "A=1\rB=2\nC=3\n", {{"B", "9"}}, "A=1\rB=9\nC=3\n", "B:changed"},
      {"multi-line value over carriage returns",
       "A=\"x\ry\" # c\rB=1\r",
       {{"A", "v"}, {"B", "1"}},
       "A=v # c\rB=1\r",
       "A:changed B:unchanged"},
      {"a final lone carriage return in a line-feed file", "A=1\nB=2\r", {{"C", "3"}}, "A=1\nB=2\r\nC=3\n", "C:added"},
      {"a key named export", "export=1\nexport A=2\n", {{"export", "9"}}, "export=9\nexport A=2\n", "export:changed"},
      {"prefix of another key", "AB=1\n", {{"A", "2"}}, "AB=1\nA=2\n", "A:added"},
      {"commented out assignment", "# A=1\n", {{"A", "2"}}, "# A=1\nA=2\n", "A:added"},
      {"empty value both ways", "A=\nB=1\n", {{"A", ""}, {"B", ""}}, "A=\nB=\n", "A:unchanged B:changed"},
      {"results follow the pairs",
       "A=1\n",
       {{"Z", "1"}, {"A", "1"}, {"M", "2"}},
       "A=1\nZ=1\nM=2\n",
       "Z:added A:unchanged M:added"},
      {"non-assignment lines untouched",
       "garbage line\n\n  # c\n=x\n1A=2\nA=1\n",
       {{"A", "2"}},
       "garbage line\n\n  # c\n=x\n1A=2\nA=2\n",
       "A:changed"},
  };
  for (const Case& c : cases) {
    std::vector<KeyResult> results;
    EXPECT_EQ(Set(c.before, c.pairs, &results), c.after) << c.name;
    EXPECT_EQ(outcomes(results), c.results) << c.name;
  }
}

class EnvFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    hadTz_ = tz != nullptr;
    oldTz_ = tz ? tz : "";
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
  void TearDown() override {
    if (hadTz_)
      ::setenv("TZ", oldTz_.c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }
  // 2026-03-07 12:34:56 UTC.
  TimePoint t_ = FromUnixSeconds(1772886896);

 private:
  bool hadTz_ = false;
  std::string oldTz_;
};

TEST_F(EnvFileTest, BackupNamesAreExclusiveAndKeepTheMode) {
  TempDir d;
  std::string env = d / ".env";
  EXPECT_EQ(BackupName(env, t_, 1), d / ".env.qiv-bak-20260307T123456");
  EXPECT_EQ(BackupName(env, t_, 3), d / ".env.qiv-bak-20260307T123456-3");

  mode_t oldMask = ::umask(077);
  ASSERT_FALSE(BackupEnv(env, t_, "OLD=1\n", 0640));
  ::umask(oldMask);
  EXPECT_EQ(ReadFile(BackupName(env, t_, 1)), "OLD=1\n");
  EXPECT_EQ(ModeOf(BackupName(env, t_, 1)), 0640u);

  WriteFile(BackupName(env, t_, 2), "taken");
  ASSERT_FALSE(BackupEnv(env, t_, "OLD=2\n", 0600));
  EXPECT_EQ(ReadFile(BackupName(env, t_, 3)), "OLD=2\n");
  EXPECT_EQ(ReadFile(BackupName(env, t_, 2)), "taken");
  EXPECT_EQ(ModeOf(BackupName(env, t_, 3)), 0600u);

  for (int n = 4; n <= 9; n++) WriteFile(BackupName(env, t_, n), "taken");
  EXPECT_EQ(BackupEnv(env, t_, "OLD=3\n", 0600).message(),
            d / ".env.qiv-bak-20260307T123456 through -9 already exist; nothing was changed");
}

TEST_F(EnvFileTest, ABackupNameHeldByALinkIsPassedOver) {
  TempDir d;
  std::string env = d / ".env";
  ASSERT_EQ(::symlink((d / "elsewhere").c_str(), BackupName(env, t_, 1).c_str()), 0);
  ASSERT_FALSE(BackupEnv(env, t_, "S=1\n", 0600));
  EXPECT_FALSE(Exists(d / "elsewhere"));
  EXPECT_EQ(ReadFile(BackupName(env, t_, 2)), "S=1\n");
}

std::vector<std::string> names(const std::string& dir) { return *ListDir(dir); }

TEST_F(EnvFileTest, ConcurrentRunsEachLandTheirKey) {
  // Writers of one file take turns, so no run rewrites what it read before
  // another run's key landed.
  TempDir d;
  std::string env = d / ".env";
  WriteFile(env, "A=1\n", 0600);
  std::vector<std::thread> runs;
  std::vector<Error> errs(8);
  for (int i = 0; i < 8; i++)
    runs.emplace_back([&, i] {
      auto r = SetFile(env, ".env", t_, {{"K" + std::to_string(i), "v"}});
      errs[i] = r.ok() ? Error() : r.error();
    });
  for (auto& r : runs) r.join();
  for (const Error& e : errs) EXPECT_FALSE(e) << e.message();
  std::string text = ReadFile(env);
  for (int i = 0; i < 8; i++) EXPECT_NE(text.find("K" + std::to_string(i) + "=v\n"), std::string::npos) << text;
  EXPECT_EQ(names(d.path()), std::vector<std::string>{".env"});
}

TEST_F(EnvFileTest, AReadOnlyFileIsRefusedAndAForeignOwnerKept) {
  TempDir d;
  std::string env = d / ".env";
  WriteFile(env, "A=1\n", 0400);
  auto ro = SetFile(env, ".env", t_, {{"A", "2"}});
  ASSERT_FALSE(ro.ok());
  EXPECT_EQ(ro.error().message(), ".env is read-only; set leaves it as it is");
  EXPECT_EQ(ReadFile(env), "A=1\n");
  EXPECT_EQ(names(d.path()), std::vector<std::string>{".env"});

  // Under sudo, the file and its backup stay the user's.
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file away";
  ASSERT_EQ(::chmod(env.c_str(), 0600), 0);
  ASSERT_EQ(::chown(env.c_str(), 4321, 4322), 0);
  auto r = SetFile(env, ".env", t_, {{"A", "2"}});
  ASSERT_TRUE(r.ok()) << r.error().message();
  for (const std::string& p : {env, BackupName(env, t_, 1)}) {
    struct stat st;
    ASSERT_EQ(::stat(p.c_str(), &st), 0) << p;
    EXPECT_EQ(st.st_uid, 4321u) << p;
    EXPECT_EQ(st.st_gid, 4322u) << p;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << p;
  }
}

TEST_F(EnvFileTest, AWriteCutShortChangesNothingAndLeavesNothing) {
  // The file-size limit stops the backup half way, for root as well.
  TempDir d;
  std::string env = d / ".env";
  std::string old = "A=1\n" + std::string(4000, '#') + "\n";
  WriteFile(env, old, 0600);
  Result<SetReport> r = Error("not run");
  qiv::testing::WithFileSizeLimit(1024, [&] { r = SetFile(env, ".env", t_, {{"A", "2"}}); });
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message().find("could not write the backup"), std::string::npos) << r.error().message();
  EXPECT_NE(r.error().message().find("file too large"), std::string::npos) << r.error().message();
  EXPECT_EQ(ReadFile(env), old);
  EXPECT_EQ(names(d.path()), std::vector<std::string>{".env"});
}

TEST_F(EnvFileTest, SetFileBacksUpThenReplacesAtomically) {
  TempDir d;
  std::string env = d / ".env.local";
  WriteFile(env, "A=old # c\nB=2\n", 0600);
  struct stat before;
  ASSERT_EQ(::stat(env.c_str(), &before), 0);

  auto r = SetFile(env, ".env.local", t_, {{"A", "new"}, {"C", "3"}});
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(outcomes(r->results), "A:changed C:added");
  EXPECT_TRUE(r->anyExisted);
  EXPECT_EQ(ReadFile(env), "A=new # c\nB=2\nC=3\n");
  EXPECT_EQ(ModeOf(env), 0600u);
  struct stat after;
  ASSERT_EQ(::stat(env.c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino);  // a new file renamed into place, not a rewrite in place
  EXPECT_EQ(ReadFile(BackupName(env, t_, 1)), "A=old # c\nB=2\n");
  EXPECT_EQ(ModeOf(BackupName(env, t_, 1)), 0600u);
  EXPECT_EQ(names(d.path()), (std::vector<std::string>{".env.local", ".env.local.qiv-bak-20260307T123456"}));
}

// A right guess must look like a wrong one: an existing key is written and
// backed up whether or not its value differed; additions need no backup.
TEST_F(EnvFileTest, AnEqualValueIsWrittenAndBackedUpLikeAnyOther) {
  TempDir d;
  std::string env = d / ".env";
  WriteFile(env, "A=1\n", 0640);
  struct stat before;
  ASSERT_EQ(::stat(env.c_str(), &before), 0);
  auto same = SetFile(env, ".env", t_, {{"A", "1"}});
  ASSERT_TRUE(same.ok()) << same.error().message();
  EXPECT_EQ(outcomes(same->results), "A:unchanged");
  EXPECT_TRUE(same->anyExisted);
  struct stat after;
  ASSERT_EQ(::stat(env.c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino);
  EXPECT_EQ(ReadFile(env), "A=1\n");
  EXPECT_EQ(ModeOf(env), 0640u);
  EXPECT_EQ(names(d.path()), (std::vector<std::string>{".env", ".env.qiv-bak-20260307T123456"}));

  auto wrong = SetFile(env, ".env", t_, {{"A", "2"}});
  ASSERT_TRUE(wrong.ok());
  EXPECT_EQ(names(d.path()),
            (std::vector<std::string>{".env", ".env.qiv-bak-20260307T123456", ".env.qiv-bak-20260307T123456-2"}));

  TempDir e;
  std::string fresh = e / ".env";
  WriteFile(fresh, "A=1\n", 0640);
  auto added = SetFile(fresh, ".env", t_, {{"B", "2"}});
  ASSERT_TRUE(added.ok());
  EXPECT_FALSE(added->anyExisted);
  EXPECT_EQ(ReadFile(fresh), "A=1\nB=2\n");
  EXPECT_EQ(ModeOf(fresh), 0640u);
  EXPECT_EQ(names(e.path()), (std::vector<std::string>{".env"}));
}

TEST_F(EnvFileTest, RefusalsComeBeforeAnyWrite) {
  TempDir d;
  WriteFile(d / "target", "A=1\n");
  ASSERT_EQ(::symlink("target", (d / ".env").c_str()), 0);
  ASSERT_FALSE(MkdirAll(d / ".env.dir", 0755));
  ASSERT_EQ(::mkfifo((d / ".env.fifo").c_str(), 0600), 0);

  struct Case {
    std::string path, shown, err;
  };
  const Case cases[] = {
      {d / ".env.missing", "sub/.env.missing",
       "sub/.env.missing does not exist; set changes a file that is already there"},
      {d / ".env", ".env", ".env is a symlink; set writes only a regular file"},
      {d / ".env.dir", ".env.dir", ".env.dir is not a regular file"},
      {d / ".env.fifo", ".env.fifo", ".env.fifo is not a regular file"},
      {d / "target/.env", "target/.env", "lstat " + d / "target/.env" + ": not a directory"},
  };
  for (const Case& c : cases) {
    auto r = SetFile(c.path, c.shown, t_, {{"A", "2"}});
    ASSERT_FALSE(r.ok()) << c.shown;
    EXPECT_EQ(r.error().message(), c.err);
  }
  EXPECT_EQ(ReadFile(d / "target"), "A=1\n");
  EXPECT_EQ(names(d.path()), (std::vector<std::string>{".env", ".env.dir", ".env.fifo", "target"}));

  // Every backup name taken: the file stays as it was.
  WriteFile(d / ".env.x", "A=1\n");
  for (int n = 1; n <= 9; n++) WriteFile(BackupName(d / ".env.x", t_, n), "");
  auto full = SetFile(d / ".env.x", ".env.x", t_, {{"A", "2"}});
  ASSERT_FALSE(full.ok());
  EXPECT_EQ(ReadFile(d / ".env.x"), "A=1\n");
}

TEST_F(EnvFileTest, ALineAnOpenQuoteWouldSwallowIsRefused) {
  TempDir d;
  struct Case {
    std::string before;
    std::vector<Pair> pairs;
  };
  const Case cases[] = {
      {"X=\"abc\n", {{"A", "\"q\""}}},         // appended after the open quote
      {"X=\"abc\nA=1\n", {{"A", "'\"q\"'"}}},  // rewritten below it
  };
  for (const Case& c : cases) {
    WriteFile(d / ".env", c.before, 0600);
    auto r = SetFile(d / ".env", ".env", t_, c.pairs);
    ASSERT_FALSE(r.ok()) << c.before;
    EXPECT_EQ(r.error().message(),
              ".env holds a quote that never closes, so A would be read as part of that value; close the quote first "
              "— nothing was changed");
    EXPECT_EQ(ReadFile(d / ".env"), c.before);
    EXPECT_EQ(names(d.path()), (std::vector<std::string>{".env"}));
  }
  // The same values are fine once nothing is left open.
  WriteFile(d / ".env", "X=\"abc\"\n", 0600);
  ASSERT_TRUE(SetFile(d / ".env", ".env", t_, {{"A", "\"q\""}}).ok());
  EXPECT_EQ(ReadFile(d / ".env"), "X=\"abc\"\nA=\"q\"\n");
}

TEST_F(EnvFileTest, ReadSameFileNoticesASwap) {
  TempDir d;
  WriteFile(d / ".env", "A=1\n");
  WriteFile(d / "other", "B=1\n");
  struct stat st;
  ASSERT_EQ(::lstat((d / "other").c_str(), &st), 0);
  EXPECT_EQ(ReadSameFile(d / ".env", st).error().message(), ".env changed while it was being read; run it again");
  ASSERT_EQ(::lstat((d / ".env").c_str(), &st), 0);
  EXPECT_EQ(*ReadSameFile(d / ".env", st), "A=1\n");
  ASSERT_EQ(::unlink((d / ".env").c_str()), 0);
  ASSERT_EQ(::symlink("other", (d / ".env").c_str()), 0);
  EXPECT_EQ(ReadSameFile(d / ".env", st).error().message(), ".env changed while it was being read; run it again");
}

TEST_F(EnvFileTest, AFailedReplaceLeavesTheFileAndNoTemporary) {
  TempDir d;
  WriteFile(d / ".env", "A=1\n");
  // Renaming a file over a folder fails after the temporary was written.
  ASSERT_FALSE(MkdirAll(d / "dir.env/.env", 0755));
  Error e = ReplaceFile(d / "dir.env/.env", "A=2\n", 0600);
  ASSERT_TRUE(e);
  EXPECT_EQ(names(d / "dir.env"), (std::vector<std::string>{".env"}));
  ASSERT_FALSE(ReplaceFile(d / ".env", "A=2\n", 0604));
  EXPECT_EQ(ReadFile(d / ".env"), "A=2\n");
  EXPECT_EQ(ModeOf(d / ".env"), 0604u);
  EXPECT_EQ(names(d.path()), (std::vector<std::string>{".env", "dir.env"}));
}

}  // namespace
}  // namespace qiv::project
