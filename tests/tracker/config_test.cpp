/*
 * Tests for reading the tracker setting: ParseLine turns one "Tracker:" line into a Config or a
 * worded error, TrackerLines picks such lines out of a markdown file, Load combines the two on the
 * local file at a repository root, and FindRoot locates that root. Accepted and refused forms are
 * table-driven, each case checked against the exact message a user would see. Load's tests build
 * the files in a temporary folder and show which errors count as "not enabled" and which are hard
 * failures. The FindRoot tests depend on the temporary folder lying outside any git repository.
 */
#include "tracker/config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/files.h"
#include "support/testing.h"

namespace qiv::tracker {
namespace {

using qiv::testing::TempDir;
using qiv::testing::WriteFile;

// ParseLine only quotes this path in its messages; the accepted cases succeed although nothing
// exists there.
const char* kPath = "/r/CLAUDE.local.md";

// Each case gives the expected Kind, Owner, Number and Repo: a project line leaves Repo empty and
// an issues line leaves Number at 0. A bullet may be - or *, blanks may be tabs or runs of spaces,
// repo names may hold dots, underscores and hyphens or start with a dot, and a project number may
// reach INT64_MAX, 9223372036854775807.
TEST(ParseLine, AcceptedForms) {
  struct Case {
    std::string line;
    Kind kind;
    std::string owner;
    int64_t number;
    std::string repo;
  } cases[] = {
      {"Tracker: github-issues acme/widgets", Kind::kIssues, "acme", 0, "widgets"},
      {"- Tracker: github-issues acme/widgets", Kind::kIssues, "acme", 0, "widgets"},
      {"* Tracker: github-project acme/7", Kind::kProject, "acme", 7, ""},
      {"Tracker:\tgithub-project   a-1b/123456789", Kind::kProject, "a-1b", 123456789, ""},
      {"Tracker: github-issues A/my.repo_name-2", Kind::kIssues, "A", 0, "my.repo_name-2"},
      {"Tracker: github-issues acme/.github", Kind::kIssues, "acme", 0, ".github"},
      {"Tracker: github-project acme/9223372036854775807", Kind::kProject, "acme", INT64_MAX, ""},
  };
  for (const auto& c : cases) {
    auto cfg = ParseLine(c.line, kPath);
    // ASSERT rather than EXPECT, so a failed parse stops before the dereferences below touch a
    // result that holds only an error.
    ASSERT_TRUE(cfg.ok()) << c.line << ": " << cfg.error().message();
    EXPECT_EQ(cfg->Kind, c.kind) << c.line;
    EXPECT_EQ(cfg->Owner, c.owner) << c.line;
    EXPECT_EQ(cfg->Number, c.number) << c.line;
    EXPECT_EQ(cfg->Repo, c.repo) << c.line;
  }
}

// A project number must be plain decimal of at least 1, with no leading zero, sign or suffix, and
// must fit int64, so 9223372036854775808 is refused. An owner may not begin or end with a hyphen
// or hold an underscore. A repo may not be "." or "..", hold a slash or "*", or be followed by
// more words.
TEST(ParseLine, RefusedForms) {
  // A malformed line's message ends with the template for the kind written on it, so a bad issues
  // line is never told about the project form.
  const std::string issuesFix = R"(; write "Tracker: github-issues <owner>/<repo>")";
  const std::string projectFix = R"(; write "Tracker: github-project <owner>/<number>")";
  struct Case {
    std::string line, want;
  } cases[] = {
      {"Tracker: github-project acme/07",
       R"("Tracker: github-project acme/07" in /r/CLAUDE.local.md is malformed)" + projectFix},
      {"Tracker: github-project acme/0",
       R"("Tracker: github-project acme/0" in /r/CLAUDE.local.md is malformed)" + projectFix},
      {"Tracker: github-project acme/+7",
       R"("Tracker: github-project acme/+7" in /r/CLAUDE.local.md is malformed)" + projectFix},
      {"Tracker: github-project acme/-7",
       R"("Tracker: github-project acme/-7" in /r/CLAUDE.local.md is malformed)" + projectFix},
      {"Tracker: github-project acme/7x",
       R"("Tracker: github-project acme/7x" in /r/CLAUDE.local.md is malformed)" + projectFix},
      {"Tracker: github-project acme/9223372036854775808",
       R"("Tracker: github-project acme/9223372036854775808" in /r/CLAUDE.local.md is malformed)" + projectFix},
      {"Tracker: github-project acme",
       R"("Tracker: github-project acme" in /r/CLAUDE.local.md is malformed)" + projectFix},
      {"Tracker: github-project", R"("Tracker: github-project" in /r/CLAUDE.local.md is malformed)" + projectFix},
      {"Tracker: github-issues acme/..",
       R"("Tracker: github-issues acme/.." in /r/CLAUDE.local.md is malformed)" + issuesFix},
      {"Tracker: github-issues acme/.",
       R"("Tracker: github-issues acme/." in /r/CLAUDE.local.md is malformed)" + issuesFix},
      {"Tracker: github-issues acme/a/b",
       R"("Tracker: github-issues acme/a/b" in /r/CLAUDE.local.md is malformed)" + issuesFix},
      {"Tracker: github-issues acme/",
       R"("Tracker: github-issues acme/" in /r/CLAUDE.local.md is malformed)" + issuesFix},
      {"Tracker: github-issues /widgets",
       R"("Tracker: github-issues /widgets" in /r/CLAUDE.local.md is malformed)" + issuesFix},
      {"Tracker: github-issues -acme/widgets",
       R"("Tracker: github-issues -acme/widgets" in /r/CLAUDE.local.md is malformed)" + issuesFix},
      {"Tracker: github-issues acme-/widgets",
       R"("Tracker: github-issues acme-/widgets" in /r/CLAUDE.local.md is malformed)" + issuesFix},
      {"Tracker: github-issues ac_me/widgets",
       R"("Tracker: github-issues ac_me/widgets" in /r/CLAUDE.local.md is malformed)" + issuesFix},
      {"Tracker: github-issues acme/wid*gets",
       R"("Tracker: github-issues acme/wid*gets" in /r/CLAUDE.local.md is malformed)" + issuesFix},
      {"Tracker: github-issues acme/widgets extra",
       R"("Tracker: github-issues acme/widgets extra" in /r/CLAUDE.local.md is malformed)" + issuesFix},
      {"Tracker:",
       R"("Tracker:" in /r/CLAUDE.local.md names no tracker; write "Tracker: github-project <owner>/<number>" or "Tracker: github-issues <owner>/<repo>")"},
      {"Tracker: jira ACME",
       R"("Tracker: jira ACME" in /r/CLAUDE.local.md: tracker kind "jira" is not supported; the supported kinds are github-project and github-issues)"},
      {"Tracker: GitHub-Issues acme/w",
       R"("Tracker: GitHub-Issues acme/w" in /r/CLAUDE.local.md: tracker kind "GitHub-Issues" is not supported; the supported kinds are github-project and github-issues)"},
  };
  // No case here is ErrNotEnabled: a line that is present but wrong is a hard error, unlike having
  // no line at all, which the Load tests show.
  for (const auto& c : cases) {
    auto cfg = ParseLine(c.line, kPath);
    ASSERT_FALSE(cfg.ok()) << c.line;
    EXPECT_EQ(cfg.error().message(), c.want);
    EXPECT_FALSE(Is(cfg.error(), ErrNotEnabled()));
  }
}

// A line counts when, after indentation and an optional - or * bullet followed by a blank or tab,
// it starts with the case-sensitive word "Tracker:". Returned lines lose their indentation,
// trailing blanks and CR, so "  - Tracker: github-issues acme/widgets  \r\n" comes back as "-
// Tracker: github-issues acme/widgets". The content after the word is not checked here.
TEST(TrackerLines, FindsBulletedLinesAndHandlesCRLF) {
  TempDir t;
  WriteFile(t / "f.md",
            "# Notes\r\n"
            "  - Tracker: github-issues acme/widgets  \r\n"
            "tracker: github-issues lower/case\r\n"     // the word is case-sensitive
            "-Tracker: github-issues no/space\r\n"      // a bullet needs a blank after it
            "+ Tracker: github-issues plus/bullet\r\n"  // only - and * are bullets
            "See Tracker: github-issues mid/line\r\n"
            "*\tTracker: github-project acme/7");
  auto lines = TrackerLines(t / "f.md");
  ASSERT_TRUE(lines.ok()) << lines.error().message();
  EXPECT_EQ(*lines,
            (std::vector<std::string>{"- Tracker: github-issues acme/widgets", "*\tTracker: github-project acme/7"}));

  // A missing file is not an error and yields no lines; Load later reports that case as not
  // enabled.
  auto missing = TrackerLines(t / "absent.md");
  ASSERT_TRUE(missing.ok());
  EXPECT_TRUE(missing->empty());

  ::mkdir((t / "dir.md").c_str(), 0755);
  // A directory in the file's place fails, and the message names the path both as the thing read
  // and as the cause.
  auto dir = TrackerLines(t / "dir.md");
  ASSERT_FALSE(dir.ok());
  EXPECT_EQ(dir.error().message(),
            "could not read " + (t / "dir.md") + " (" + (t / "dir.md") + " is not a regular file)");

  // A FIFO in its place is refused at once, never waited on.
  ASSERT_EQ(::mkfifo((t / "fifo.md").c_str(), 0600), 0);
  auto fifo = TrackerLines(t / "fifo.md");
  ASSERT_FALSE(fifo.ok());
  EXPECT_EQ(fifo.error().message(),
            "could not read " + (t / "fifo.md") + " (" + (t / "fifo.md") + " is not a regular file)");
}

// Load reads the local file straight from the folder it is given, skips the plain and blank CRLF
// lines, and parses the bulleted line it finds.
TEST(Load, OneLineParsesFromCRLFFile) {
  TempDir t;
  WriteFile(t / "CLAUDE.local.md", "Notes\r\n\r\n- Tracker: github-project acme/7\r\n");
  auto cfg = Load(t.path());
  ASSERT_TRUE(cfg.ok()) << cfg.error().message();
  EXPECT_EQ(cfg->Kind, Kind::kProject);
  EXPECT_EQ(cfg->Owner, "acme");
  EXPECT_EQ(cfg->Number, 7);
}

// With no line in the local file, or no local file at all, Load returns ErrNotEnabled with a
// message naming the file and both accepted forms.
TEST(Load, NoLineIsNotEnabledWithHintWhenCommittedFileHasIt) {
  TempDir t;
  const std::string base =
      "tracker not enabled: no Tracker: line in " + (t / "CLAUDE.local.md") +
      R"(; add one — "Tracker: github-project <owner>/<number>" or "Tracker: github-issues <owner>/<repo>")";
  // No file at all.
  auto none = Load(t.path());
  ASSERT_FALSE(none.ok());
  EXPECT_TRUE(Is(none.error(), ErrNotEnabled()));
  EXPECT_EQ(none.error().message(), base);

  // The line sits in the committed file only.
  WriteFile(t / "CLAUDE.local.md", "nothing here\n");
  // The committed file's line is never used: the result stays ErrNotEnabled, and the message only
  // gains a hint to move the line.
  WriteFile(t / "CLAUDE.md", "# Project\r\n* Tracker: github-issues acme/widgets\r\n");
  auto hinted = Load(t.path());
  ASSERT_FALSE(hinted.ok());
  EXPECT_TRUE(Is(hinted.error(), ErrNotEnabled()));
  EXPECT_EQ(hinted.error().message(),
            base +
                "; the Tracker: line in CLAUDE.md is ignored because that file is committed — move it to "
                "CLAUDE.local.md");

  // Once the local file has a line, the committed one plays no part.
  WriteFile(t / "CLAUDE.local.md", "Tracker: github-issues acme/other\n");
  // The local file's line is used even though the committed file still holds a different one.
  auto cfg = Load(t.path());
  ASSERT_TRUE(cfg.ok());
  EXPECT_EQ(cfg->Repo, "other");
}

// Two lines are refused even when they name the same tracker. The message counts them and quotes
// each as written, bullet included, in file order.
TEST(Load, SeveralLinesAreRefusedEvenWhenIdentical) {
  TempDir t;
  WriteFile(t / "CLAUDE.local.md", "Tracker: github-issues acme/widgets\n- Tracker: github-issues acme/widgets\n");
  auto cfg = Load(t.path());
  ASSERT_FALSE(cfg.ok());
  EXPECT_EQ(
      cfg.error().message(),
      (t / "CLAUDE.local.md") +
          R"( has 2 Tracker: lines ("Tracker: github-issues acme/widgets", "- Tracker: github-issues acme/widgets"); keep one)");
}

// Through Load, the malformed-line message carries the real file path where ParseLine would show
// its label.
TEST(Load, MalformedLineNamesTheFile) {
  TempDir t;
  WriteFile(t / "CLAUDE.local.md", "Tracker: github-project acme/07\n");
  auto cfg = Load(t.path());
  ASSERT_FALSE(cfg.ok());
  EXPECT_EQ(cfg.error().message(), R"("Tracker: github-project acme/07" in )" + (t / "CLAUDE.local.md") +
                                       R"( is malformed; write "Tracker: github-project <owner>/<number>")");
}

// FindRoot walks upward from the start folder and stops at the first folder holding a .git entry;
// from repo/a/b/c that is three levels up, at repo.
TEST(FindRoot, NearestFolderWithAGitEntry) {
  TempDir t;
  ASSERT_FALSE(MkdirAll(t / "repo/.git", 0755));
  ASSERT_FALSE(MkdirAll(t / "repo/a/b/c", 0755));
  auto root = FindRoot(t / "repo/a/b/c");
  ASSERT_TRUE(root.ok()) << root.error().message();
  EXPECT_EQ(*root, t / "repo");

  // A worktree's .git is a file; a nested clone wins over the outer one.
  WriteFile(t / "repo/a/.git", "gitdir: elsewhere\n");
  root = FindRoot(t / "repo/a/b");
  ASSERT_TRUE(root.ok());
  EXPECT_EQ(*root, t / "repo/a");

  // A .git link counts as the entry without being followed, even dangling.
  ASSERT_FALSE(MkdirAll(t / "other/x", 0755));
  ASSERT_EQ(::symlink("/nonexistent/target", (t / "other/.git").c_str()), 0);
  root = FindRoot(t / "other/x");
  ASSERT_TRUE(root.ok());
  EXPECT_EQ(*root, t / "other");
}

// With no .git entry above the start, the error names that folder. This relies on the temporary
// folder not lying inside a clone, since the walk continues above it.
TEST(FindRoot, OutsideAnyRepository) {
  TempDir t;
  ASSERT_FALSE(MkdirAll(t / "plain/sub", 0755));
  auto root = FindRoot(t / "plain/sub");
  ASSERT_FALSE(root.ok());
  EXPECT_EQ(root.error().message(), (t / "plain/sub") +
                                        " is not inside a git repository, so there is no CLAUDE.local.md to read the "
                                        "Tracker: line from");
}

}  // namespace
}  // namespace qiv::tracker
