/*
 * Exercises uninstall end to end inside a temporary home. The fixture seeds the user's own
 * settings, rules, Codex config and hand-made skill. It then installs the store, the links and
 * every surface the layout lists, and runs UninstallAll with a clock five seconds after install
 * and a zero lock wait. Tests compare recursive snapshots of the home taken before install and
 * after uninstall, and check the removed, skipped and written lists of the UninstallResult and the
 * text rendered from it. Other tests alter records, links, store spots or file writes between
 * install and uninstall to show what is left alone, what is reported, and which records are kept
 * for a later run.
 */
#include "install/uninstall.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "base/files.h"
#include "base/text.h"
#include "home/backup.h"
#include "home/claudedirs.h"
#include "store/homelock.h"
#include "store/lock.h"
#include "store/store.h"
#include "support/testing.h"
#include "wire/wire.h"

namespace qiv::install {

using store::HomeLock;
using store::Lock;
using store::LockPath;
using store::SaveLock;
using store::Sync;
using store::SyncResult;
using wire::atomicWrite;
using wire::Change;
using wire::FileWriter;
using wire::LockLedger;
using wire::Wirer;
namespace {

using qiv::testing::ReadFile;
using qiv::testing::TempDir;
using qiv::testing::WriteFile;
namespace fs = std::filesystem;

// Every file and link under root (folders themselves do not count), as
// path -> bytes or "-> target". Backups and the home lock are left out.
std::map<std::string, std::string> snapshot(const std::string& root) {
  // Keyed by relative path in an ordered map, so two snapshots compare equal with EXPECT_EQ
  // whatever order the directory walk visits entries in.
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    std::string rel = fs::relative(it->path(), root).string();
    // rfind at position 0 is a prefix test, so the backup root and anything under it match.
    // disable_recursion_pending keeps the walk from descending into the backup root, so its files
    // never reach the map.
    if (rel.rfind(".qiv-backups", 0) == 0) {
      it.disable_recursion_pending();
      continue;
    }
    // The symlink test comes first so a link is recorded by its target and not read through.
    // Directories match neither branch and add no entry.
    if (it->is_symlink())
      out[rel] = "-> " + fs::read_symlink(it->path()).string();
    else if (it->is_regular_file())
      out[rel] = ReadFile(it->path().string());
  }
  return out;
}

// Already holds a PreToolUse hook and a status line of the user's own, so uninstall must take
// install's additions out of a file that had hooks before and leave these bytes exactly as they
// were.
constexpr const char* kUserSettings = R"({
  "model": "opus",
  "hooks": {
    "PreToolUse": [
      { "matcher": "Bash", "hooks": [ { "type": "command", "command": "/usr/local/bin/mine check" } ] }
    ]
  },
  "statusLine": { "type": "command", "command": "my-line" }
}
)";

// A user hook already present in Codex's hooks.json. The failed-surface test checks that a second
// run returns the file to exactly these bytes.
constexpr const char* kUserCodexHooks =
    "{\"hooks\": {\"PreToolUse\": [{\"matcher\": \"Bash\", \"hooks\": [{\"type\": \"command\", \"command\": "
    "\"audit\"}]}]}}\n";

// The files after uninstall against those before install: the user's are
// back byte for byte; files install created hold at most an empty object
// (uninstall never deletes a JSON host file); the launcher stays.
void expectRestored(std::map<std::string, std::string> after, const std::map<std::string, std::string>& before) {
  // Install writes the launcher and uninstall keeps it, so it is dropped before the comparison.
  after.erase(".local/bin/qiv");
  for (auto it = after.begin(); it != after.end();) {
    // Only files absent before install are excused, and only when their trimmed content is exactly
    // "{}". Any other leftover, and any change to a file that existed before, makes EXPECT_EQ
    // fail.
    if (!before.count(it->first) && TrimSpace(it->second) == "{}")
      it = after.erase(it);
    else
      ++it;
  }
  EXPECT_EQ(after, before);
}

// Each test gets a fresh temporary home, a layout rooted there, a fixed install time and a skill
// source folder under src.
class Uninstall : public ::testing::Test {
 protected:
  TempDir t;
  home::Layout layout = home::Layout::New(t.path());
  // A fixed clock keeps install deterministic. Uninstall runs at a later time, set in env.
  TimePoint now = FromUnixSeconds(1700000000);
  std::string src = t / "src";
  // The lockfile records what install put in the store. Several tests check whether uninstall
  // keeps it or deletes it.
  std::string lockPath = layout.LockFile();

  void SetUp() override {
    // Two source skills. beta also carries a nested file, so its store copy has a subfolder to
    // remove.
    WriteFile(src + "/alpha/SKILL.md", "---\nname: alpha\n---\n");
    WriteFile(src + "/beta/SKILL.md", "---\nname: beta\n---\n");
    WriteFile(src + "/beta/ref/notes.md", "notes");
    // The user's own files, which must come back byte for byte.
    WriteFile(t / ".claude/settings.json", kUserSettings);
    WriteFile(t / ".claude/CLAUDE.md", "# my rules\n\nbe brief\n");
    WriteFile(t / ".codex/config.toml", "model = \"o4\"\n\n[profiles.x]\nmodel = \"y\"\n");
    WriteFile(t / ".codex/hooks.json", kUserCodexHooks);
    // A skill in Claude's skills folder that install never recorded. It must survive every
    // uninstall.
    WriteFile(t / ".claude/skills/handmade/SKILL.md", "mine too");
  }

  // Install's pieces: the store and links, then every surface wired.
  void install(const home::Layout& l) {
    // Sync copies src into the canonical store and makes the surface links. An error fails the
    // test with "sync".
    SyncResult r;
    ASSERT_FALSE(Sync(l, src, nullptr, now, &r)) << "sync";
    // A backup session under the layout's backup root, named by now. The Wirer writes through it,
    // and the ledger records in the lockfile what was wired.
    auto session = backup::InstallSession(l.BackupRoot(), now);
    ASSERT_TRUE(session.ok());
    LockLedger ledger(LockPath(l), now);
    Wirer w;
    w.Backup = &*session;
    w.Command = l.Launcher();
    w.Ledger = &ledger;
    w.Prompt = "Work carefully.\n";
    w.Version = "1.2.3";
    // Wires each surface in turn. ASSERT returns from install at the first failure, with that
    // surface's name in the message.
    for (const auto& s : l.Surfaces()) {
      Change c;
      Error e = w.Install(s, c);
      ASSERT_FALSE(e) << s.Name << ": " << e.message();
    }
    // Written last, with mode 0755, so the launcher exists as a real install leaves it. Uninstall
    // reports it as kept.
    WriteFile(l.Launcher(), "#!/bin/sh\n", 0755);
  }

  // Builds the uninstall environment. Tests may pass a FileWriter to intercept writes. lockWait is
  // a zero Duration, so a held home lock comes back as ErrBusy in FatalProblemsStopBeforeAnyChange
  // rather than being waited for.
  UninstallEnv env(FileWriter write = {}) {
    UninstallEnv e;
    e.now = now + std::chrono::seconds(5);
    e.write = std::move(write);
    e.lockWait = Duration{};
    return e;
  }

  // The result is returned even when *err is set, so tests can inspect what a failing run still
  // did.
  UninstallResult run(Error* err, FileWriter write = {}) {
    UninstallResult r;
    *err = UninstallAll(layout, env(std::move(write)), &r);
    return r;
  }
};

TEST_F(Uninstall, RoundTripGivesTheUsersFilesBackByteForByte) {
  // The user's own skill sits in the canonical store before install. No lockfile entry names it,
  // so uninstall must not remove it.
  WriteFile(t / ".agents/skills/mine/SKILL.md", "---\nname: mine\n---\n");
  auto before = snapshot(t.path());
  install(layout);
  // Shows that install really changed settings.json, so the byte-for-byte restore below proves
  // something.
  ASSERT_NE(ReadFile(t / ".claude/settings.json"), kUserSettings);
  ASSERT_TRUE(Exists(lockPath));

  // PlanUninstall only reads. It names each recorded skill with its store path, every link, and
  // the configs it would touch.
  UninstallPlan plan = PlanUninstall(layout);
  EXPECT_EQ(plan.skills, (std::vector<std::string>{"alpha \xE2\x86\x92 " + (t / ".agents/skills/alpha"),
                                                   "beta \xE2\x86\x92 " + (t / ".agents/skills/beta")}));
  EXPECT_EQ(plan.links.size(), 8u);  // two skills, four skills folders
  EXPECT_NE(std::find(plan.configs.begin(), plan.configs.end(), t / ".claude/CLAUDE.md"), plan.configs.end());

  Error err;
  UninstallResult r = run(&err);
  ASSERT_FALSE(err) << err.message();
  // Names come back in order, alpha then beta.
  EXPECT_EQ(r.skillsRemoved, (std::vector<std::string>{"alpha", "beta"}));
  EXPECT_EQ(r.linksRemoved.size(), 8u);
  // launcherRemaining holds the launcher's path because uninstall never deletes it.
  EXPECT_EQ(r.launcherRemaining, layout.Launcher());

  expectRestored(snapshot(t.path()), before);
  EXPECT_FALSE(Exists(lockPath));
  // The canonical store directory itself is kept even after qiv's skills are gone from it.
  EXPECT_TRUE(IsDir(layout.CanonicalSkills()));

  std::string text = UninstallResultText(r);
  EXPECT_NE(text.find("skills removed from the canonical store:\n  alpha\n  beta\n"), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with("KEPT the launcher " + layout.Launcher() +
                             " — you need it to reinstall; delete it by hand to remove qiv completely.\n"
                             "the config as it stood right before this uninstall is at: " +
                             r.backupDir +
                             "\nkept: every older backup, the skills you installed yourself, and the canonical store "
                             "directory.\n"))
      << text;

  // A second run finds nothing of ours; the user's skill in the store is
  // named as left alone, since no record proves whose it is.
  EXPECT_TRUE(PlanUninstall(layout).empty());
  // The second run writes no config. Its only skip note is the user's skill "mine", still in the
  // store.
  UninstallResult again = run(&err);
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(again.skipped.size(), 1u);
  EXPECT_TRUE(again.configsWritten.empty());
  // With "mine" gone the store holds nothing, so the third run's text is just the launcher notice
  // and the nothing-touched line.
  fs::remove_all(t / ".agents/skills/mine");
  again = run(&err);
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(UninstallResultText(again), "KEPT the launcher " + layout.Launcher() +
                                            " — you need it to reinstall; delete it by hand to remove qiv completely.\n"
                                            "no trace of qiv found on this machine — nothing touched.\n");
}

// On a home that was never installed, the plan is empty, the text has only the nothing-touched
// line, and no file changes.
TEST_F(Uninstall, NeverInstalledMachineIsLeftAsItWas) {
  auto before = snapshot(t.path());
  EXPECT_TRUE(PlanUninstall(layout).empty());
  Error err;
  UninstallResult r = run(&err);
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(UninstallResultText(r), "no trace of qiv found on this machine — nothing touched.\n");
  EXPECT_EQ(snapshot(t.path()), before);
  // Uninstall creates no backup root when it has nothing to change.
  EXPECT_FALSE(Exists(t / ".qiv-backups"));
}

TEST_F(Uninstall, RepointedLinkKeepsTheLockfileAndASecondRunFinishes) {
  WriteFile(t / ".agents/skills/mine/SKILL.md", "---\nname: mine\n---\n");
  install(layout);
  std::string link = t / ".codex/skills/alpha";
  // alpha's Codex link is replaced by a link to the user's skill before uninstall runs.
  ASSERT_EQ(::unlink(link.c_str()), 0);
  ASSERT_EQ(::symlink((t / ".agents/skills/mine").c_str(), link.c_str()), 0);

  Error err;
  UninstallResult r = run(&err);
  ASSERT_FALSE(err) << err.message();  // skipping alone does not fail
  EXPECT_EQ(r.skillsRemoved, (std::vector<std::string>{"alpha", "beta"}));
  // The store copy of alpha is still removed, even though one of its links was skipped.
  EXPECT_FALSE(Exists(t / ".agents/skills/alpha"));
  EXPECT_EQ(fs::read_symlink(link).string(), t / ".agents/skills/mine");
  // One skipped link is enough to keep the lockfile. The notes come in order: the link first, then
  // the lockfile.
  ASSERT_TRUE(Exists(lockPath));
  std::vector<SkipNote> want = {
      {link, "the symlink now points at " + (t / ".agents/skills/mine")},
      {lockPath,
       "something could not be removed, so the lockfile is KEPT — deleting it would destroy the proof needed "
       "to finish the cleanup later"}};
  EXPECT_EQ(r.skipped, want);

  // The user takes their link away; the next run finds the rest gone and
  // can now drop the record.
  ASSERT_EQ(::unlink(link.c_str()), 0);
  // With the user's link gone, the second run skips nothing and deletes the lockfile. The user's
  // skill stays.
  UninstallResult second = run(&err);
  ASSERT_FALSE(err) << err.message();
  EXPECT_TRUE(second.skipped.empty());
  EXPECT_FALSE(Exists(lockPath));
  EXPECT_TRUE(Exists(t / ".agents/skills/mine/SKILL.md"));
}

TEST_F(Uninstall, FailedSurfaceKeepsBothRecordsUntilASecondRunFinishes) {
  // An extra Claude config dir is recorded and wired, then uninstall runs with a writer that fails
  // only for Codex's hooks.json.
  std::string extra = t / "work-claude";
  ASSERT_TRUE(fs::create_directories(extra));
  // Save returns an error that is false on success, as Sync and SaveLock do elsewhere here.
  ASSERT_FALSE(claudedirs::Save(layout.ClaudeDirsRecord(), {extra}, now));
  install(layout.WithClaudeDirs({extra}));
  std::string record = ReadFile(layout.ClaudeDirsRecord());
  std::string lockBytes = ReadFile(lockPath);
  std::string hooks = t / ".codex/hooks.json";

  Error err;
  // Every path except hooks.json goes through atomicWrite unchanged, so only the Codex surface
  // fails.
  UninstallResult r = run(&err, [&](const std::string& path, std::string_view data) -> Error {
    if (path == hooks) return Error("disk full");
    return atomicWrite(path, data);
  });
  ASSERT_TRUE(err);
  // The error names the failing surface with a "surface codex: " prefix, followed by the writer's
  // message.
  EXPECT_EQ(err.message(), "surface codex: disk full");
  // Every other step still ran.
  EXPECT_EQ(r.skillsRemoved, (std::vector<std::string>{"alpha", "beta"}));
  // The extra dir's settings no longer contain install's " hook run " command text, so its surface
  // was still cleaned.
  EXPECT_EQ(ReadFile(extra + "/settings.json").find(" hook run "), std::string::npos);
  // Both records are kept for the next run.
  EXPECT_EQ(ReadFile(layout.ClaudeDirsRecord()), record);
  EXPECT_TRUE(Exists(lockPath));
  // The kept lockfile still has content, so a later run can use it.
  EXPECT_NE(lockBytes, "");
  // The last two notes are the lockfile, then the claude-dirs record.
  ASSERT_GE(r.skipped.size(), 2u);
  EXPECT_EQ(r.skipped[r.skipped.size() - 2].path, lockPath);
  EXPECT_EQ(
      r.skipped.back(),
      (SkipNote{
          layout.ClaudeDirsRecord(),
          "something could not be removed, so the claude-dirs record is KEPT for a later qiv uninstall to finish"}));
  // Rendering with the second argument true still includes the kept-backups line after a failed
  // run.
  EXPECT_NE(UninstallResultText(r, true).find("kept: every older backup"), std::string::npos);

  // The second run uses the real writer. hooks.json goes back to the user's bytes, and both
  // records are deleted.
  UninstallResult second = run(&err);
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(ReadFile(hooks), kUserCodexHooks);
  EXPECT_FALSE(Exists(lockPath));
  EXPECT_FALSE(Exists(layout.ClaudeDirsRecord()));
}

TEST_F(Uninstall, MissingRecordedDirStaysAloneInTheRecord) {
  // The record lists one dir that is not on disk and one that is. Install wires only the one that
  // exists.
  std::string gone = t / "old-claude", here = t / "new-claude";
  ASSERT_TRUE(fs::create_directories(here));
  ASSERT_FALSE(claudedirs::Save(layout.ClaudeDirsRecord(), {gone, here}, now));
  install(layout.WithClaudeDirs({here}));
  Error err;
  UninstallResult r = run(&err);
  ASSERT_FALSE(err) << err.message();
  // The missing dir gives the first skip note.
  EXPECT_EQ(r.skipped.front(), (SkipNote{gone,
                                         "recorded claude config dir is not on disk — its entry is kept so a "
                                         "later qiv uninstall can still clean it"}));
  auto rec = claudedirs::Load(layout.ClaudeDirsRecord());
  ASSERT_TRUE(rec.ok());
  // Afterwards the record holds only the missing dir. The existing one was cleaned and dropped
  // from it.
  EXPECT_EQ(rec->Dirs, std::vector<std::string>{gone});
  // No "qiv" text is left in the cleaned dir's settings.
  EXPECT_EQ(ReadFile(here + "/settings.json").find("qiv"), std::string::npos);
}

TEST_F(Uninstall, NothingProvenNothingRemoved) {
  // A lockfile that names no skill proves nothing about the store.
  WriteFile(t / ".agents/skills/mine/SKILL.md", "---\nname: mine\n---\n");
  // A lock with no skills, saved where the fixture expects the lockfile.
  Lock empty;
  ASSERT_FALSE(SaveLock(lockPath, empty, now));
  Error err;
  UninstallResult r = run(&err);
  ASSERT_FALSE(err);
  // The one note names the canonical store. Neither the store nor any link is touched.
  EXPECT_EQ(r.skipped, (std::vector<SkipNote>{
                           {layout.CanonicalSkills(),
                            "lockfile " + lockPath +
                                " records no skills, so nothing proves what is in the canonical store belongs to qiv — "
                                "both the store and the surface symlinks are left alone"}}));
  EXPECT_TRUE(Exists(lockPath));
  EXPECT_TRUE(Exists(t / ".agents/skills/mine/SKILL.md"));

  // Entries pointing outside the store or links outside every skills folder
  // are never followed.
  Lock odd;
  // "evil" records a store path outside the canonical store. "mine" is inside the store but
  // records a link outside every surface's skills folder.
  odd.Skills = {{"evil", t / "precious", {}}, {"mine", t / ".agents/skills/mine", {t / "elsewhere/mine"}}};
  ASSERT_FALSE(SaveLock(lockPath, odd, now));
  WriteFile(t / "precious/keep.txt", "keep");
  ASSERT_TRUE(fs::create_directories(t / "elsewhere"));
  ASSERT_EQ(::symlink((t / ".agents/skills/mine").c_str(), (t / "elsewhere/mine").c_str()), 0);
  r = run(&err);
  ASSERT_FALSE(err);
  // Both the outside folder and the outside link survive.
  EXPECT_TRUE(Exists(t / "precious/keep.txt"));
  EXPECT_TRUE(Exists(t / "elsewhere/mine"));
  // The notes come in order: the outside entry first, then the outside link.
  EXPECT_EQ(r.skipped[0],
            (SkipNote{t / "precious",
                      "the lockfile records a path outside the canonical store — the whole entry is skipped"}));
  EXPECT_EQ(r.skipped[1], (SkipNote{t / "elsewhere/mine",
                                    "the lockfile records a symlink outside every surface's skills directory"}));
  EXPECT_TRUE(Exists(lockPath));
}

TEST_F(Uninstall, StoreSpotsThatChangedAreLeftAlone) {
  install(layout);
  // alpha became a link of the user's; a skills-folder link became a real folder.
  fs::remove_all(t / ".agents/skills/alpha");
  ASSERT_EQ(::symlink((t / "src/alpha").c_str(), (t / ".agents/skills/alpha").c_str()), 0);
  std::string link = t / ".claude/skills/beta";
  ASSERT_EQ(::unlink(link.c_str()), 0);
  WriteFile(link + "/SKILL.md", "user's now");
  Error err;
  UninstallResult r = run(&err);
  ASSERT_FALSE(err);
  // Only beta leaves the store. alpha's spot is now a link, so it stays, and its target under src
  // is untouched.
  EXPECT_EQ(r.skillsRemoved, std::vector<std::string>{"beta"});
  EXPECT_TRUE(Exists(t / "src/alpha/SKILL.md"));
  EXPECT_EQ(ReadFile(link + "/SKILL.md"), "user's now");
  // The notes are searched rather than indexed, so this test does not depend on their order.
  bool sawLink = false, sawSpot = false;
  for (const auto& s : r.skipped) {
    sawLink = sawLink || (s.path == link && s.reason == "now a real directory, not a symlink from qiv");
    sawSpot =
        sawSpot || (s.path == t / ".agents/skills/alpha" &&
                    s.reason == "this spot in the canonical store is now a symlink, not a real directory from qiv");
  }
  EXPECT_TRUE(sawLink);
  EXPECT_TRUE(sawSpot);
  // Something was skipped, so the lockfile is kept.
  EXPECT_TRUE(Exists(lockPath));
}

TEST_F(Uninstall, FatalProblemsStopBeforeAnyChange) {
  install(layout);
  auto before = snapshot(t.path());

  // A corrupt claude-dirs record is written after install. The expected snapshot is updated to
  // include it, so any difference would come from uninstall.
  WriteFile(layout.ClaudeDirsRecord(), "{not json");
  before[".agents/.claude-dirs.json"] = "{not json";
  Error err;
  UninstallResult r = run(&err);
  ASSERT_TRUE(err);
  // rfind at position 0 tests the prefix. The parser's detail follows and is not pinned.
  EXPECT_EQ(err.message().rfind("claudedirs: record " + layout.ClaudeDirsRecord() + " is corrupt: ", 0), 0u);
  // A run stopped by a fatal problem renders empty text even with the second argument true.
  EXPECT_EQ(UninstallResultText(r, true), "");
  EXPECT_EQ(snapshot(t.path()), before);
  // The record is removed so the busy-lock case below is tested on its own.
  ASSERT_EQ(::unlink(layout.ClaudeDirsRecord().c_str()), 0);
  before.erase(".agents/.claude-dirs.json");

  // Another install or uninstall holds this home.
  auto held = HomeLock::Acquire(layout, Duration{});
  ASSERT_TRUE(held.ok());
  r = run(&err);
  ASSERT_TRUE(err);
  // Is matches the busy error from HomeLock. The snapshot shows nothing changed.
  EXPECT_TRUE(Is(err, HomeLock::ErrBusy())) << err.message();
  EXPECT_EQ(snapshot(t.path()), before);
}

TEST_F(Uninstall, CodexTrustOfOurHooksGoesAndTheUsersFollowsTheirHooks) {
  install(layout);
  std::string hooks = t / ".codex/hooks.json", config = t / ".codex/config.toml";
  std::string bin = layout.Launcher();
  // Our entries first, so removing them moves the user's hooks up.
  WriteFile(
      hooks,
      "{\"hooks\": {\"PreToolUse\": [\n"
      "  {\"matcher\": \"Read|Edit|Write|apply_patch|Bash\", \"hooks\": [{\"type\": \"command\", \"command\": \"" +
          bin +
          " hook run codex secret\"}]},\n"
          "  {\"matcher\": \"Bash\", \"hooks\": [{\"type\": \"command\", \"command\": \"audit\"}, {\"type\": "
          "\"command\", \"command\": \"" +
          bin +
          " hook run codex danger\"}, {\"type\": \"command\", \"command\": \"lint\"}]}\n"
          "]}}\n");
  // The config as install left it, qiv's marked block included. base below cuts that block off.
  std::string userPart = ReadFile(config);
  // Builds one Codex trust table keyed by hooks.json path, event, group index and hook index.
  auto table = [&](const std::string& key, const std::string& hash) {
    return "\n[hooks.state.\"" + key + "\"]\ntrusted_hash = \"sha256:" + hash + "\"\n";
  };
  // Trust for another hooks.json. It must come through unchanged.
  std::string other = table("/elsewhere/hooks.json:pre_tool_use:0:0", "other");
  // Trust tables at 0:0 ours1 (the secret hook), 1:0 audit, 1:1 ours2 (the danger hook) and 1:2
  // lint.
  WriteFile(config, userPart + "\n[hooks.state]\n" + table(hooks + ":pre_tool_use:0:0", "ours1") +
                        table(hooks + ":pre_tool_use:1:0", "audit") + table(hooks + ":pre_tool_use:1:1", "ours2") +
                        table(hooks + ":pre_tool_use:1:2", "lint") + other);

  Error err;
  UninstallResult r = run(&err);
  ASSERT_FALSE(err) << err.message();
  std::string after = ReadFile(config);
  // Both trust tables for qiv's hooks are gone.
  EXPECT_EQ(after.find("ours"), std::string::npos) << after;
  // audit and lint now sit at 0:0 and 0:1 and keep their trust.
  std::string base = userPart.substr(0, userPart.find("\n# >>> qiv"));
  // Group 0 held only qiv's hook and goes, so group 1 becomes 0. Inside it the danger hook at
  // index 1 goes, so audit moves from 1:0 to 0:0 and lint from 1:2 to 0:1.
  EXPECT_EQ(after, base + "\n[hooks.state]\n" + table(hooks + ":pre_tool_use:0:0", "audit") +
                       table(hooks + ":pre_tool_use:0:1", "lint") + other);
  EXPECT_NE(std::find(r.configsWritten.begin(), r.configsWritten.end(), config), r.configsWritten.end());

  // With only our trust, Codex's empty [hooks.state] opener goes with it.
  WriteFile(config, "model = \"o4\"\n");
  install(layout);
  std::string mine = ReadFile(config);
  // Trust tables a and b are spliced in before qiv's block. They are keyed at the two groups
  // hooks.json will hold.
  WriteFile(config, mine.substr(0, mine.find("\n# >>> qiv")) + "\n[hooks.state]\n" +
                        table(hooks + ":pre_tool_use:0:0", "a") + table(hooks + ":pre_tool_use:1:0", "b") +
                        mine.substr(mine.find("\n# >>> qiv")));
  // hooks.json now holds only qiv's two groups, so both trust tables are qiv's.
  WriteFile(
      hooks,
      "{\"hooks\": {\"PreToolUse\": [{\"matcher\": \"Bash\", \"hooks\": [{\"type\": \"command\", \"command\": \"" +
          bin +
          " hook run codex secret\"}]}, {\"matcher\": \"Bash\", \"hooks\": [{\"type\": \"command\", \"command\": \"" +
          bin + " hook run codex danger\"}]}]}}\n");
  r = run(&err);
  ASSERT_FALSE(err) << err.message();
  // The config is back to its single line. Both tables, the [hooks.state] header and qiv's block
  // are gone.
  EXPECT_EQ(ReadFile(config), "model = \"o4\"\n");
}

TEST_F(Uninstall, PlanTextAndConfirmation) {
  UninstallPlan p;
  // A hand-built plan, so the text's sections and its closing line are checked without an install.
  p.configs = {"/h/.claude/settings.json"};
  p.skills = {"alpha \xE2\x86\x92 /h/.agents/skills/alpha"};
  p.notes = {"a note"};
  EXPECT_EQ(
      UninstallPlanText(p),
      "qiv uninstall will touch:\n"
      "\n"
      "configs — only the blocks carrying qiv's marker are taken out; the rest of each file stays byte for byte:\n"
      "  /h/.claude/settings.json\n"
      "\n"
      "skills in the canonical store:\n"
      "  alpha \xE2\x86\x92 /h/.agents/skills/alpha\n"
      "\n"
      "notes:\n"
      "  a note\n"
      "\n"
      "Never touched: existing backups, skills you installed yourself, and any config block that is not qiv's.\n");
  // Accepted: "yes" with surrounding spaces, a tab or a carriage return. Refused: an abbreviation,
  // another case, extra words and the empty answer.
  for (const char* yes : {"yes", "  yes\t", "yes\r"}) EXPECT_TRUE(ConfirmAnswer(yes)) << yes;
  for (const char* no : {"y", "YES", "yes please", ""}) EXPECT_FALSE(ConfirmAnswer(no)) << no;

  // An unreadable lockfile does not stop planning. It turns into a single note.
  WriteFile(lockPath, "{broken");
  UninstallPlan broken = PlanUninstall(layout);
  ASSERT_EQ(broken.notes.size(), 1u);
  EXPECT_TRUE(
      broken.notes[0].ends_with(") — this uninstall stops after the config part and leaves the canonical store alone"));
  // The note quotes the lockfile path and starts the store's own parse error in parentheses.
  EXPECT_EQ(broken.notes[0].rfind("lockfile " + lockPath + " cannot be read (store: lockfile ", 0), 0u);
}

}  // namespace
}  // namespace qiv::install
