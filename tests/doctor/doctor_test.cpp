/*
 * Tests the doctor, which inspects an install home and reports one Check per group and name with a
 * PASS, WARN or FAIL status, a detail, a file and a fix. The Doctor fixture points a Layout at a
 * temp dir, stubs the launcher and config probes to succeed, and its install() helper runs the
 * install steps so a test can damage one piece and compare the exact wording the doctor gives.
 * Other tests cover the text and JSON report forms, the marker and branch scanner over host config
 * files including very deep nesting, the launcher test run's deadline, and the config load probe,
 * which runs against a copy of the config home.
 */
#include "doctor/doctor.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>

#include "base/files.h"
#include "base/json.h"
#include "base/strfmt.h"
#include "base/text.h"
#include "doctor/probes.h"
#include "doctor/scan.h"
#include "home/backup.h"
#include "home/claudedirs.h"
#include "store/lock.h"
#include "store/store.h"
#include "support/testing.h"
#include "wire/wire.h"

namespace qiv::doctor {
namespace {

using qiv::testing::ReadFile;
using qiv::testing::TempDir;
using qiv::testing::WriteFile;
namespace fs = std::filesystem;

// A copy, so a report made inline may go away.
std::optional<Check> find(const Report& r, const std::string& group, const std::string& name) {
  // Returns the first check of that group and name, or nullopt; where one name repeats, as with
  // one check per declared dir or per launcher a config names, tests walk r.Checks themselves.
  for (const auto& c : r.Checks)
    if (c.Group == group && c.Name == name) return c;
  return std::nullopt;
}

// "group/name=STATUS" for every check, in order.
std::vector<std::string> outline(const Report& r) {
  std::vector<std::string> out;
  // Comparing these strings pins both the set and the order of checks in one expectation.
  for (const auto& c : r.Checks) out.push_back(c.Group + "/" + c.Name + "=" + std::string(StatusWord(c.status)));
  return out;
}

class Doctor : public ::testing::Test {
 protected:
  TempDir t;
  home::Layout layout = home::Layout::New(t.path());
  // A fixed clock, so texts that hold the recorded time can be compared exactly.
  TimePoint now = FromUnixSeconds(1700000000);
  // The same text goes to opts and to the wirer, so after install() the prompt check finds it
  // unchanged.
  std::string prompt = "Work carefully.\n";
  Options opts;

  void SetUp() override {
    // Both probes return an empty Error, which counts as success, so by default no binary or host
    // program is run.
    opts.Probe = [](const std::string&) { return Error(); };
    opts.ConfigProbe = [](const std::string&, const std::string&) { return Error(); };
    opts.Prompt = prompt;
    // Matches the version install() records, so prompt checks report the same build.
    opts.Version = "1.2.3";
  }

  // Install's pieces, as the install command runs them.
  void install(const home::Layout& l) {
    // alpha uses beta: the one cross-reference the fresh-install test counts.
    WriteFile(t / "src/alpha/SKILL.md", "---\nname: alpha\nmetadata:\n  uses: [beta]\n---\n");
    WriteFile(t / "src/beta/SKILL.md", "---\nname: beta\n---\n");
    store::SyncResult r;
    // These calls return an Error that converts to false on success.
    ASSERT_FALSE(store::Sync(l, t / "src", nullptr, now, &r));
    ASSERT_FALSE(store::SetBundles(store::LockPath(l), {"core"}, now));
    // The wirer gets the backup session and a ledger on the lockfile, then every surface of the
    // layout is wired in turn, stopping the test at the first failure.
    auto session = backup::InstallSession(l.BackupRoot(), now);
    ASSERT_TRUE(session.ok());
    wire::LockLedger ledger(store::LockPath(l), now);
    wire::Wirer w;
    w.Backup = &*session;
    w.Command = l.Launcher();
    w.Ledger = &ledger;
    w.Prompt = prompt;
    w.Version = "1.2.3";
    for (const auto& s : l.Surfaces()) {
      wire::Change c;
      ASSERT_FALSE(w.Install(s, c)) << s.Name;
    }
    // The launcher comes last and executable, so the launcher check can pass; the stubbed probe
    // never runs it.
    WriteFile(l.Launcher(), "#!/bin/sh\necho qiv\n", 0755);
  }
};

TEST_F(Doctor, NeverInstalledMachine) {
  Report r = doctor::Run(layout, opts);
  // A fixed order: common checks, then each surface's group, then binary in config last. codex's
  // host loads config passes here because the stubbed ConfigProbe reports no error.
  EXPECT_EQ(outline(r),
            (std::vector<std::string>{"common/installed=WARN",          "common/canonical store=FAIL",
                                      "common/lockfile=FAIL",           "common/launcher=FAIL",
                                      "claude/skill symlinks=FAIL",     "claude/hook=FAIL",
                                      "claude/statusline=FAIL",         "claude/attribution.sessionUrl=WARN",
                                      "claude/attribution.commit=WARN", "claude/attribution.pr=WARN",
                                      "claude/instruction files=WARN",  "claude/prompt=WARN",
                                      "codex/skill symlinks=FAIL",      "codex/hook=FAIL",
                                      "codex/statusline=FAIL",          "codex/prompt=WARN",
                                      "codex/host loads config=PASS",   "antigravity/skill symlinks=FAIL",
                                      "antigravity/hook=FAIL",          "antigravity/statusline=FAIL",
                                      "common/binary in config=WARN"}));
  EXPECT_EQ(find(r, "common", "lockfile")->Detail,
            "the lockfile does not exist — this machine has never finished an install, or the lockfile was deleted");
  EXPECT_EQ(find(r, "common", "canonical store")->Detail, "does not exist");
  // Both units the surface needs are listed, joined by a middle dot.
  EXPECT_EQ(find(r, "codex", "hook")->Fix, "reinstall to wire the hooks: " + layout.Launcher() +
                                               " hook run codex secret · " + layout.Launcher() +
                                               " hook run codex danger");
  EXPECT_TRUE(r.Failed());
}

TEST_F(Doctor, FreshInstallHasNoFailure) {
  install(layout);
  Report r = doctor::Run(layout, opts);
  // No check may fail; a failing one prints its group, name and detail.
  for (const auto& c : r.Checks) EXPECT_NE(c.status, Status::kFail) << c.Group << "/" << c.Name << ": " << c.Detail;
  EXPECT_EQ(find(r, "common", "lockfile")->Detail, "2 skills, recorded at " + FormatRFC3339Local(now));
  EXPECT_EQ(find(r, "common", "bundles")->Detail, "core");
  // Counts differ by surface: two links for two skills here, four for the antigravity group.
  EXPECT_EQ(find(r, "claude", "skill symlinks")->Detail, "2/2 symlinks are alive and point at the canonical store");
  EXPECT_EQ(find(r, "antigravity", "skill symlinks")->Detail,
            "4/4 symlinks are alive and point at the canonical store");
  EXPECT_EQ(find(r, "claude", "hook")->Detail, "secret + danger all present");
  EXPECT_EQ(find(r, "claude", "statusline")->Detail, "present, at statusLine.command");
  EXPECT_EQ(find(r, "codex", "statusline")->Detail, "qiv's [tui] status_line block is intact");
  EXPECT_EQ(find(r, "claude", "attribution.sessionUrl")->Detail, "attribution.sessionUrl is false (set by qiv)");
  EXPECT_EQ(find(r, "claude", "attribution.pr")->Detail, "attribution.pr is \"\" (set by qiv)");
  EXPECT_EQ(find(r, "claude", "instruction files")->Detail,
            "instructionFiles is \"claude-md-and-agents-md\" (set by qiv)");
  EXPECT_EQ(find(r, "claude", "prompt")->Detail, "base prompt from build 1.2.3 (set by qiv)");
  EXPECT_EQ(find(r, "common", "binary in config")->Detail, layout.Launcher() + " runs");
  EXPECT_EQ(find(r, "skills", "cross-references")->Detail, "1 cross-references between skills, all resolve");
  EXPECT_FALSE(r.Failed());

  // The prompt of another build, and no prompt at all.
  opts.Prompt = "Something newer.";
  opts.Version = "2.0.0";
  // The detail names the recorded build and this binary's version.
  EXPECT_EQ(find(doctor::Run(layout, opts), "claude", "prompt")->Detail,
            "base prompt from build 1.2.3, this binary is 2.0.0 — the text has changed since");
  // Prompt is optional; with no text the comparison is skipped and the detail says so, here for
  // the codex group.
  opts.Prompt.reset();
  EXPECT_EQ(find(doctor::Run(layout, opts), "codex", "prompt")->Detail,
            "base prompt from build 1.2.3 — not compared: the doctor was given no prompt text");
}

TEST_F(Doctor, StoreAndLinkDamageIsNamed) {
  install(layout);
  // beta is taken out of the canonical store, an untracked skill naming a missing one is added,
  // and codex's alpha link is pointed back at the source tree; codex's beta link is left dangling
  // by the first step.
  fs::remove_all(t / ".agents/skills/beta");
  WriteFile(t / ".agents/skills/handmade/SKILL.md", "---\nuses: [ghost]\n---\n");
  std::string link = t / ".codex/skills/alpha";
  ASSERT_EQ(::unlink(link.c_str()), 0);
  ASSERT_EQ(::symlink((t / "src/alpha").c_str(), link.c_str()), 0);
  Report r = doctor::Run(layout, opts);
  EXPECT_EQ(find(r, "common", "canonical store matches lockfile")->Detail,
            "recorded in the lockfile but absent from the canonical store: beta (does not exist)");
  EXPECT_EQ(find(r, "common", "untracked skills")->Detail,
            "present in the canonical store but not recorded in the lockfile: handmade");
  EXPECT_EQ(find(r, "codex", "skill symlinks")->Detail,
            "2/2 symlinks broken: alpha (points at " + (t / "src/alpha") +
                " instead of the canonical store); beta (broken: its target " + (t / ".agents/skills/beta") +
                " is gone)");
  // Cross-references are read from every skill in the store, the untracked one included, and each
  // dangling one is listed.
  EXPECT_EQ(
      find(r, "skills", "cross-references")->Detail,
      "some skill delegations point at a skill that is not installed: alpha delegates to beta, which is not installed; "
      "handmade delegates to ghost, which is not installed");
}

TEST_F(Doctor, HookEntriesOutOfPlace) {
  install(layout);
  std::string bin = layout.Launcher();
  // Builds one hook entry under this launcher: a matcher, then a single hook of the given type
  // running the given unit.
  auto entry = [&](const std::string& matcher, const std::string& unit, const std::string& type = "command") {
    return "{\"matcher\": \"" + matcher + "\", \"hooks\": [{\"type\": \"" + type + "\", \"command\": \"" + bin +
           " hook run claude " + unit + "\"}]}";
  };
  std::string settings = t / ".claude/settings.json";
  std::string both = bin + " hook run claude secret · " + bin + " hook run claude danger";
  // Each case replaces the whole settings file and expects the claude hook check's status, detail
  // and Fix text. The expected matchers are the full tool list for secret and Bash|PowerShell for
  // danger; a misplaced, malformed or missing unit fails, while a retired extra unit only warns.
  struct Case {
    std::string hooks;
    Status status;
    std::string detail, fix;
  } cases[] = {
      {"{\"PreToolUse\": [" + entry("Read|Edit|MultiEdit|Write|NotebookEdit|Grep|Bash|PowerShell", "secret") +
           "], \"SessionStart\": [" + entry("", "danger") + "]}",
       Status::kFail,
       "the hooks are in the file but outside the branch the host calls for them, so they do NOT run: danger sits at "
       "hooks.SessionStart[0].hooks[0].command instead of under hooks.PreToolUse",
       "move each hook back under the branch named above by hand (or delete the misplaced entries and reinstall): " +
           both},
      {"{\"PreToolUse\": [" + entry("Bash", "secret") + ", " + entry("Bash|PowerShell", "danger") + "]}", Status::kFail,
       "the hooks are in the right branch but malformed, so the host never calls them: secret has matcher \"Bash\" "
       "instead of \"Read|Edit|MultiEdit|Write|NotebookEdit|Grep|Bash|PowerShell\"",
       "reinstall to overwrite them with the correct shape: " + both},
      // The previous release's matcher, without the Grep tool that hands a file's lines to the model.
      {"{\"PreToolUse\": [" + entry("Read|Edit|Write|NotebookEdit|Bash|PowerShell", "secret") + ", " +
           entry("Bash|PowerShell", "danger") + "]}",
       Status::kFail,
       "the hooks are in the right branch but malformed, so the host never calls them: secret has matcher "
       "\"Read|Edit|Write|NotebookEdit|Bash|PowerShell\" instead of "
       "\"Read|Edit|MultiEdit|Write|NotebookEdit|Grep|Bash|PowerShell\"",
       "reinstall to overwrite them with the correct shape: " + both},
      {"{\"PreToolUse\": [" + entry("Bash|PowerShell", "danger", "prompt") + "]}", Status::kFail,
       "the hooks are in the right branch but malformed, so the host never calls them: danger has type \"prompt\" "
       "instead "
       "of \"command\"",
       "reinstall to overwrite them with the correct shape: " + both},
      {"{\"PreToolUse\": [" + entry("Bash|PowerShell", "danger") + "]}", Status::kFail, "missing hooks: secret",
       "wire the missing units back — each one is an entry under the hooks branch the host calls for it, run: " + bin +
           " hook run claude secret"},
      {"{\"PreToolUse\": [" + entry("Read|Edit|MultiEdit|Write|NotebookEdit|Grep|Bash|PowerShell", "secret") + ", " +
           entry("Bash|PowerShell", "danger") + ", " + entry("Bash", "tier") + "]}",
       Status::kWarn,
       "secret + danger all present, beside units an earlier version wired and this one retired — they still run, and "
       "let every call through: tier at hooks.PreToolUse[2].hooks[0].command",
       "run qiv install: it rewires the hooks and removes the retired entries"},
  };
  for (const auto& c : cases) {
    WriteFile(settings, "{\"hooks\": " + c.hooks + "}");
    auto h = find(doctor::Run(layout, opts), "claude", "hook");
    ASSERT_TRUE(h);
    EXPECT_EQ(h->status, c.status) << c.hooks;
    EXPECT_EQ(h->Detail, c.detail);
    EXPECT_EQ(h->Fix, c.fix);
  }

  // A hook of another surface in Codex's file.
  std::string stray =
      "{\"hooks\": {\"PreToolUse\": [{\"matcher\": \"Read|Edit|Write|apply_patch|Bash\", \"hooks\": "
      "[{\"type\": \"command\", \"command\": \"" +
      bin +
      " hook run codex secret\"}]}, {\"matcher\": \"Bash\", "
      "\"hooks\": [{\"type\": \"command\", \"command\": \"" +
      bin +
      " hook run codex danger\"}, "
      "{\"type\": \"command\", \"command\": \"" +
      bin + " hook run claude danger\"}]}]}}";
  // The stray is the second hook of the Bash entry, hence its path
  // hooks.PreToolUse[1].hooks[1].command in the detail.
  WriteFile(t / ".codex/hooks.json", stray);
  auto h = find(doctor::Run(layout, opts), "codex", "hook");
  EXPECT_EQ(h->status, Status::kWarn);
  EXPECT_EQ(h->Detail,
            "secret + danger all present, but a hook belonging to another surface sits here by mistake: "
            "claude danger at hooks.PreToolUse[1].hooks[1].command");

  // An unclosed array makes the file unparseable.
  WriteFile(settings, "{\"hooks\": [");
  Report broken = doctor::Run(layout, opts);
  h = find(broken, "claude", "hook");
  EXPECT_EQ(h->status, Status::kFail);
  EXPECT_EQ(h->Detail.rfind("not valid JSON: ", 0), 0u);
  // The file is reported once: the status line and the checks that only
  // look inside it are left out.
  EXPECT_FALSE(find(broken, "claude", "statusline"));
  EXPECT_FALSE(find(broken, "claude", "attribution.commit"));
}

TEST_F(Doctor, StatusLinesAndClaudeSettingsClaudeCodeSkips) {
  install(layout);
  std::string settings = t / ".claude/settings.json";
  // statusLine in the right place, but with type static.
  WriteFile(settings,
            "{\"statusLine\": {\"type\": \"static\", \"command\": \"" + layout.Launcher() + " statusline claude\"}}");
  Report r = doctor::Run(layout, opts);
  EXPECT_EQ(find(r, "claude", "statusline")->Detail,
            "statusLine is under the right key but its type is \"static\" instead of \"command\", so the host never "
            "runs the command");
  // The command now sits under another key, and attribution is a string.
  WriteFile(settings,
            "{\"other\": {\"command\": \"" + layout.Launcher() + " statusline claude\"}, \"attribution\": \"none\"}");
  r = doctor::Run(layout, opts);
  EXPECT_EQ(
      find(r, "claude", "statusline")->Detail,
      "a statusline command is in the file but outside the statusLine key, so the host never reads it: other.command");
  EXPECT_EQ(find(r, "claude", "attribution")->status, Status::kWarn);
  auto loads = find(r, "claude", "host loads config");
  ASSERT_TRUE(loads);
  // A string attribution warns in its own check and also fails host loads config for claude.
  EXPECT_EQ(loads->status, Status::kFail);
  EXPECT_NE(loads->Detail.find("attribution is a string, not an object"), std::string::npos) << loads->Detail;
}

// What install keeps as the user's, the doctor reports as kept, with the line
// that would show qiv's instead, never as a fault to wire back: every form of
// a user's tui in config.toml, and a user's own statusLine.
TEST_F(Doctor, AStatusLineInstallKeepsIsTheUsers) {
  install(layout);
  // Each case writes a user's status line, reruns install and expects a WARN starting "yours,
  // kept: " whose Fix text holds the line that would show qiv's own.
  struct Case {
    std::string surface, file, text;
  } cases[] = {
      {"codex", ".codex/config.toml", "[tui]\nstatus_line = [\"model\"]\n"},
      {"codex", ".codex/config.toml", "[tui]\ntheme = \"x\"\n"},
      {"codex", ".codex/config.toml", "tui.status_line = [\"model\", \"git-branch\"]\n"},
      {"codex", ".codex/config.toml", "tui = { theme = \"x\" }\n"},
      {"claude", ".claude/settings.json", "{\"statusLine\": {\"type\": \"command\", \"command\": \"~/bin/mine\"}}\n"},
      {"antigravity", ".gemini/antigravity-cli/settings.json",
       "{\"statusLine\": {\"type\": \"command\", \"command\": \"x\"}}"},
  };
  for (const auto& c : cases) {
    WriteFile(t / c.file, c.text);
    install(layout);
    // Install keeps the user's status line.
    if (c.surface == "codex") {
      ASSERT_EQ(ReadFile(t / c.file), c.text);
    } else {
      auto now = ParseJson(ReadFile(t / c.file));
      ASSERT_TRUE(now.ok());
      ASSERT_EQ((*now)["statusLine"], (*ParseJson(c.text))["statusLine"]) << c.text;
    }
    auto check = find(doctor::Run(layout, opts), c.surface, "statusline");
    ASSERT_TRUE(check) << c.text;
    EXPECT_EQ(check->status, Status::kWarn) << c.text << check->Detail;
    EXPECT_TRUE(HasPrefix(check->Detail, "yours, kept: ")) << check->Detail;
    std::string line = c.surface == "codex" ? "status_line = [\"model-with-reasoning\""
                                            : "\"command\": \"" + layout.Launcher() + " statusline " + c.surface + "\"";
    EXPECT_NE(check->Fix.find(line), std::string::npos) << check->Fix;
  }
  // Without install rerunning, a config.toml with no tui table gets a plain detail instead of the
  // kept wording.
  WriteFile(t / ".codex/config.toml", "model = \"o3\"\n");
  EXPECT_EQ(find(doctor::Run(layout, opts), "codex", "statusline")->Detail, "no status_line key in the [tui] table");
}

TEST_F(Doctor, LaunchersTheConfigsName) {
  install(layout);
  // Not executable: the hosts cannot run it.
  ASSERT_EQ(::chmod(layout.Launcher().c_str(), 0644), 0);
  Report r = doctor::Run(layout, opts);
  // The detail shows the mode as a permission string.
  EXPECT_EQ(find(r, "common", "launcher")->Detail, "not executable (-rw-r--r--)");
  EXPECT_EQ(find(r, "common", "launcher")->status, Status::kFail);
  ASSERT_EQ(::chmod(layout.Launcher().c_str(), 0755), 0);

  // A settings.json that calls a launcher in another folder.
  std::string other = t / "opt/qiv";
  WriteFile(other, "#!/bin/sh\n", 0755);
  WriteFile(t / ".claude/settings.json",
            "{\"statusLine\": {\"type\": \"command\", \"command\": \"" + other + " statusline claude\"}}");
  r = doctor::Run(layout, opts);
  std::vector<const Check*> bins;
  for (const auto& c : r.Checks)
    if (c.Name == "binary in config") bins.push_back(&c);
  // Two such checks now: the standard launcher's and the one claude's settings name. The second
  // warns even though it runs, and carries the settings file as File.
  ASSERT_EQ(bins.size(), 2u);
  EXPECT_EQ(bins[0]->Detail, layout.Launcher() + " runs");
  EXPECT_EQ(bins[1]->status, Status::kWarn);
  EXPECT_EQ(bins[1]->Detail, other + " runs (not the standard launcher " + layout.Launcher() + ")");
  EXPECT_EQ(bins[1]->File, t / ".claude/settings.json");

  // Only the other launcher's probe fails: the standard launcher still passes, and the failure
  // lands on the second binary in config check.
  opts.Probe = [&](const std::string& p) { return p == other ? Error("exit status 3") : Error(); };
  r = doctor::Run(layout, opts);
  EXPECT_EQ(find(r, "common", "launcher")->status, Status::kPass);
  bool failed = false;
  for (const auto& c : r.Checks)
    failed = failed || (c.Name == "binary in config" && c.status == Status::kFail &&
                        c.Detail == "test run of " + other + " (not the standard launcher " + layout.Launcher() +
                                        ") failed: exit status 3");
  EXPECT_TRUE(failed);

  // With no probe nothing is run: the standard launcher is reported present but unchecked, with
  // the version command as the way to confirm it.
  opts.Probe = nullptr;
  // A directory replaces the other launcher, and its check reports that it is not a regular file.
  fs::remove(other);
  fs::create_directories(other);
  r = doctor::Run(layout, opts);
  EXPECT_EQ(find(r, "common", "binary in config")->Detail, layout.Launcher() + " is present but was NOT run to check");
  EXPECT_EQ(find(r, "common", "binary in config")->Fix,
            "run `" + layout.Launcher() + " version` to confirm it yourself");
  bool dir = false;
  for (const auto& c : r.Checks)
    dir = dir || c.Detail == "the config points at " + other + " (not the standard launcher " + layout.Launcher() +
                                 "): not a regular file (d---------)";
  EXPECT_TRUE(dir);
}

TEST_F(Doctor, ClaudeDirsCodexAnswersAndTrust) {
  // here exists and is wired, gone is only in the record; the record is saved before install so
  // both are declared.
  std::string here = t / "work-claude", gone = t / "old-claude";
  fs::create_directories(here);
  ASSERT_FALSE(claudedirs::Save(layout.ClaudeDirsRecord(), {here, gone}, now));
  install(layout.WithClaudeDirs({here}));
  // An error wrapping ErrCannotVerify turns host loads config into a warning with a "cannot
  // verify:" detail instead of a failure.
  opts.ConfigProbe = [](const std::string&, const std::string&) {
    return Errorf("%w: exec: \"codex\": executable file not found in $PATH", ErrCannotVerify());
  };
  int trustAsked = 0;
  // Trust states are keyed by the hooks file path, the event and two indices; one entry is
  // modified, which fails hook trust and is named in its detail.
  opts.CodexTrust = [&](const std::string& hooks, const std::string&) -> Result<HookTrust> {
    trustAsked++;
    EXPECT_EQ(hooks, t / ".codex/hooks.json");
    return HookTrust{{{hooks + ":pre_tool_use:0:0", "trusted"}, {hooks + ":pre_tool_use:1:0", "modified"}}};
  };
  Report r = doctor::Run(layout, opts);
  int claudeHooks = 0, warnDirs = 0, passDirs = 0;
  for (const auto& c : r.Checks) {
    passDirs += c.Name == "declared dir" && c.File == here && c.Detail == "present — checked below as a claude surface";
    claudeHooks += c.Group == "claude" && c.Name == "hook" && c.status == Status::kPass;
    warnDirs += c.Name == "declared dir" && c.status == Status::kWarn && c.File == gone;
  }
  // One hook check passes for the default claude surface and one for the declared dir.
  EXPECT_EQ(claudeHooks, 2);
  EXPECT_EQ(warnDirs, 1);
  EXPECT_EQ(passDirs, 1);
  auto loads = find(r, "codex", "host loads config");
  EXPECT_EQ(loads->status, Status::kWarn);
  EXPECT_EQ(loads->Detail, "cannot verify: exec: \"codex\": executable file not found in $PATH");
  auto trust = find(r, "codex", "hook trust");
  ASSERT_TRUE(trust);
  EXPECT_EQ(trust->status, Status::kFail);
  EXPECT_EQ(trust->Fix,
            "run qiv install again (it trusts qiv's own hooks through Codex and no others), or open Codex, run /hooks "
            "and trust the qiv hooks");
  EXPECT_NE(trust->Detail.find(":pre_tool_use:1:0 (modified)"), std::string::npos);
  // Trust is asked once per run.
  EXPECT_EQ(trustAsked, 1);

  // A plain error from the config probe fails the check, and a trust query that cannot verify
  // drops the hook trust check altogether.
  opts.ConfigProbe = [](const std::string&, const std::string&) {
    return Error("codex doctor reported `config could not be loaded`");
  };
  opts.CodexTrust = [](const std::string&, const std::string&) -> Result<HookTrust> {
    return Errorf("%w: codex is not installed", ErrCannotVerify());
  };
  r = doctor::Run(layout, opts);
  EXPECT_EQ(find(r, "codex", "host loads config")->status, Status::kFail);
  EXPECT_FALSE(find(r, "codex", "hook trust"));

  // Our hooks are in the file but Codex lists none of them (another tool's
  // entry moved them): Codex runs none, so the guard is off.
  opts.CodexTrust = [](const std::string&, const std::string&) -> Result<HookTrust> { return HookTrust{}; };
  r = doctor::Run(layout, opts);
  ASSERT_TRUE(find(r, "codex", "hook trust"));
  EXPECT_EQ(find(r, "codex", "hook trust")->status, Status::kFail);

  // No hook of ours in the file: nothing to ask Codex about.
  opts.CodexTrust = [&](const std::string&, const std::string&) -> Result<HookTrust> {
    trustAsked++;
    return HookTrust{};
  };
  // An empty hooks file holds no hook to ask about, so the query is skipped and the count stays at
  // 1.
  WriteFile(t / ".codex/hooks.json", "{}");
  r = doctor::Run(layout, opts);
  EXPECT_FALSE(find(r, "codex", "hook trust"));
  EXPECT_EQ(trustAsked, 1);

  // An unreadable dirs record fails, and its check opens the report.
  WriteFile(layout.ClaudeDirsRecord(), "{oops");
  r = doctor::Run(layout, opts);
  auto rec = find(r, "claude config dirs (multi-account)", "record");
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->status, Status::kFail);
  EXPECT_EQ(r.Checks.front().Name, "record");
}

TEST_F(Doctor, GuardConfiguration) {
  // Writes a guard config into a project dir, loads it into the options and returns only the guard
  // config group's checks.
  auto check = [&](const std::string& text) {
    WriteFile(t / "proj/.aiguard.json", text);
    opts.GuardConfig = guard::LoadGuardConfig(t / "proj");
    Report r = doctor::Run(layout, opts);
    std::vector<Check> out;
    for (const auto& c : r.Checks)
      if (c.Group == "guard config") out.push_back(c);
    return out;
  };
  // Allowing everything re-exposes the guard's own config, so it warns, and it is the group's only
  // check.
  auto star = check("{\"allow\": [\"*\"]}");
  ASSERT_EQ(star.size(), 1u);
  EXPECT_EQ(star[0].Name, "allow list");
  EXPECT_EQ(star[0].status, Status::kWarn);
  EXPECT_EQ(
      star[0].Detail.rfind("the allow list re-exposes the guard's own config .aiguard.json (the agent can now edit "
                           "the rule table) and other default-protected secrets: *.env, *.jks, ",
                           0),
      0u)
      << star[0].Detail;

  // One rule names a replacement and one has the pattern "(" with no use; the deny list warns, and
  // the allow list check finds nothing re-exposed.
  auto deny = check("{\"dangerDeny\": [{\"pattern\": \"rm -rf\", \"use\": \"trash\"}, {\"pattern\": \"(\"}]}");
  ASSERT_EQ(deny.size(), 2u);
  EXPECT_EQ(deny[0].Name, "deny list");
  EXPECT_EQ(deny[0].status, Status::kWarn);
  EXPECT_EQ(deny[1].Detail, "no allow entry re-exposes a default-protected secret");

  auto ok = check("{\"dangerDeny\": [{\"pattern\": \"rm -rf\", \"use\": \"trash\"}]}");
  EXPECT_EQ(ok[0].Detail, "1 dangerDeny rule(s) in force");

  // An unparseable config gives a single check saying the guard falls back to its defaults.
  auto broken = check("{not json");
  ASSERT_EQ(broken.size(), 1u);
  EXPECT_EQ(broken[0].Detail.rfind("could not be parsed, so the guard is running on the defaults only (its allow, "
                                   "dangerAllow and dangerDeny no longer apply): ",
                                   0),
            0u);
}

// ReportText groups checks by group in first-seen order, so common's two checks print together
// though claude's lies between them, and only the failing check prints its file and fix here.
// ReportJSON keeps the input order, writes <, > and & as Unicode escapes, and leaves out file and
// fix on the non-failing checks.
TEST(DoctorReport, TextAndJson) {
  Report r;
  r.Checks = {{"common", "lockfile", Status::kPass, "2 skills", "/h/lock", "fix it"},
              {"claude", "hook", Status::kFail, "missing <x> & y", "/h/s.json", "run qiv install"},
              {"common", "binary in config", Status::kWarn, "no config", "-", "-"}};
  EXPECT_EQ(ReportText("/h", r),
            "qiv doctor — home /h\n"
            "\n"
            "common\n"
            "  [PASS]     lockfile: 2 skills\n"
            "  [WARN]     binary in config: no config\n"
            "\n"
            "claude\n"
            "  [FAIL]     hook: missing <x> & y\n"
            "      file: /h/s.json\n"
            "      fix:  run qiv install\n"
            "\n"
            "Total: 1 pass · 1 warn · 1 fail\n");
  EXPECT_EQ(ReportJSON("/h", r),
            "{\n"
            "  \"home\": \"/h\",\n"
            "  \"ok\": false,\n"
            "  \"tally\": {\n"
            "    \"pass\": 1,\n"
            "    \"warn\": 1,\n"
            "    \"fail\": 1\n"
            "  },\n"
            "  \"checks\": [\n"
            "    {\n"
            "      \"group\": \"common\",\n"
            "      \"name\": \"lockfile\",\n"
            "      \"status\": \"PASS\",\n"
            "      \"detail\": \"2 skills\"\n"
            "    },\n"
            "    {\n"
            "      \"group\": \"claude\",\n"
            "      \"name\": \"hook\",\n"
            "      \"status\": \"FAIL\",\n"
            "      \"detail\": \"missing \\u003cx\\u003e \\u0026 y\",\n"
            "      \"file\": \"/h/s.json\",\n"
            "      \"fix\": \"run qiv install\"\n"
            "    },\n"
            "    {\n"
            "      \"group\": \"common\",\n"
            "      \"name\": \"binary in config\",\n"
            "      \"status\": \"WARN\",\n"
            "      \"detail\": \"no config\"\n"
            "    }\n"
            "  ]\n"
            "}\n");
  // Without the failing check, ok turns true.
  r.Checks.erase(r.Checks.begin() + 1);
  EXPECT_FALSE(r.Failed());
  EXPECT_NE(ReportJSON("/h", r).find("\"ok\": true"), std::string::npos);
}

TEST(DoctorScan, MarkersAndBranches) {
  // A single-quoted launcher path with a space parses into bin, surface and unit.
  auto m = readMarker("'/home/a b/.local/bin/qiv' hook run claude secret");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->bin, "/home/a b/.local/bin/qiv");
  EXPECT_EQ(m->surface, "claude");
  EXPECT_EQ(m->unit, "secret");
  EXPECT_EQ(readMarker("C:/Users/x/qiv.exe statusline codex")->surface, "codex");
  // A binary whose name is not the launcher's, and a command with neither hook run nor statusline,
  // give no marker.
  EXPECT_FALSE(readMarker("/usr/bin/notqiv hook run claude secret"));
  EXPECT_FALSE(readMarker("qiv version"));
  // The doctor sees as qiv's exactly what install replaces and uninstall takes out.
  for (const char* cmd : {"qiv hook run claude", "/x/qiv/  hook run codex danger", "'/it'\\''s/qiv' statusline x",
                          "C:\\Users\\qiv.exe hook run claude secret", "mytool --flag hook run qiv"}) {
    EXPECT_EQ(readMarker(cmd).has_value(), wire::ourCommand(cmd, " hook run ") || wire::ourCommand(cmd, " statusline "))
        << cmd;
  }

  // In these cases a match needs the branch followed by a numeric index and then .command or
  // .hooks[n].command; a non-numeric index, a hooks step with no index, or a longer name after the
  // prefix do not match.
  EXPECT_TRUE(branchMatches("hooks.PreToolUse[0].command", "hooks.PreToolUse"));
  EXPECT_TRUE(branchMatches("hooks.PreToolUse[12].hooks[3].command", "hooks.PreToolUse"));
  EXPECT_FALSE(branchMatches("hooks.PreToolUse[x].command", "hooks.PreToolUse"));
  EXPECT_FALSE(branchMatches("hooks.PreToolUse[0].hooks.command", "hooks.PreToolUse"));
  EXPECT_FALSE(branchMatches("hooks.PreToolUseX[0].command", "hooks.PreToolUse"));

  ParsedConfig pc =
      ScanText("f", R"({"z": {"matcher": "M", "list": [{"type": "command", "command": "qiv hook run codex danger"}]},
                                    "a": {"command": "/x/qiv statusline claude"}})");
  // Markers come out in path order, a before z; the matcher is taken from an enclosing object and
  // the kind from the type beside the command.
  ASSERT_EQ(pc.markers.size(), 2u);
  EXPECT_EQ(pc.markers[0].at, "a.command");
  EXPECT_EQ(pc.markers[1].at, "z.list[0].command");
  EXPECT_EQ(pc.markers[1].matcher, "M");
  EXPECT_EQ(pc.markers[1].kind, "command");
  // Text with only whitespace gives no tree.
  EXPECT_EQ(ScanText("f", "  \n").tree.has_value(), false);
}

// A host file nested tens of thousands of levels deep is read like any
// other: the walk keeps its own stack.
TEST(DoctorScan, DeeplyNestedFiles) {
  constexpr int kDepth = 30000;
  // 30000 nested arrays with nothing inside: no error and no markers.
  std::string arrays = std::string(kDepth, '[') + std::string(kDepth, ']');
  ParsedConfig pc = ScanText("f", arrays);
  EXPECT_FALSE(pc.err);
  EXPECT_TRUE(pc.markers.empty());
  std::string objects;
  for (int i = 0; i < kDepth; i++) objects += "{\"a\":";
  objects += "{\"matcher\": \"M\", \"command\": \"qiv statusline claude\"}" + std::string(kDepth, '}');
  pc = ScanText("f", objects);
  ASSERT_EQ(pc.markers.size(), 1u);
  // Each object level adds "a." to the path, two characters, so the path is 2 × depth plus the
  // length of command.
  EXPECT_EQ(pc.markers[0].at.size(), 2u * kDepth + std::string("command").size());
  EXPECT_EQ(pc.markers[0].matcher, "M");
}

TEST_F(Doctor, DeeplyNestedSettingsAreAFindingNotACrash) {
  install(layout);
  std::string deep;
  // Alternates objects and arrays 30000 levels deep; the closing loop runs i back down so each
  // closer matches its opener.
  for (int i = 0; i < 30000; i++) deep += i % 2 ? "[" : "{\"x\":";
  for (int i = 30000; i-- > 0;) deep += i % 2 ? "]" : "}";
  WriteFile(t / ".claude/settings.json", deep);
  Report r = doctor::Run(layout, opts);
  auto hook = find(r, "claude", "hook");
  ASSERT_TRUE(hook);
  // The deep file is read, holds no hook, and reports both units missing.
  EXPECT_EQ(hook->Detail, "missing hooks: secret, danger");
}

TEST(DoctorProbes, LauncherTestRunHasADeadline) {
  TempDir t;
  std::string hang = t / "hang", loud = t / "loud", fine = t / "fine";
  WriteFile(hang, "#!/bin/sh\nsleep 30\n", 0755);
  WriteFile(loud, "#!/bin/sh\necho 'no such   command'\nexit 2\n", 0755);
  WriteFile(fine, "#!/bin/sh\n[ \"$1\" = version ] && echo v1\n", 0755);
  // A script that sleeps past the 300 ms deadline is killed, and the message names the deadline.
  Error e = TryRunBinary(hang, {}, Duration::Milliseconds(300));
  ASSERT_TRUE(e);
  EXPECT_EQ(e.message(), "signal: killed (no answer within 300ms)");
  e = TryRunBinary(loud);
  ASSERT_TRUE(e);
  // A failing exit adds the output in parentheses, with its runs of spaces collapsed.
  EXPECT_EQ(e.message(), "exit status 2 (no such command)");
  // fine prints only when asked for version, and exits zero.
  EXPECT_FALSE(TryRunBinary(fine));

  // The command's own probe allows five seconds.
  RunSpec seen;
  (void)TryRunBinary(fine, [&](const RunSpec& s) {
    seen = s;
    RunResult r;
    r.started = true;
    r.exitCode = 0;
    return r;
  });
  EXPECT_EQ(seen.timeout, Duration::Seconds(5));
  // The run is the binary with the single argument version.
  EXPECT_EQ(seen.argv, (std::vector<std::string>{fine, "version"}));
}

TEST(DoctorProbes, CodexIsAskedAboutACopyOfTheConfig) {
  TempDir t;
  std::string config = t / "home/.codex/config.toml";
  WriteFile(config, "model = \"o3\"\n");
  ASSERT_FALSE(MkdirAll(t / "scratch", 0755));
  codex::CodexProbe probe;
  // lookPath is stubbed, so no real program is searched for.
  probe.lookPath = [](std::string_view) -> Result<std::string> { return std::string("/opt/codex"); };
  std::string seenHome, seenConfig;
  probe.run = [&](const RunSpec& spec) {
    // CODEX_HOME is expected as the first environment entry; the runner reads the config through
    // it and writes a scratch file there.
    seenHome = spec.env.at(0).substr(std::string("CODEX_HOME=").size());
    seenConfig = ReadFile(seenHome + "/config.toml");
    WriteFile(seenHome + "/tmp/scratch", "codex writes here");
    RunResult r;
    r.started = true;
    r.exitCode = 1;  // an error status alone is no verdict
    r.out = "✓ config loaded";
    return r;
  };
  // The probe saw the same config text in a different home, that home is removed afterwards, and
  // the real directory still holds only config.toml, so the scratch write never reached it.
  EXPECT_FALSE(AskCodexLoadsConfig("codex", config, probe, t / "scratch"));
  EXPECT_EQ(seenConfig, "model = \"o3\"\n");
  EXPECT_NE(seenHome, t / "home/.codex");
  EXPECT_FALSE(Exists(seenHome));
  EXPECT_EQ(*ListDir(t / "home/.codex"), std::vector<std::string>{"config.toml"});

  probe.run = [](const RunSpec&) {
    RunResult r;
    r.started = true;
    r.exitCode = 1;
    r.err = "Config could not be loaded: bad";
    return r;
  };
  // The stderr text is reduced to a fixed message and is a plain error, not ErrCannotVerify.
  Error e = AskCodexLoadsConfig("codex", config, probe, t / "scratch");
  ASSERT_TRUE(e);
  EXPECT_FALSE(Is(e, ErrCannotVerify()));
  EXPECT_EQ(e.message(), "codex doctor reported `config could not be loaded`");
  // For a surface other than codex nothing is asked and no error is returned.
  EXPECT_FALSE(AskCodexLoadsConfig("claude", config, probe, t / "scratch"));

  probe.lookPath = [](std::string_view) -> Result<std::string> {
    return Error("exec: \"codex\": executable file not found in $PATH");
  };
  // When the program cannot be found, the error wraps ErrCannotVerify and says cannot verify.
  e = AskCodexLoadsConfig("codex", config, probe, t / "scratch");
  EXPECT_TRUE(Is(e, ErrCannotVerify()));
  EXPECT_EQ(e.message(), "cannot verify: exec: \"codex\": executable file not found in $PATH");
}

}  // namespace
}  // namespace qiv::doctor
