/*
 * Tests the fixed paths that a Layout derives from a home folder. It also tests the surface list
 * built from the default surfaces plus any extra claude config dirs. The rest covers the
 * claudedirs record: a versioned JSON file that remembers declared dirs across runs.
 * declareClaudeDirs merges new declarations into the record and splits them into dirs to wire now
 * and dirs skipped because they are missing. Load, Save, Remove and recordedClaudeDirs read and
 * write that record directly. Bad records are refused and left untouched on disk.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "base/files.h"
#include "home/claudedirs.h"
#include "home/layout.h"
#include "support/testing.h"

namespace qiv {
namespace {

using home::Layout;
using qiv::testing::TempDir;

TEST(Layout, FixedPathsAndSurfaces) {
  Layout l = Layout::New("/home/u");
  EXPECT_EQ(l.CanonicalSkills(), "/home/u/.agents/skills");
  EXPECT_EQ(l.Launcher(), "/home/u/.local/bin/qiv");
  EXPECT_EQ(l.BackupRoot(), "/home/u/.qiv-backups");
  EXPECT_EQ(l.AccountVaults(), "/home/u/.claude-accounts");
  EXPECT_EQ(l.ClaudeCredentials(), "/home/u/.claude/.credentials.json");
  EXPECT_EQ(l.ClaudeState(), "/home/u/.claude.json");
  EXPECT_EQ(l.ClaudeSessions(), "/home/u/.claude/sessions");
  EXPECT_EQ(l.ClaudeDaemonLock(), "/home/u/.claude/daemon.lock");
  EXPECT_EQ(l.LockFile(), "/home/u/.agents/.skill-lock.json");
  EXPECT_EQ(claudedirs::Path(l), "/home/u/.agents/.claude-dirs.json");

  // The four extra dirs reduce to two. "/work/acct//b/" and "/work/acct/b" both normalise to
  // "/work/acct/b". "/home/u/.claude" is the default dir and is dropped. "/x/../y" becomes "/y".
  // Together with the three fixed surfaces this gives five.
  auto s = l.WithClaudeDirs({"/work/acct//b/", "/home/u/.claude", "/work/acct/b", "/x/../y"}).Surfaces();
  ASSERT_EQ(s.size(), 5u);
  EXPECT_EQ(s[0].Name, "claude");
  EXPECT_EQ(s[0].Prompt, "/home/u/.claude/CLAUDE.md");
  // On the codex surface the status line and the config are the same file.
  EXPECT_EQ(s[1].Statusline, "/home/u/.codex/config.toml");
  EXPECT_EQ(s[1].Config, "/home/u/.codex/config.toml");
  EXPECT_EQ(s[2].Name, "antigravity");
  // An empty Prompt means this surface has no prompt file to wire.
  EXPECT_EQ(s[2].Prompt, "");
  EXPECT_EQ(s[2].SkillsDirs,
            (std::vector<std::string>{"/home/u/.gemini/antigravity/skills", "/home/u/.gemini/antigravity-cli/skills"}));
  EXPECT_EQ(s[2].HookConfig, "/home/u/.gemini/config/hooks.json");
  // Extra claude dirs follow the fixed surfaces, in normalised order. Each has only a skills
  // folder and a settings.json for hooks, with no prompt or config.
  EXPECT_EQ(s[3].Name, "claude");
  EXPECT_EQ(s[3].SkillsDirs, std::vector<std::string>{"/work/acct/b/skills"});
  EXPECT_EQ(s[3].HookConfig, "/work/acct/b/settings.json");
  EXPECT_EQ(s[3].Prompt, "");
  EXPECT_EQ(s[3].Config, "");
  EXPECT_EQ(s[4].SkillsDirs, std::vector<std::string>{"/y/skills"});
  // The record's name is always the kind's, and the kind reads back from it.
  for (const auto& surface : s) {
    EXPECT_EQ(surface.Name, SurfaceName(surface.Kind));
    EXPECT_EQ(ParseSurface(surface.Name), surface.Kind);
  }
  EXPECT_EQ(s[1].Kind, SurfaceKind::kCodex);
  EXPECT_EQ(s[4].Kind, SurfaceKind::kClaude);
  // ParseSurface is case sensitive, and an empty name gives nullopt.
  EXPECT_EQ(ParseSurface("Claude"), std::nullopt);
  EXPECT_EQ(ParseSurface(""), std::nullopt);
}

class ClaudeDirs : public ::testing::Test {
 protected:
  TempDir t;
  // The layout is rooted at the temporary folder, so the record lives at
  // "<tmp>/.agents/.claude-dirs.json".
  Layout l = Layout::New(t.path());
  std::string rec = claudedirs::Path(l);
  TimePoint now = FromUnixSeconds(1700000000);
};

TEST_F(ClaudeDirs, MissingRecordIsEmptyAndNothingIsCreatedWithoutProposals) {
  // A missing record loads as version 1 with no dirs rather than as an error.
  auto r = claudedirs::Load(rec);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->Version, 1);
  EXPECT_TRUE(r->Dirs.empty());
  // Empty strings are ignored. With nothing left to declare, no record file is written.
  auto d = claudedirs::declareClaudeDirs(l, {"", ""}, now);
  ASSERT_TRUE(d.ok()) << d.error().message();
  EXPECT_FALSE(Exists(rec));
  EXPECT_TRUE(d->layout.ClaudeDirs().empty());
}

TEST_F(ClaudeDirs, EachSaveWritesThroughATemporaryFileOfItsOwn) {
  // A fixed "<record>.tmp" was shared by concurrent runs (and a folder or a
  // FIFO there broke every save); each save now takes a fresh name.
  ASSERT_FALSE(MkdirAll(rec + ".tmp", 0755));
  // A folder already sits at "<record>.tmp". Save must not depend on that name, or it would fail
  // here.
  ASSERT_FALSE(claudedirs::Save(rec, {t / "a"}, now));
  auto r = claudedirs::Load(rec);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->Dirs, std::vector<std::string>{t / "a"});
  EXPECT_EQ(qiv::testing::ModeOf(rec), 0644u);
  auto names = ListDir(DirName(rec));
  ASSERT_TRUE(names.ok());
  // Only the record and the folder made above remain, so the temporary file this save used was
  // renamed into place or removed.
  EXPECT_EQ(*names, (std::vector<std::string>{".claude-dirs.json", ".claude-dirs.json.tmp"}));
}

TEST_F(ClaudeDirs, DeclaringRecordsNormalisedSetAndSkipsMissing) {
  std::string a = t / "acct-a", b = t / "acct-b";
  ASSERT_FALSE(MkdirAll(a, 0755));
  ASSERT_FALSE(MkdirAll(t / ".claude", 0755));
  ASSERT_EQ(::symlink((t / ".claude").c_str(), (t / "alias").c_str()), 0);
  // Four inputs: b with a trailing slash (missing on disk), a (present), a symlink to the default
  // .claude, and .claude itself. Both forms of the default resolve to it and are dropped. Only a
  // is wired, and b is skipped.
  auto d = claudedirs::declareClaudeDirs(l, {b + "/", a, t / "alias", t / ".claude"}, now);
  ASSERT_TRUE(d.ok()) << d.error().message();
  EXPECT_EQ(d->layout.ClaudeDirs(), std::vector<std::string>{a});
  ASSERT_EQ(d->skipped.size(), 1u);
  EXPECT_EQ(d->skipped[0].path, b);
  // Newly declared and missing: said so, with the way to forget it.
  EXPECT_EQ(d->skipped[0].reason,
            "this claude config dir does not exist, so nothing was wired there; it is remembered in " + rec +
                " and wired by every later install once it exists — to forget it, delete its line from that file");
  EXPECT_EQ(d->newMissing, std::vector<std::string>{b});
  // The record keeps both a and b, sorted, in two-space indented JSON with version, updatedAt and
  // dirs, and a trailing newline.
  std::string want = "{\n  \"version\": 1,\n  \"updatedAt\": \"" + FormatRFC3339Local(now) +
                     "\",\n  \"dirs\": [\n    \"" + a + "\",\n    \"" + b + "\"\n  ]\n}\n";
  EXPECT_EQ(qiv::testing::ReadFile(rec), want);
  EXPECT_EQ(qiv::testing::ModeOf(rec), 0644u);

  // Declaring again, in another order and later, leaves the file byte for byte.
  auto again = claudedirs::declareClaudeDirs(l, {a}, now + std::chrono::hours(1));
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(qiv::testing::ReadFile(rec), want);
  // Missing on a later run: the record's own note, nothing more to say.
  ASSERT_EQ(again->skipped.size(), 1u);
  EXPECT_EQ(again->skipped[0].reason,
            "recorded claude config dir is not on disk right now — kept in the record, not wired this run");
  // b was already in the record, so it is no longer reported as newly missing.
  EXPECT_TRUE(again->newMissing.empty());

  // Once the dir appears, the next run wires it.
  ASSERT_FALSE(MkdirAll(b, 0755));
  // An empty declaration still wires every recorded dir that now exists.
  auto later = claudedirs::declareClaudeDirs(l, {}, now);
  ASSERT_TRUE(later.ok());
  EXPECT_EQ(later->layout.ClaudeDirs(), (std::vector<std::string>{a, b}));
  EXPECT_TRUE(later->skipped.empty());
}

TEST_F(ClaudeDirs, RelativeEnvironmentValueIsMadeAbsolute) {
  auto wd = Getwd();
  ASSERT_TRUE(wd.ok());
  ASSERT_EQ(::chdir(t.path().c_str()), 0);
  // A relative value is made absolute against the working directory at the time of the call. The
  // directory is restored before any assertion can end the test early.
  auto d = claudedirs::declareClaudeDirs(l, {"rel/dir"}, now);
  ASSERT_EQ(::chdir(wd->c_str()), 0);
  ASSERT_TRUE(d.ok());
  auto r = claudedirs::Load(rec);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->Dirs, std::vector<std::string>{t / "rel/dir"});
  // A relative --claude-dir flag is refused with a message, and an absolute one returns an empty
  // string.
  EXPECT_EQ(claudedirs::badClaudeDirFlag("rel/dir"), "--claude-dir rel/dir: must be an absolute path");
  EXPECT_EQ(claudedirs::badClaudeDirFlag("/abs"), "");
}

TEST_F(ClaudeDirs, BadRecordsAreRefused) {
  struct Case {
    std::string body, want;
  } cases[] = {
      {"{not json", "claudedirs: record " + rec + " is corrupt: "},
      {R"({"version":2,"dirs":[]})", "claudedirs: record " + rec + " is version 2, this build only reads version 1"},
      {R"({"version":1,"dirs":"x"})", "claudedirs: record " + rec + " is corrupt: "},
  };
  for (const auto& c : cases) {
    qiv::testing::WriteFile(rec, c.body);
    auto r = claudedirs::Load(rec);
    ASSERT_FALSE(r.ok()) << c.body;
    // Only the prefix is compared, because the parser's own detail follows "is corrupt: ".
    EXPECT_EQ(r.error().message().substr(0, c.want.size()), c.want);
    auto d = claudedirs::declareClaudeDirs(l, {t / "x"}, now);
    EXPECT_FALSE(d.ok());
    // declareClaudeDirs fails on a refused record and does not overwrite it with the new dir.
    EXPECT_EQ(qiv::testing::ReadFile(rec), c.body) << "a refused record is never rewritten";
  }
}

TEST_F(ClaudeDirs, RecordedSplitAndRemove) {
  std::string a = t / "a";
  ASSERT_FALSE(MkdirAll(a, 0755));
  // The saved list holds a dir that does not exist and a duplicate. recordedClaudeDirs removes the
  // duplicate and puts the missing dir in its own list.
  ASSERT_FALSE(claudedirs::Save(rec, {t / "gone", a, a}, now));
  auto r = claudedirs::recordedClaudeDirs(l);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->layout.ClaudeDirs(), std::vector<std::string>{a});
  EXPECT_EQ(r->missing, std::vector<std::string>{t / "gone"});
  ASSERT_FALSE(claudedirs::Save(rec, {}, now));
  EXPECT_EQ(qiv::testing::ReadFile(rec).find("\"dirs\": []") != std::string::npos, true);
  // Remove of a record that is already gone returns no error.
  EXPECT_FALSE(claudedirs::Remove(rec));
  EXPECT_FALSE(claudedirs::Remove(rec)) << "removing twice is fine";
  EXPECT_FALSE(Exists(rec));
}

}  // namespace
}  // namespace qiv
