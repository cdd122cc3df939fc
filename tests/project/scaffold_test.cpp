/*
 * Checks the project scaffold. TemplatePaths and Content expose seven embedded templates in byte
 * order. Apply writes those templates and then a .gitignore into a directory, and reports one
 * Outcome per path in that same order. The tests confirm that a first run creates every file with
 * a fixed mode, and that a later run keeps existing files, links and user edits. They also confirm
 * that .gitignore gains only the entries it lacks, and that a failure stops the run but keeps the
 * outcomes gathered so far. Each test works in its own TempDir, so no state is shared between
 * runs.
 */
#include "project/scaffold.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/files.h"
#include "support/testing.h"

namespace qiv::project {
namespace {

using qiv::testing::ModeOf;
using qiv::testing::ReadFile;
using qiv::testing::TempDir;
using qiv::testing::WriteFile;

// The expected template list, in the exact order TemplatePaths returns and Apply reports. '.'
// sorts before uppercase, which sorts before lowercase, so .github comes first and docs comes
// after CONTEXT.md.
const std::vector<std::string> kTemplates = {
    ".github/workflows/verify.yml",
    "AGENTS.md",
    "CONTEXT.md",
    "docs/architecture.md",
    "scripts/check-new-deps.py",
    "scripts/verify-full.sh",
    "scripts/verify-quick.sh",
};

// Renders outcomes as one "action path" line each. A whole run can then be compared as one string,
// and a mismatch prints every entry at once.
std::string describe(const std::vector<Outcome>& outcomes) {
  std::string s;
  for (const Outcome& o : outcomes) s += std::string(ActionText(o.action)) + " " + o.Path + "\n";
  return s;
}

// TemplatePaths must equal kTemplates exactly, and every listed template must have non-empty
// content.
TEST(Scaffold, TheSevenTemplatesInByteOrder) {
  EXPECT_EQ(TemplatePaths(), kTemplates);
  for (const std::string& p : kTemplates) {
    auto c = Content(p);
    ASSERT_TRUE(c.ok()) << p;
    EXPECT_FALSE(c->empty()) << p;
  }
  // A path outside the list is an error whose message names that path; the full wording is pinned.
  EXPECT_EQ(Content("CLAUDE.md").error().message(), "scaffold: no template for CLAUDE.md");
}

TEST(Scaffold, FirstRunCreatesEverythingWithItsModeAndASecondRunKeepsIt) {
  TempDir t;
  std::vector<Outcome> first;
  // Apply returns an Error that converts to false on success, so ASSERT_FALSE means the run
  // succeeded.
  ASSERT_FALSE(Apply(t.path(), &first));
  // The templates come first in kTemplates order, and .gitignore is reported last.
  EXPECT_EQ(describe(first),
            "created .github/workflows/verify.yml\ncreated AGENTS.md\ncreated CONTEXT.md\n"
            "created docs/architecture.md\ncreated scripts/check-new-deps.py\ncreated scripts/verify-full.sh\n"
            "created scripts/verify-quick.sh\ncreated .gitignore\n");
  for (const std::string& p : kTemplates) {
    EXPECT_EQ(ReadFile(t / p), *Content(p)) << p;
    // rfind with position 0 is a prefix test, so only paths starting with scripts/ are expected at
    // 0755 and all others at 0644.
    EXPECT_EQ(ModeOf(t / p), p.rfind("scripts/", 0) == 0 ? 0755u : 0644u) << p;
  }
  EXPECT_EQ(ReadFile(t / ".gitignore"), "/.ai/\n*.qiv-bak-*\n");
  EXPECT_EQ(ModeOf(t / ".gitignore"), 0644u);
  // A folder created for a template, here docs, gets mode 0755.
  EXPECT_EQ(ModeOf(t / "docs"), 0755u);
  // Apply writes nothing beyond the list; a file name that is not a template is checked to stay
  // absent.
  EXPECT_FALSE(Exists(t / "CLAUDE.md"));

  // Edits made after the first run survive the second untouched.
  WriteFile(t / "CONTEXT.md", "ours\n", 0600);
  // The second run reports kept for every path, including CONTEXT.md, whose content and mode were
  // both changed since the first run.
  std::vector<Outcome> second;
  ASSERT_FALSE(Apply(t.path(), &second));
  EXPECT_EQ(describe(second),
            "kept .github/workflows/verify.yml\nkept AGENTS.md\nkept CONTEXT.md\nkept docs/architecture.md\n"
            "kept scripts/check-new-deps.py\nkept scripts/verify-full.sh\nkept scripts/verify-quick.sh\n"
            "kept .gitignore\n");
  EXPECT_EQ(ReadFile(t / "CONTEXT.md"), "ours\n");
  // Kept means neither the content nor the 0600 mode was restored to the template's.
  EXPECT_EQ(ModeOf(t / "CONTEXT.md"), 0600u);
  // .gitignore already holds both entries after the first run, so nothing is appended twice.
  EXPECT_EQ(ReadFile(t / ".gitignore"), "/.ai/\n*.qiv-bak-*\n");
}

// Indexes into out follow kTemplates: 1 is AGENTS.md, 2 is CONTEXT.md, 5 is verify-full.sh and 6
// is verify-quick.sh.
TEST(Scaffold, ExistingFilesAndLinksAreNeverWrittenThrough) {
  TempDir t;
  WriteFile(t / "AGENTS.md", "# our own rules\n");
  WriteFile(t / "outside.txt", "precious\n");
  ASSERT_FALSE(MkdirAll(t / "scripts", 0755));
  // A link in a template's place, even a dangling one, is kept as it is.
  ASSERT_EQ(::symlink("../outside.txt", (t / "scripts/verify-full.sh").c_str()), 0);
  // This link's target does not exist; writing through it would create t/nowhere, which the last
  // check rules out.
  ASSERT_EQ(::symlink("../nowhere", (t / "scripts/verify-quick.sh").c_str()), 0);
  std::vector<Outcome> out;
  ASSERT_FALSE(Apply(t.path(), &out));
  EXPECT_EQ(out[1].action, Action::kKept);
  // CONTEXT.md had nothing in its place, so it alone among these is created.
  EXPECT_EQ(out[2].action, Action::kCreated);
  EXPECT_EQ(out[5].action, Action::kKept);
  EXPECT_EQ(out[6].action, Action::kKept);
  EXPECT_EQ(ReadFile(t / "AGENTS.md"), "# our own rules\n");
  EXPECT_EQ(ReadFile(t / "outside.txt"), "precious\n");
  EXPECT_FALSE(Exists(t / "nowhere"));
}

// Each case starts in a fresh TempDir with an optional .gitignore at mode 0640. It checks the
// reported action, the final text, and that an existing file keeps its mode.
TEST(Scaffold, GitignoreGainsEachEntryOnlyWhenNothingDoesItsWork) {
  struct Case {
    const char* before;  // nullptr: no .gitignore
    Action action;
    const char* after;
  };
  const Case cases[] = {
      {nullptr, Action::kCreated, "/.ai/\n*.qiv-bak-*\n"},
      {"", Action::kAppended, "/.ai/\n*.qiv-bak-*\n"},
      {"node_modules/\n", Action::kAppended, "node_modules/\n/.ai/\n*.qiv-bak-*\n"},
      {"node_modules/", Action::kAppended, "node_modules/\n/.ai/\n*.qiv-bak-*\n"},
      {"a\r\nb\r\n", Action::kAppended, "a\r\nb\r\n/.ai/\r\n*.qiv-bak-*\r\n"},
      {"a\r\nb", Action::kAppended, "a\r\nb\r\n/.ai/\r\n*.qiv-bak-*\r\n"},
      {".ai/state\n", Action::kAppended, ".ai/state\n/.ai/\n*.qiv-bak-*\n"},
      {"# .ai\n", Action::kAppended, "# .ai\n/.ai/\n*.qiv-bak-*\n"},
      // One of the two there: only the other is added.
      {"x\n/.ai/**\n", Action::kAppended, "x\n/.ai/**\n*.qiv-bak-*\n"},
      {".ai", Action::kAppended, ".ai\n*.qiv-bak-*\n"},
      {"*.qiv-bak-*\n", Action::kAppended, "*.qiv-bak-*\n/.ai/\n"},
      {".env\n.env.qiv-bak-*\n", Action::kAppended, ".env\n.env.qiv-bak-*\n/.ai/\n*.qiv-bak-*\n"},
      // Both there, in any of their forms.
      {"  .ai/  \r\n*.qiv-bak-*\r\n", Action::kKept, "  .ai/  \r\n*.qiv-bak-*\r\n"},
      {"/.ai\n**/*.qiv-bak-*\n", Action::kKept, "/.ai\n**/*.qiv-bak-*\n"},
      {".ai/*\n.env*.qiv-bak-*\n", Action::kKept, ".ai/*\n.env*.qiv-bak-*\n"},
      {".ai/**\n*.qiv-bak-*", Action::kKept, ".ai/**\n*.qiv-bak-*"},
      {"/.ai/*\n*.qiv-bak-*\n", Action::kKept, "/.ai/*\n*.qiv-bak-*\n"},
      {"/.ai/\n*.qiv-bak-*\n", Action::kKept, "/.ai/\n*.qiv-bak-*\n"},
      {".ai/\n*.qiv-bak-*\n", Action::kKept, ".ai/\n*.qiv-bak-*\n"},
  };
  for (const Case& c : cases) {
    TempDir t;
    if (c.before) WriteFile(t / ".gitignore", c.before, 0640);
    std::vector<Outcome> out;
    ASSERT_FALSE(Apply(t.path(), &out));
    // .gitignore is handled after all templates, so its outcome is the last one.
    ASSERT_EQ(out.back().Path, ".gitignore");
    // PrintToString quotes and escapes the text, so CR characters and the empty case stay readable
    // in failure messages.
    std::string label = c.before ? ::testing::PrintToString(std::string(c.before)) : "(none)";
    EXPECT_EQ(out.back().action, c.action) << label;
    EXPECT_EQ(ReadFile(t / ".gitignore"), c.after) << label;
    if (c.before) {
      EXPECT_EQ(ModeOf(t / ".gitignore"), 0640u) << label;
    }
  }
}

// A file named scripts stands where check-new-deps.py needs a folder. The first four templates are
// created and reported. The failing path and everything after it get no outcome, and .gitignore is
// never written.
TEST(Scaffold, AFailureStopsTheRunAndKeepsTheOutcomesSoFar) {
  TempDir t;
  WriteFile(t / "scripts", "a file where a folder belongs\n");
  std::vector<Outcome> out;
  Error e = Apply(t.path(), &out);
  ASSERT_TRUE(e);
  // The message wraps the failing step: the template being created, then the mkdir of its folder,
  // then the system's error text.
  EXPECT_EQ(e.message(), "create scripts/check-new-deps.py: mkdir " + t / "scripts" + ": not a directory");
  EXPECT_EQ(describe(out),
            "created .github/workflows/verify.yml\ncreated AGENTS.md\ncreated CONTEXT.md\n"
            "created docs/architecture.md\n");
  EXPECT_FALSE(Exists(t / ".gitignore"));
}

// A directory at .gitignore fails only after all seven templates are handled, so out has seven
// entries and none for .gitignore.
TEST(Scaffold, AnUnreadableGitignoreIsAnErrorNotARewrite) {
  TempDir t;
  ASSERT_FALSE(MkdirAll(t / ".gitignore", 0755));
  std::vector<Outcome> out;
  Error e = Apply(t.path(), &out);
  ASSERT_TRUE(e);
  EXPECT_EQ(e.message(), t / ".gitignore" + " is not a regular file");
  EXPECT_EQ(out.size(), 7u);

  // A FIFO there is refused at once, never waited on.
  TempDir f;
  // Opening a FIFO for reading blocks until a writer appears. The expected error therefore means
  // Apply checks the file type before it opens the file.
  ASSERT_EQ(::mkfifo((f / ".gitignore").c_str(), 0600), 0);
  out.clear();
  e = Apply(f.path(), &out);
  EXPECT_EQ(e.message(), f / ".gitignore" + " is not a regular file");
}

// A link at a folder or file Apply would write into stops the run, and the error names the link's
// path relative to the repository.
TEST(Scaffold, NothingIsCreatedOrAppendedThroughALink) {
  TempDir outside, t;
  ASSERT_FALSE(MkdirAll(outside / "scripts", 0755));
  ASSERT_EQ(::symlink((outside / "scripts").c_str(), (t / "scripts").c_str()), 0);
  std::vector<Outcome> out;
  Error e = Apply(t.path(), &out);
  ASSERT_TRUE(e);
  EXPECT_EQ(e.message(), "scripts is a symbolic link; init writes only inside the repository, not through links");
  auto left = ListDir(outside / "scripts");
  ASSERT_TRUE(left.ok());
  // The link's target must stay empty, so no template reached it.
  EXPECT_TRUE(left->empty()) << "a file was created through the link";

  // A link at the workflow's folder, and at a .gitignore that needs the entry.
  TempDir u;
  ASSERT_FALSE(MkdirAll(outside / "gh", 0755));
  ASSERT_EQ(::symlink((outside / "gh").c_str(), (u / ".github").c_str()), 0);
  out.clear();
  EXPECT_EQ(Apply(u.path(), &out).message(),
            ".github is a symbolic link; init writes only inside the repository, not through links");
  // The workflows folder would be created under .github; it must not appear in the link's target.
  EXPECT_FALSE(Exists(outside / "gh/workflows"));

  TempDir v;
  WriteFile(outside / "ignore", "node_modules/\n");
  ASSERT_EQ(::symlink((outside / "ignore").c_str(), (v / ".gitignore").c_str()), 0);
  out.clear();
  EXPECT_EQ(Apply(v.path(), &out).message(),
            ".gitignore is a symbolic link; init writes only inside the repository, not through links");
  // The linked .gitignore lacks both entries, yet its target stays unchanged.
  EXPECT_EQ(ReadFile(outside / "ignore"), "node_modules/\n");
  // A dangling one is not created through either.
  TempDir w;
  ASSERT_EQ(::symlink((outside / "made").c_str(), (w / ".gitignore").c_str()), 0);
  out.clear();
  // This only checks that an error came back; the point is that the dangling link's target is not
  // created.
  EXPECT_TRUE(Apply(w.path(), &out));
  EXPECT_FALSE(Exists(outside / "made"));
}

// The first template's write fails with EFBIG and the run reports no outcome. Neither the final
// file nor any temporary file stays in its folder.
TEST(Scaffold, AWriteCutShortLeavesNoFileThatLooksComplete) {
  // The file-size limit stops a write for root as well.
  TempDir t;
  std::vector<Outcome> out;
  Error e;
  // Only this Apply call runs under the 64-byte limit; the lambda captures e and out by reference
  // to carry the results out.
  qiv::testing::WithFileSizeLimit(64, [&] { e = Apply(t.path(), &out); });
  ASSERT_TRUE(e);
  EXPECT_EQ(e.errnum(), EFBIG) << e.message();
  EXPECT_TRUE(out.empty());
  EXPECT_FALSE(Exists(t / ".github/workflows/verify.yml"));
  auto names = ListDir(t / ".github/workflows");
  ASSERT_TRUE(names.ok());
  EXPECT_TRUE(names->empty()) << "a temporary file was left behind";
  // The next run writes it whole.
  ASSERT_FALSE(Apply(t.path(), &out));
  EXPECT_EQ(out[0].action, Action::kCreated);
  EXPECT_EQ(ReadFile(t / ".github/workflows/verify.yml"), *Content(".github/workflows/verify.yml"));
}

}  // namespace
}  // namespace qiv::project
