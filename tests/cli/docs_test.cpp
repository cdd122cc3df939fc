// `qiv docs record` through the built binary, in temporary git repositories.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/files.h"
#include "base/strfmt.h"
#include "base/timefmt.h"
#include "cli/usage.h"
#include "support/testing.h"

namespace qiv {
namespace {

using qiv::testing::Output;
using qiv::testing::QivCall;
using qiv::testing::TempDir;
using qiv::testing::WriteFile;
using ::testing::MatchesRegex;

// Runs qiv docs with the working directory set to dir, since record paths depend on where the
// command runs.
Output docs(const std::string& dir, std::vector<std::string> args) {
  QivCall c;
  c.args = {"docs"};
  c.args.insert(c.args.end(), args.begin(), args.end());
  c.dir = dir;
  return RunQiv(c);
}

// The path a record gets today, with its four random digits as a pattern.
std::string recordPattern(const std::string& prefix, const std::string& slug) {
  // The date is today's local date. The pattern ends in a newline and MatchesRegex must match the
  // whole string, so stdout must be exactly one line.
  return prefix + FormatLocal(Now(), "%Y-%m-%d") + "-" + slug + "-[0-9a-f]{4}\\.md\n";
}

// Builds t/ws/app with only an empty .git folder, and these tests rely on that folder alone to
// mark app as the repository root. src/deep gives a nested folder to run from.
class DocsCli : public ::testing::Test {
 protected:
  void SetUp() override {
    repo = t / "ws/app";
    ASSERT_FALSE(MkdirAll(repo + "/.git", 0755));
    ASSERT_FALSE(MkdirAll(repo + "/src/deep", 0755));
  }
  TempDir t;
  std::string repo;
};

TEST_F(DocsCli, PrintsAFreshRecordPathAndCreatesNothing) {
  Output o = docs(repo, {"record", "fix-login"});
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_THAT(o.out, MatchesRegex(recordPattern("docs/decisions/", "fix-login")));
  EXPECT_EQ(o.err, "");
  // record only prints a path: it does not create the docs folder.
  EXPECT_FALSE(Exists(repo + "/docs"));

  // From a subfolder without -C the path is still relative to the root.
  Output deep = docs(repo + "/src/deep", {"record", "tls13"});
  EXPECT_EQ(deep.code, 0) << deep.err;
  EXPECT_THAT(deep.out, MatchesRegex(recordPattern("docs/decisions/", "tls13")));
}

// An existing docs/adr is used while docs/decisions is absent. Once both exist, docs/decisions is
// chosen, and a file by that name is an error with exit 1.
TEST_F(DocsCli, TheRecordFolderIsTheOneTheRepositoryAdopted) {
  ASSERT_FALSE(MkdirAll(repo + "/docs/adr", 0755));
  EXPECT_THAT(docs(repo, {"record", "a"}).out, MatchesRegex(recordPattern("docs/adr/", "a")));
  ASSERT_FALSE(MkdirAll(repo + "/docs/decisions", 0755));
  EXPECT_THAT(docs(repo, {"record", "a"}).out, MatchesRegex(recordPattern("docs/decisions/", "a")));

  ASSERT_FALSE(RemoveIfExists(repo + "/docs/decisions"));
  WriteFile(repo + "/docs/decisions", "not a folder\n");
  Output o = docs(repo, {"record", "a"});
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "qiv docs: docs/decisions is a file, not a directory of records\n");
}

TEST_F(DocsCli, WithDashCThePathResolvesFromWhereTheCommandRan) {
  // -C .. resolves to src, whose root is app, but the path is printed relative to src/deep, where
  // the command ran, hence ../../docs/decisions.
  Output up = docs(repo + "/src/deep", {"-C", "..", "record", "fix-login"});
  EXPECT_EQ(up.code, 0) << up.err;
  EXPECT_THAT(up.out, MatchesRegex(recordPattern("\\.\\./\\.\\./docs/decisions/", "fix-login")));

  // From ws, -C app/src still finds the root app, and the path is printed relative to ws.
  Output across = docs(t / "ws", {"-C", "app/src", "record", "x"});
  EXPECT_EQ(across.code, 0) << across.err;
  EXPECT_THAT(across.out, MatchesRegex(recordPattern("app/docs/decisions/", "x")));

  // An absolute -C gives the same output as a relative one.
  Output abs = docs(t / "ws", {"-C", repo, "record", "x"});
  EXPECT_THAT(abs.out, MatchesRegex(recordPattern("app/docs/decisions/", "x")));
}

TEST_F(DocsCli, OutsideARepositoryTheClonesOneLevelDownAreNamed) {
  // If the temporary folder already lies inside a repository, the not-inside-a-repository message
  // can't appear, so the test is skipped.
  if (docs(t.path(), {"record", "x"}).code == 0) GTEST_SKIP() << "the temp folder is inside a git repository";
  ASSERT_FALSE(MkdirAll(t / "ws/lib/.git", 0755));
  ASSERT_FALSE(MkdirAll(t / "ws/notes", 0755));
  // ws holds app and lib, each with .git, plus notes without one. Only the two repositories are
  // named, as app, lib.
  Output o = docs(t / "ws", {"record", "x"});
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err,
            "qiv docs: " + t / "ws" +
                " is not inside a git repository; the repositories below it are app, lib — pick one with -C <dir>\n");

  // A folder with no repository one level down gets a different message.
  Output none = docs(t / "ws/notes", {"record", "x"});
  EXPECT_EQ(none.code, 1);
  EXPECT_EQ(none.err, "qiv docs: " + t / "ws/notes" +
                          " is not inside a git repository, and no repository sits one level below it\n");

  // Reaching ws through -C gives the same message, so it names the resolved folder rather than the
  // -C argument.
  Output viaC = docs(t.path(), {"-C", "ws", "record", "x"});
  EXPECT_EQ(viaC.code, 1);
  EXPECT_EQ(viaC.err, o.err);
}

TEST_F(DocsCli, MalformedCallsPrintTheUsage) {
  struct Case {
    std::vector<std::string> args;
    std::string msg;
  };
  // A slug must be lower-case words of a-z and 0-9 joined by single hyphens. A doubled hyphen, a
  // capital, a leading hyphen or an underscore each fail with exit 2 and the usage text.
  const Case cases[] = {
      {{}, "names a subcommand: record"},
      {{"list"}, "no such subcommand \"list\"; names one of: record"},
      {{"record"}, "record takes exactly one argument, the slug"},
      {{"record", "a", "b"}, "record takes exactly one argument, the slug"},
      {{"record", "fix--login"}, "slug \"fix--login\" is not lower-case words joined by single hyphens (a-z, 0-9)"},
      {{"record", "Fix-login"}, "slug \"Fix-login\" is not lower-case words joined by single hyphens (a-z, 0-9)"},
      {{"record", "-fix"}, "slug \"-fix\" is not lower-case words joined by single hyphens (a-z, 0-9)"},
      {{"record", "fix_login"}, "slug \"fix_login\" is not lower-case words joined by single hyphens (a-z, 0-9)"},
      {{"-C"}, "-C takes a directory"},
      {{"-C", "."}, "names a subcommand: record"},
  };
  for (const Case& c : cases) {
    Output o = docs(repo, c.args);
    EXPECT_EQ(o.code, 2) << c.msg;
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "qiv docs: " + c.msg + "\n\n" + std::string(cli::kDocsUsage));
  }
}

TEST_F(DocsCli, ADashCThatIsNoFolderFails) {
  WriteFile(repo + "/file", "");
  // A -C that names a file exits 1 without the usage text.
  Output file = docs(repo, {"-C", "file", "record", "x"});
  EXPECT_EQ(file.code, 1);
  EXPECT_EQ(file.err, "qiv docs: -C file is not a directory\n");

  Output gone = docs(repo, {"-C", "gone", "record", "x"});
  EXPECT_EQ(gone.code, 1);
  // A -C that does not exist reports the stat failure with the full joined path.
  EXPECT_EQ(gone.err, "qiv docs: stat " + repo + "/gone: no such file or directory\n");
}

}  // namespace
}  // namespace qiv
