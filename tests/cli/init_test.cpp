// `qiv init` through the built binary, in temporary git repositories.
#include <gtest/gtest.h>

#include "base/files.h"
#include "cli/usage.h"
#include "support/testing.h"

namespace qiv {
namespace {

using qiv::testing::ModeOf;
using qiv::testing::Output;
using qiv::testing::QivCall;
using qiv::testing::ReadFile;
using qiv::testing::TempDir;
using qiv::testing::WriteFile;

// The order matters because report() pairs actions[i] with kPaths[i], so every outcome vector
// follows it. The entries under scripts/ are the ones expected to be executable (0755).
const char* const kPaths[] = {".github/workflows/verify.yml",
                              "AGENTS.md",
                              "CONTEXT.md",
                              "docs/architecture.md",
                              "scripts/check-new-deps.py",
                              "scripts/verify-full.sh",
                              "scripts/verify-quick.sh"};
// This is expected after the report on runs that create files; runs where everything is kept end
// without it.
const std::string kNext =
    "Next: fill in CONTEXT.md and docs/architecture.md, make scripts/verify-quick.sh pass, and commit.\n";

// Runs `qiv init` from dir with any extra arguments appended after "init", and returns the exit
// code with stdout and stderr.
Output init(const std::string& dir, std::vector<std::string> args = {}) {
  QivCall c;
  c.args = {"init"};
  c.args.insert(c.args.end(), args.begin(), args.end());
  c.dir = dir;
  return RunQiv(c);
}

// The printed report: "in <root>", then each template and .gitignore.
std::string report(const std::string& root, const std::vector<std::string>& actions, const std::string& gitignore) {
  std::string s = "in " + root + "\n";
  // Pads each action to ten columns so the paths line up: "created" gets three spaces and "kept"
  // gets six. Looping over actions rather than kPaths lets a run that failed part way report only
  // its first entries.
  for (size_t i = 0; i < actions.size(); i++)
    s += "  " + actions[i] + std::string(10 - actions[i].size(), ' ') + kPaths[i] + "\n";
  // The .gitignore line comes preformatted because an "appended" line carries a trailing list. It
  // is empty when the run stopped before reaching .gitignore.
  return s + gitignore;
}

class InitCli : public ::testing::Test {
 protected:
  void SetUp() override {
    // The .git folder marks repo as a repository root, and src/deep lets tests start from below
    // that root.
    repo = t / "repo";
    ASSERT_FALSE(MkdirAll(repo + "/.git", 0755));
    ASSERT_FALSE(MkdirAll(repo + "/src/deep", 0755));
  }
  TempDir t;
  std::string repo;
  // Each vector holds one outcome per entry of kPaths, seven in all.
  const std::vector<std::string> allCreated = std::vector<std::string>(7, "created");
  const std::vector<std::string> allKept = std::vector<std::string>(7, "kept");
};

TEST_F(InitCli, WritesTheScaffoldOnceAndThenKeepsIt) {
  // Starting two levels down checks that the root is found by walking up, and that files land
  // there rather than in the starting folder.
  Output first = init(repo + "/src/deep");
  EXPECT_EQ(first.code, 0) << first.err;
  EXPECT_EQ(first.out, report(repo, allCreated, "  created   .gitignore\n") + kNext);
  EXPECT_EQ(first.err, "");
  for (const char* p : kPaths) {
    std::string path = repo + "/" + p;
    // rfind(prefix, 0) == 0 is a starts-with test.
    EXPECT_EQ(ModeOf(path), std::string(p).rfind("scripts/", 0) == 0 ? 0755u : 0644u) << p;
  }
  EXPECT_EQ(ReadFile(repo + "/.gitignore"), "/.ai/\n*.qiv-bak-*\n");
  EXPECT_FALSE(Exists(repo + "/CLAUDE.md"));
  EXPECT_FALSE(Exists(repo + "/src/deep/AGENTS.md"));

  std::string agents = ReadFile(repo + "/AGENTS.md");
  Output second = init(repo);
  EXPECT_EQ(second.code, 0);
  EXPECT_EQ(second.out, report(repo, allKept, "  kept      .gitignore\n"));
  EXPECT_EQ(ReadFile(repo + "/AGENTS.md"), agents);
  EXPECT_EQ(ReadFile(repo + "/.gitignore"), "/.ai/\n*.qiv-bak-*\n");
}

TEST_F(InitCli, ExistingFilesAreKeptWhileTheMissingOnesAreCreated) {
  WriteFile(repo + "/AGENTS.md", "# house rules\n", 0600);
  WriteFile(repo + "/.gitignore", "build/\r\n.ai/state", 0644);
  // -C resolves against the working directory t, so "repo/src" reaches the same repository from
  // outside it.
  Output o = init(t.path(), {"-C", "repo/src"});
  EXPECT_EQ(o.code, 0) << o.err;
  std::vector<std::string> actions = allCreated;
  actions[1] = "kept";
  EXPECT_EQ(o.out, report(repo, actions, "  appended  .gitignore  (/.ai/, *.qiv-bak-*)\n") + kNext);
  EXPECT_EQ(ReadFile(repo + "/AGENTS.md"), "# house rules\n");
  EXPECT_EQ(ModeOf(repo + "/AGENTS.md"), 0600u);
  // The appended lines take the file's CRLF endings, and the unterminated last line is closed
  // first. ".ai/state" does not count as the "/.ai/" entry.
  EXPECT_EQ(ReadFile(repo + "/.gitignore"), "build/\r\n.ai/state\r\n/.ai/\r\n*.qiv-bak-*\r\n");

  Output again = init(repo);
  EXPECT_EQ(again.out, report(repo, allKept, "  kept      .gitignore\n"));
  EXPECT_EQ(ReadFile(repo + "/.gitignore"), "build/\r\n.ai/state\r\n/.ai/\r\n*.qiv-bak-*\r\n");
}

TEST_F(InitCli, AFailurePrintsTheOutcomesReachedThenTheError) {
  // A regular file named scripts blocks the fifth template. The four before it are created and
  // reported, and neither the rest nor .gitignore is reached.
  WriteFile(repo + "/scripts", "in the way\n");
  Output o = init(repo);
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.out, report(repo, {"created", "created", "created", "created"}, ""));
  EXPECT_EQ(o.err, "qiv init: create scripts/check-new-deps.py: mkdir " + repo + "/scripts: not a directory\n");
  EXPECT_FALSE(Exists(repo + "/.gitignore"));
}

TEST_F(InitCli, RefusesOutsideARepositoryAndOnBadArguments) {
  ASSERT_FALSE(MkdirAll(t / "plain", 0755));
  Output outside = init(t / "plain");
  // When the temp folder itself lies inside a git repository, the outside case cannot be produced
  // here.
  if (outside.code == 0) GTEST_SKIP() << "the temp folder is inside a git repository";
  EXPECT_EQ(outside.code, 1);
  EXPECT_EQ(outside.out, "");
  EXPECT_EQ(outside.err, "qiv init: " + t / "plain" +
                             " is not inside a git repository, and no repository sits one level below it\n");
  EXPECT_EQ(*ListDir(t / "plain"), std::vector<std::string>{});

  // Each is a usage error with exit code 2: a stray positional argument, -C without a value, an
  // extra argument after -C, and the unsupported --dir spelling.
  for (std::vector<std::string> args : {std::vector<std::string>{"x"}, {"-C"}, {"-C", ".", "x"}, {"--dir", "."}}) {
    Output o = init(repo, args);
    EXPECT_EQ(o.code, 2);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "qiv init: takes no argument but -C <dir>\n\n" + std::string(cli::kInitUsage));
  }
  WriteFile(repo + "/file", "");
  Output file = init(repo, {"-C", "file"});
  EXPECT_EQ(file.code, 1);
  EXPECT_EQ(file.err, "qiv init: -C file is not a directory\n");
  Output gone = init(repo, {"-C", "gone"});
  EXPECT_EQ(gone.code, 1);
  EXPECT_EQ(gone.err, "qiv init: stat " + repo + "/gone: no such file or directory\n");
  // None of the rejected calls wrote the scaffold.
  EXPECT_FALSE(Exists(repo + "/AGENTS.md"));
}

}  // namespace
}  // namespace qiv
