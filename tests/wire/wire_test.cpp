/*
 * Tests Wirer, which adds and removes qiv's hook, statusline, attribution and plugin entries in
 * each host's config files. The same file also covers the helpers it uses: command recognition,
 * launcher quoting, symlink resolution, backup restore and CheckClaudeSettings. The Wire fixture
 * builds a home Layout in a temporary directory, a backup session and a FakeLedger, and nextRun
 * opens a new session as a later command would. Owned keys pass through the ledger as a claim,
 * then the write, then a confirm or a release, and Reconcile settles claims left pending by a run
 * that died. Tests check exact bytes, file modes, backups and the Written, Skipped and Invalid
 * lists of each Change.
 */
#include "wire/wire.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>

#include "base/files.h"
#include "base/json.h"
#include "base/jsonscan.h"
#include "base/strfmt.h"
#include "base/text.h"
#include "store/lock.h"
#include "support/testing.h"

namespace qiv::wire {

using store::ClaimAttributionKeys;
using store::LoadLock;
namespace {

using qiv::testing::ModeOf;
using qiv::testing::ReadFile;
using qiv::testing::TempDir;
using qiv::testing::WriteFile;

// An in-memory lockfile record of owned keys, with the order of its calls.
class FakeLedger : public KeyLedger {
 public:
  // owned holds (file, key) pairs recorded as qiv's. pending holds pairs claimed whose write has
  // not been confirmed.
  std::set<std::pair<std::string, std::string>> owned, pending;
  // Each claim, confirm, release and forget, as "verb key1,key2", so tests can assert the order of
  // calls.
  std::vector<std::string> log;
  // When set, Claim logs the call and returns this error without recording anything as pending.
  Error failClaim;
  // Runs before the failure check, so it fires even for a claim that then fails.
  std::function<void()> onClaim;  // runs at each claim (another program writing meanwhile)

  // Only confirmed keys count as owned. A pending claim does not.
  bool Owned(const std::string& file, const std::string& key) override { return owned.count({file, key}) > 0; }
  // Each pending pair of this file whose key is listed is dropped. Before that, it is promoted to
  // owned if landed says the key holds qiv's value. Pairs of other files and unlisted keys are
  // left alone.
  Error Reconcile(const std::string& file, const std::vector<std::string>& keys,
                  const std::function<bool(const std::string&)>& landed) override {
    for (auto it = pending.begin(); it != pending.end();) {
      if (it->first == file && std::find(keys.begin(), keys.end(), it->second) != keys.end()) {
        if (landed(it->second)) owned.insert(*it);
        it = pending.erase(it);
      } else {
        ++it;
      }
    }
    return Error();
  }
  // Records the keys as pending, the state a run is in between its claim and its write.
  Error Claim(const std::string& file, const std::vector<std::string>& keys) override {
    log.push_back("claim " + Join(keys, ","));
    if (onClaim) onClaim();
    if (failClaim) return failClaim;
    for (const auto& k : keys) pending.insert({file, k});
    return Error();
  }
  // Moves each key from pending to owned, as after a write that landed.
  Error Confirm(const std::string& file, const std::vector<std::string>& keys) override {
    log.push_back("confirm " + Join(keys, ","));
    for (const auto& k : keys) {
      pending.erase({file, k});
      owned.insert({file, k});
    }
    return Error();
  }
  // Drops the pending claims only. Anything already owned stays.
  Error Release(const std::string& file, const std::vector<std::string>& keys) override {
    log.push_back("release " + Join(keys, ","));
    for (const auto& k : keys) pending.erase({file, k});
    return Error();
  }
  // Drops ownership, as uninstall does once it has removed the keys.
  Error Forget(const std::string& file, const std::vector<std::string>& keys) override {
    log.push_back("forget " + Join(keys, ","));
    for (const auto& k : keys) owned.erase({file, k});
    return Error();
  }
};

class Wire : public ::testing::Test {
 protected:
  TempDir t;
  home::Layout layout = home::Layout::New(t.path());
  TimePoint now = FromUnixSeconds(1700000000);
  // Counts nextRun calls, so each new session is one second later than the last: 1700000001, then
  // 1700000002, and so on.
  int sessions = 0;
  backup::Session session = backup::Session::New(t / ".qiv-backups", now);
  FakeLedger ledger;
  Wirer w;
  // Hook commands are this path followed by " hook run <surface> <unit>", as hookCmd builds them.
  std::string launcher = layout.Launcher();
  std::string settings = t / ".claude/settings.json";
  std::string claudeMd = t / ".claude/CLAUDE.md";

  void SetUp() override {
    w.Backup = &session;
    w.Command = launcher;
    w.Ledger = &ledger;
    w.Prompt = "Work carefully.\n";
    w.Version = "0.1.0";
  }
  // A fresh backup session, as the next command run would open.
  void nextRun() {
    sessions++;
    session = backup::Session::New(t / ".qiv-backups", now + std::chrono::seconds(sessions));
  }
  // An unknown name gives a default Surface.
  home::Surface surface(const std::string& name) {
    for (auto& s : layout.Surfaces())
      if (s.Name == name) return s;
    return {};
  }
  // When err is given, the error goes back to the test to check. Without it, any error fails the
  // test.
  Change install(const std::string& name, Error* err = nullptr) {
    Change c;
    Error e = w.Install(surface(name), c);
    if (err)
      *err = e;
    else
      EXPECT_FALSE(e) << e.message();
    return c;
  }
  Change uninstall(const std::string& name, Error* err = nullptr) {
    Change c;
    Error e = w.Uninstall(surface(name), c);
    if (err)
      *err = e;
    else
      EXPECT_FALSE(e) << e.message();
    return c;
  }
  std::string hookCmd(const std::string& surface, const std::string& unit) {
    return launcher + " hook run " + surface + " " + unit;
  }
};

// With no settings file, install writes exactly these bytes: two PreToolUse entries, the
// attribution and pluginConfigs objects and statusLine. Indentation is two spaces and there is no
// trailing newline.
TEST_F(Wire, FreshClaudeSettingsHoldExactlyTheProgramsEntries) {
  Change c = install("claude");
  EXPECT_EQ(c.Written, (std::vector<std::string>{settings, claudeMd}));
  EXPECT_TRUE(c.Skipped.empty());
  EXPECT_TRUE(c.Invalid.empty());
  const std::string L = launcher;
  EXPECT_EQ(ReadFile(settings),
            "{\n"
            "  \"hooks\": {\n"
            "    \"PreToolUse\": [\n"
            "      {\n"
            "        \"matcher\": \"Read|Edit|MultiEdit|Write|NotebookEdit|Grep|Bash|PowerShell\",\n"
            "        \"hooks\": [\n"
            "          {\n"
            "            \"type\": \"command\",\n"
            "            \"command\": \"" +
                L +
                " hook run claude secret\",\n"
                "            \"timeout\": 30,\n"
                "            \"statusMessage\": \"qiv secret\"\n"
                "          }\n"
                "        ]\n"
                "      },\n"
                "      {\n"
                "        \"matcher\": \"Bash|PowerShell\",\n"
                "        \"hooks\": [\n"
                "          {\n"
                "            \"type\": \"command\",\n"
                "            \"command\": \"" +
                L +
                " hook run claude danger\",\n"
                "            \"timeout\": 30,\n"
                "            \"statusMessage\": \"qiv danger\"\n"
                "          }\n"
                "        ]\n"
                "      }\n"
                "    ]\n"
                "  },\n"
                "  \"attribution\": {\n"
                "    \"sessionUrl\": false,\n"
                "    \"commit\": \"\",\n"
                "    \"pr\": \"\"\n"
                "  },\n"
                "  \"pluginConfigs\": {\n"
                "    \"cc-plugin-agents-md@builtin\": {\n"
                "      \"options\": {\n"
                "        \"instructionFiles\": \"claude-md-and-agents-md\"\n"
                "      }\n"
                "    }\n"
                "  },\n"
                "  \"statusLine\": {\n"
                "    \"type\": \"command\",\n"
                "    \"command\": \"" +
                L +
                " statusline claude\"\n"
                "  }\n"
                "}");
  EXPECT_EQ(ModeOf(settings), 0600u);
  EXPECT_EQ(ModeOf(t / ".claude"), 0700u);
  // The file was new, so nothing was backed up and no session directory was made.
  EXPECT_FALSE(Exists(session.Dir())) << "a new file has nothing to back up";
  // Four attribution keys are set. The fourth is claimed and confirmed on its own after the three
  // attribution keys of settings.json.
  ASSERT_EQ(c.AttributionSet.size(), 4u);
  EXPECT_EQ(c.AttributionSet[3].Key, "user@example.com");
  EXPECT_EQ(ledger.log, (std::vector<std::string>{"claim sessionUrl,commit,pr", "confirm sessionUrl,commit,pr",
                                                  "claim user@example.com", "confirm user@example.com"}));
}

TEST_F(Wire, CodexAndAntigravityShapes) {
  Change codex = install("codex");
  // The codex surface writes hooks.json, config.toml and AGENTS.md, in that order.
  EXPECT_EQ(codex.Written,
            (std::vector<std::string>{t / ".codex/hooks.json", t / ".codex/config.toml", t / ".codex/AGENTS.md"}));
  auto hooks = ParseOrderedJson(ReadFile(t / ".codex/hooks.json"));
  ASSERT_TRUE(hooks.ok());
  auto& pre = (*hooks)["hooks"]["PreToolUse"];
  ASSERT_EQ(pre.size(), 2u);
  EXPECT_EQ(pre[0]["matcher"], "Read|Edit|Write|apply_patch|Bash");
  EXPECT_EQ(pre[1]["matcher"], "Bash");
  EXPECT_EQ(pre[1]["hooks"][0]["command"], hookCmd("codex", "danger"));
  EXPECT_EQ(pre[1]["hooks"][0]["statusMessage"], "qiv danger");

  Change ag = install("antigravity");
  EXPECT_EQ(ag.Written,
            (std::vector<std::string>{t / ".gemini/config/hooks.json", t / ".gemini/antigravity-cli/settings.json"}));
  // The antigravity hooks.json puts each unit under its own top-level key, "secret-guard" and
  // "danger-guard". These entries carry no timeout or statusMessage.
  EXPECT_EQ(ReadFile(t / ".gemini/config/hooks.json"),
            "{\n  \"secret-guard\": {\n    \"PreToolUse\": [\n      {\n        \"matcher\": "
            "\"smart_read|write_to_file|replace_file_content|multi_replace_file_content|run_command\",\n"
            "        \"hooks\": [\n          {\n            \"type\": \"command\",\n            \"command\": \"" +
                hookCmd("antigravity", "secret") +
                "\"\n          }\n        ]\n      }\n    ]\n  },\n  \"danger-guard\": {\n    \"PreToolUse\": [\n"
                "      {\n        \"matcher\": \"run_command\",\n        \"hooks\": [\n          {\n"
                "            \"type\": \"command\",\n            \"command\": \"" +
                hookCmd("antigravity", "danger") + "\"\n          }\n        ]\n      }\n    ]\n  }\n}");
  EXPECT_EQ(HookUnits("antigravity"), (std::vector<std::string>{"secret", "danger"}));
  // HookBranch gives the dotted path of the branch that holds a unit's entry for each surface.
  EXPECT_EQ(HookBranch("antigravity", "danger"), "danger-guard.PreToolUse");
  EXPECT_EQ(HookBranch("claude", "secret"), "hooks.PreToolUse");
  EXPECT_EQ(HookMatcher("codex", "danger"), "Bash");
}

TEST_F(Wire, InstallTwiceWritesNothingAndUninstallRestoresTheUsersBytes) {
  // A tab-indented file that already has a Bash hook of the user's.
  const std::string user =
      "{\n\t\"model\": \"big\",\n\t\"hooks\": {\n\t\t\"PreToolUse\": [\n\t\t\t{\"matcher\": \"Bash\", \"hooks\": "
      "[{\"type\": \"command\", \"command\": \"lint-commands\"}]}\n\t\t]\n\t}\n}\n";
  WriteFile(settings, user, 0640);
  Change first = install("claude");
  EXPECT_EQ(first.Written, (std::vector<std::string>{settings, claudeMd}));
  // The session keeps the pre-install bytes under the name "claude-settings.json".
  EXPECT_EQ(ReadFile(session.Dir() + "/claude-settings.json"), user);
  std::string after = ReadFile(settings);
  // The added entries follow the file's own tab indentation.
  EXPECT_NE(after.find("\n\t\t\t{\n\t\t\t\t\"matcher\": \"Read|"), std::string::npos) << after;
  EXPECT_EQ(ModeOf(settings), 0640u);

  // A new session, so the backup check below reflects only the second install.
  nextRun();
  Change second = install("claude");
  EXPECT_TRUE(second.Written.empty());
  EXPECT_TRUE(second.AttributionSet.empty());
  EXPECT_EQ(ReadFile(settings), after);
  EXPECT_FALSE(Exists(session.Dir())) << "no backup when nothing changes";

  nextRun();
  // Uninstall removes the CLAUDE.md that install created, clears all four attribution keys and
  // restores the original bytes. After that the ledger owns nothing.
  Change gone = uninstall("claude");
  EXPECT_EQ(gone.Written, (std::vector<std::string>{settings, claudeMd}));
  EXPECT_FALSE(Exists(claudeMd));
  EXPECT_EQ(gone.AttributionCleared.size(), 4u);
  EXPECT_EQ(ReadFile(settings), user);
  EXPECT_TRUE(ledger.owned.empty());
}

TEST_F(Wire, UsersFilesComeBackByteForByteAfterInstallAndUninstall) {
  const char* const docs[] = {
      "{\r\n    \"model\": \"big\",\r\n    \"statusLine\": {\"type\": \"command\", \"command\": \"starship\"}\r\n}\r\n",
      ("{\"model\":\"x\",\"env\":{\"A\":\"\\u00e9\"},\"hooks\":{\"Stop\":[{\"hooks\":[{\"type\":\"command\",\"command\":"
       "\"say\"}]}]}}"),
      "{\n  \"attribution\": {\n    \"commit\": \"by me\"\n  },\n  \"pluginConfigs\": {\n    \"other\": {}\n  }\n}\n",
      "{\n\t\"permissions\": {\n\t\t\"deny\": [\"Read(.env)\"]\n\t}\n}",
  };
  const std::string userMd = "# My rules\n\nBe brief.\n";
  for (const char* doc : docs) {
    SCOPED_TRACE(doc);
    WriteFile(settings, doc, 0644);
    WriteFile(claudeMd, userMd);
    nextRun();
    install("claude");
    std::string wired = ReadFile(settings);
    EXPECT_NE(wired.find("hook run claude danger"), std::string::npos);
    nextRun();
    EXPECT_TRUE(install("claude").Written.empty());
    EXPECT_FALSE(Exists(session.Dir()));
    nextRun();
    uninstall("claude");
    EXPECT_EQ(ReadFile(settings), doc);
    EXPECT_EQ(ReadFile(claudeMd), userMd);
    // The 0644 mode set by the test survives both writes.
    EXPECT_EQ(ModeOf(settings), 0644u);
  }
}

TEST_F(Wire, OldProgramEntriesReplacedUsersKeptInOrder) {
  // An entry from another launcher path for a retired unit, another tool's command that contains
  // "hook run", and a quoted launcher path with a space.
  const std::string user = R"({
  "hooks": {
    "PreToolUse": [
      {"matcher": "Bash", "hooks": [{"type": "command", "command": "/opt/old/qiv.exe hook run claude retired"}]},
      {"matcher": "Edit", "hooks": [{"type": "command", "command": "mytool hook run claude secret"}]},
      {"matcher": "Bash", "hooks": [{"type": "command", "command": "'/home/dev user/.local/bin/qiv' hook run claude danger"}]}
    ],
    "SessionStart": [
      {"hooks": [{"type": "command", "command": "/x/qiv hook run claude session"}]}
    ]
  }
})";
  WriteFile(settings, user);
  install("claude");
  auto doc = ParseOrderedJson(ReadFile(settings));
  ASSERT_TRUE(doc.ok());
  auto& pre = (*doc)["hooks"]["PreToolUse"];
  // The retired entry goes and the old danger entry is rewired. The other tool's entry stays
  // first, followed by qiv's secret and danger entries, which makes three.
  ASSERT_EQ(pre.size(), 3u);
  EXPECT_EQ(pre[0]["hooks"][0]["command"], "mytool hook run claude secret") << "another tool's hook run is not ours";
  EXPECT_EQ(pre[1]["hooks"][0]["command"], hookCmd("claude", "secret"));
  EXPECT_EQ(pre[2]["hooks"][0]["command"], hookCmd("claude", "danger"));
  // After its only entry is removed, the SessionStart branch is dropped rather than left empty.
  EXPECT_FALSE((*doc)["hooks"].contains("SessionStart")) << "the retired branch is emptied and goes";
}

// The previous release wired the secret hook without Grep, which hands a
// file's lines to the model: the same launcher and command with the old
// matcher is not "already wired" and gets the new one.
TEST_F(Wire, AnOldMatcherIsRewiredToTheToolsThatReadFiles) {
  // A secret entry with qiv's current command but a matcher that lacks MultiEdit and Grep.
  WriteFile(settings,
            "{\"hooks\": {\"PreToolUse\": [{\"matcher\": \"Read|Edit|Write|NotebookEdit|Bash|PowerShell\", "
            "\"hooks\": [{\"type\": \"command\", \"command\": \"" +
                hookCmd("claude", "secret") + "\", \"timeout\": 30, \"statusMessage\": \"qiv secret\"}]}]}}");
  Change c = install("claude");
  EXPECT_EQ(c.Written.front(), settings);
  auto doc = ParseOrderedJson(ReadFile(settings));
  ASSERT_TRUE(doc.ok());
  auto& pre = (*doc)["hooks"]["PreToolUse"];
  ASSERT_EQ(pre.size(), 2u);
  // The entry now carries the full matcher.
  EXPECT_EQ(pre[0]["matcher"], "Read|Edit|MultiEdit|Write|NotebookEdit|Grep|Bash|PowerShell");
  EXPECT_EQ(pre[0]["hooks"][0]["command"], hookCmd("claude", "secret"));
  EXPECT_EQ(pre[1]["hooks"][0]["command"], hookCmd("claude", "danger"));
  std::string wired = ReadFile(settings);
  install("claude");
  // Once rewired, another install leaves the file as it is.
  EXPECT_EQ(ReadFile(settings), wired) << "the new matcher is wired for good";
}

TEST_F(Wire, UsersCommandInsideTheProgramsEntrySurvives) {
  // One entry that holds both qiv's old danger command and the user's audit-log command.
  const std::string user =
      "{\n  \"hooks\": {\n    \"PreToolUse\": [\n      {\n        \"matcher\": \"Bash\",\n"
      "        \"hooks\": [\n          {\"type\": \"command\", \"command\": \"/old/.local/bin/qiv hook run claude "
      "danger\"},\n"
      "          {\"type\": \"command\", \"command\": \"audit-log\"}\n        ]\n      }\n    ]\n  }\n}";
  WriteFile(settings, user);
  install("claude");
  auto doc = ParseOrderedJson(ReadFile(settings));
  auto& pre = (*doc)["hooks"]["PreToolUse"];
  ASSERT_EQ(pre.size(), 3u);
  // Install splits the entry: the user's command keeps the Bash entry, and qiv's two entries
  // follow, which gives three.
  EXPECT_EQ(pre[0].dump(), R"({"matcher":"Bash","hooks":[{"type":"command","command":"audit-log"}]})");
  nextRun();
  uninstall("claude");
  auto left = ParseOrderedJson(ReadFile(settings));
  // Uninstall takes only qiv's entries and leaves the user's entry as it was.
  EXPECT_EQ((*left)["hooks"]["PreToolUse"].dump(),
            R"([{"matcher":"Bash","hooks":[{"type":"command","command":"audit-log"}]}])");

  // An entry counts as qiv's only if every hook in it runs a qiv command. A foreign command, a
  // hook with no command, a non-string command or unparsable text makes it not qiv's. Commands
  // from different qiv launcher paths still count.
  EXPECT_FALSE(hookIsOurs(R"({"hooks":[{"command":"/a/qiv hook run x"},{"command":"audit"}]})"));
  EXPECT_FALSE(hookIsOurs(R"({"hooks":[{"command":"/a/qiv hook run x"},{"type":"prompt"}]})"));
  EXPECT_TRUE(hookIsOurs(R"({"hooks":[{"command":"/a/qiv hook run x"},{"command":"C:/b/qiv.exe hook run y"}]})"));
  EXPECT_TRUE(hookIsOurs(R"({"command":"/a/qiv hook run x"})"));
  EXPECT_FALSE(hookIsOurs(R"({"hooks":[{"command":3}]})"));
  EXPECT_FALSE(hookIsOurs("not json"));
}

TEST_F(Wire, OurCommandAndLauncherArg) {
  // A command counts as qiv's when its first word names a file called qiv or qiv.exe and the given
  // marker follows. That word may be shell-quoted, including the '\'' form, may have leading
  // spaces and may end in a slash. A backslash Windows path, a longer name such as qivv and a
  // different subcommand do not count.
  struct Case {
    const char* cmd;
    bool ours;
  } cases[] = {
      {"/home/u/.local/bin/qiv hook run claude secret", true},
      {"C:/Users/dev/.local/bin/qiv.exe hook run claude secret", true},
      {"'C:/Users/dev user/.local/bin/qiv.exe' hook run claude secret", true},
      {"'/it'\\''s/qiv' hook run claude secret", true},
      {"qiv hook run claude secret", true},
      {"  /x/qiv/  hook run claude secret", true},
      {"C:\\Users\\dev\\.local\\bin\\qiv.exe hook run claude secret", false},
      {"mytool --flag hook run qiv", false},
      {"/x/qivv hook run claude secret", false},
      {"/x/qiv statusline claude", false},
  };
  for (const auto& c : cases) EXPECT_EQ(ourCommand(c.cmd, " hook run "), c.ours) << c.cmd;
#if defined(_WIN32)
  // On Windows, backslashes in the launcher path become forward slashes.
  EXPECT_EQ(launcherArg("C:\\Users\\dev\\.local\\bin\\qiv.exe"), "C:/Users/dev/.local/bin/qiv.exe");
#else
  // A backslash is part of a POSIX file name: kept, and quoted for the shell.
  EXPECT_EQ(launcherArg("/home/a\\b/.local/bin/qiv"), "'/home/a\\b/.local/bin/qiv'");
  EXPECT_TRUE(ourCommand("'/home/a\\b/.local/bin/qiv' hook run claude secret", " hook run "));
#endif
  // Paths with spaces are single-quoted, and an embedded apostrophe becomes '\''. An empty path
  // becomes '' so the command keeps its argument.
  EXPECT_EQ(launcherArg("/home/dev user/qiv"), "'/home/dev user/qiv'");
  EXPECT_EQ(launcherArg("/it's/q"), "'/it'\\''s/q'");
  EXPECT_EQ(launcherArg(""), "''");
  // Non-ASCII bytes alone do not cause quoting.
  EXPECT_EQ(launcherArg("/h\xc3\xa9/q"), "/h\xc3\xa9/q");
}

TEST_F(Wire, StatusLineForeignKeptOursReplaced) {
  // A statusLine from another tool is kept, and the reason is listed under Skipped for this path.
  WriteFile(settings, "{\"statusLine\": {\"type\": \"command\", \"command\": \"starship prompt\"}}");
  Change c = install("claude");
  auto doc = ParseOrderedJson(ReadFile(settings));
  EXPECT_EQ((*doc)["statusLine"]["command"], "starship prompt");
  bool said = false;
  for (const auto& s : c.Skipped)
    said = said || (s.path == settings &&
                    s.reason == "statusLine is already set and is not ours, keeping the user's configuration");
  EXPECT_TRUE(said);

  // A statusLine run by any qiv launcher path is replaced with the current launcher's command.
  WriteFile(settings, "{\"statusLine\": {\"type\": \"command\", \"command\": \"D:/tools/qiv.exe statusline claude\"}}");
  install("claude");
  auto replaced = ParseOrderedJson(ReadFile(settings));
  EXPECT_EQ((*replaced)["statusLine"]["command"], launcher + " statusline claude");
  uninstall("claude");
  // Uninstall removes the statusLine it set.
  EXPECT_FALSE(ParseOrderedJson(ReadFile(settings))->contains("statusLine"));
}

TEST_F(Wire, OwnedKeys) {
  // The operator's own value stays theirs.
  WriteFile(settings, "{\"attribution\": {\"commit\": \"Co-authored by me\"}}");
  Change c = install("claude");
  auto doc = ParseOrderedJson(ReadFile(settings));
  EXPECT_EQ((*doc)["attribution"]["commit"], "Co-authored by me");
  // pr is still added even though commit was skipped.
  EXPECT_EQ((*doc)["attribution"]["pr"], "");
  bool said = false;
  for (const auto& s : c.Skipped)
    said = said || s.reason == "attribution.commit is already set by the operator — left alone";
  EXPECT_TRUE(said);
  uninstall("claude");
  doc = ParseOrderedJson(ReadFile(settings));
  // Uninstall removes only the keys qiv set and leaves the operator's commit.
  EXPECT_EQ(doc->dump(), R"({"attribution":{"commit":"Co-authored by me"}})");

  // The same value as the program's counts as ours only when recorded.
  WriteFile(settings, "{\"attribution\": {\"commit\": \"\"}}");
  ledger.owned.clear();
  install("claude");
  uninstall("claude");
  EXPECT_EQ(ParseOrderedJson(ReadFile(settings))->dump(), R"({"attribution":{"commit":""}})");
  // Once the ledger records commit as owned, uninstall removes it and the empty attribution object
  // too, which leaves "{}".
  ledger.owned.insert({settings, "commit"});
  uninstall("claude");
  EXPECT_EQ(ReadFile(settings), "{}");
}

TEST_F(Wire, AttributionNotAnObjectStopsOnlyThatList) {
  // attribution as a string: only that key list is skipped. The plugin entry and statusLine are
  // still written, and the file's fault is reported in Invalid.
  WriteFile(settings, "{\"attribution\": \"none\"}");
  Change c = install("claude");
  auto doc = ParseOrderedJson(ReadFile(settings));
  EXPECT_EQ((*doc)["attribution"], "none");
  EXPECT_EQ((*doc)["pluginConfigs"]["cc-plugin-agents-md@builtin"]["options"]["instructionFiles"],
            "claude-md-and-agents-md");
  EXPECT_TRUE(doc->contains("statusLine"));
  int skips = 0;
  for (const auto& s : c.Skipped) skips += s.reason == "attribution is not an object — its keys are left alone";
  EXPECT_EQ(skips, 1);
  ASSERT_EQ(c.Invalid.size(), 1u);
  EXPECT_EQ(c.Invalid[0].message(),
            "wire: " + settings +
                ": attribution is a string, not an object — Claude Code skips this whole file while it is "
                "there, so no qiv hook runs; write it as an object such as {\"commit\": \"\", \"pr\": \"\"} or remove "
                "it, then "
                "run qiv install again");
}

TEST_F(Wire, OwnedKeysAreClaimedBeforeTheWrite) {
  std::vector<std::string> seen;
  // Records, at the moment the settings file is written, whether the owned keys were already
  // claimed.
  w.Write = [&](const std::string& path, std::string_view data) -> Error {
    if (data.find("sessionUrl") != std::string_view::npos)
      seen.push_back(ledger.pending.count({settings, "sessionUrl"}) ? "claimed before write" : "not claimed");
    return atomicWrite(path, data);
  };
  install("claude");
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen[0], "claimed before write");

  // A failed write drops the claim; nothing is recorded as owned.
  WriteFile(settings, "{}");
  ledger.owned.clear();
  ledger.log.clear();
  // Every write fails. The writer's error comes back to the caller unchanged.
  w.Write = [](const std::string& path, std::string_view) -> Error { return Errorf("write %s: disk full", path); };
  Error err;
  install("claude", &err);
  EXPECT_EQ(err.message(), "write " + settings + ": disk full");
  nextRun();
  // Only the write that contains the attribution keys fails.
  w.Write = [&](const std::string& path, std::string_view data) -> Error {
    if (data.find("sessionUrl") != std::string_view::npos) return Error("disk full");
    return atomicWrite(path, data);
  };
  install("claude", &err);
  EXPECT_EQ(err.message(), "disk full");
  // The log holds one claim of the three keys followed by their release, and nothing ends up owned
  // or pending.
  EXPECT_EQ(ledger.log, (std::vector<std::string>{"claim sessionUrl,commit,pr", "release sessionUrl,commit,pr"}));
  EXPECT_TRUE(ledger.owned.empty());
  EXPECT_TRUE(ledger.pending.empty());

  // A claim that cannot be recorded stops the write.
  w.Write = nullptr;
  // The claim fails before any write, so install returns a wrapped error and the file keeps its
  // bytes.
  ledger.failClaim = Error("lockfile is read-only");
  std::string before = ReadFile(settings);
  install("claude", &err);
  EXPECT_EQ(err.message(), "wire: " + settings + ": cannot record the keys qiv is about to set: lockfile is read-only");
  EXPECT_EQ(ReadFile(settings), before);
}

TEST_F(Wire, ClaimsOfAKilledRunAreSettledFromTheFile) {
  // A run died after claiming and writing: the keys are in the file with the
  // program's values, so they are the program's and uninstall takes them.
  WriteFile(settings, "{\"attribution\": {\"sessionUrl\": false, \"commit\": \"\", \"pr\": \"mine now\"}}");
  for (const char* k : {"sessionUrl", "commit", "pr"}) ledger.pending.insert({settings, k});
  uninstall("claude");
  // Reconcile makes sessionUrl and commit owned because they hold qiv's values, and uninstall
  // removes them. pr is not owned and stays.
  EXPECT_EQ(ParseOrderedJson(ReadFile(settings))->dump(), R"({"attribution":{"pr":"mine now"}})");
  EXPECT_TRUE(ledger.pending.empty());
  EXPECT_FALSE(ledger.owned.count({settings, "pr"}));
}

TEST_F(Wire, WithoutTheLockfileNoOwnedKeyIsWritten) {
  // Without a ledger, owned keys cannot be recorded, so the attribution and pluginConfigs entries
  // are skipped. These are the two skips, and the hooks are still written.
  w.Ledger = nullptr;
  Change c = install("claude");
  auto doc = ParseOrderedJson(ReadFile(settings));
  EXPECT_FALSE(doc->contains("attribution"));
  EXPECT_FALSE(doc->contains("pluginConfigs"));
  EXPECT_TRUE(doc->contains("hooks"));
  EXPECT_EQ(c.Skipped.size(), 2u);
}

TEST_F(Wire, UninstallOfOnlyTheProgramsEntriesLeavesAnEmptyObject) {
  install("claude");
  nextRun();
  Change c = uninstall("claude");
  EXPECT_EQ(ReadFile(settings), "{}");
  EXPECT_EQ(c.Written, (std::vector<std::string>{settings, claudeMd}));
  // The backup the uninstall took of the wired file is kept in the session.
  EXPECT_TRUE(Exists(session.Dir() + "/claude-settings.json"));
  // Uninstall never creates a file.
  Change none = uninstall("codex");
  EXPECT_TRUE(none.Written.empty());
  EXPECT_FALSE(Exists(t / ".codex/hooks.json"));
}

// Settings the parser rejects stop the surface: the error starts with "wire: <path>: ", nothing is
// written and the file keeps its bytes.
TEST_F(Wire, BrokenFilesStopTheSurfaceAndAreNotWritten) {
  struct Case {
    const char* content;
    const char* inMessage;
  } cases[] = {
      {"{\n  // comment\n  \"a\": 1\n}", "invalid JSON at byte 4"},
      {"{\"a\": 1,}", "invalid JSON at byte 7"},
      {"[]", "byte 0 does not start a JSON object"},
      {"{\"hooks\": {\"PreToolUse\": {}}}", "key \"PreToolUse\": byte 25 does not start a JSON array"},
  };
  for (const auto& c : cases) {
    WriteFile(settings, c.content);
    Error err;
    Change ch = install("claude", &err);
    ASSERT_TRUE(err) << c.content;
    EXPECT_TRUE(HasPrefix(err.message(), "wire: " + settings + ": ")) << err.message();
    EXPECT_NE(err.message().find(c.inMessage), std::string::npos) << err.message();
    EXPECT_TRUE(ch.Written.empty());
    EXPECT_EQ(ReadFile(settings), c.content);
  }
}

// Missing Backup, an empty Command and an unknown surface name are all refused before any file is
// touched.
TEST_F(Wire, CheckRefusesBeforeReadingAnything) {
  Change c;
  Wirer bad = w;
  bad.Backup = nullptr;
  EXPECT_EQ(bad.Install(surface("claude"), c).message(),
            "wire: missing Backup — NEVER write to a config without somewhere to keep the old copy");
  bad = w;
  bad.Command = "";
  EXPECT_EQ(bad.Uninstall(surface("claude"), c).message(), "wire: missing Command (launcher path)");
  home::Surface odd = surface("claude");
  odd.Name = "vim";
  EXPECT_EQ(w.Install(odd, c).message(), "wire: unknown surface \"vim\" (valid names: antigravity, claude, codex)");
  // The refusals created no directory.
  EXPECT_FALSE(Exists(t / ".claude"));
}

TEST_F(Wire, SurfacesWithoutFilesAreSkipped) {
  home::Surface s = surface("claude");
  // With no hook or statusline path, each part is skipped with a reason and the call does not
  // fail.
  s.HookConfig = "";
  s.Statusline = "";
  Change c;
  ASSERT_FALSE(w.Install(s, c));
  ASSERT_EQ(c.Skipped.size(), 2u);
  EXPECT_EQ(c.Skipped[0].reason, "surface claude has no verified hook target yet");
  EXPECT_EQ(c.Skipped[1].reason, "surface claude has no verified statusline target yet");
}

TEST_F(Wire, BlockStepsAreCalledInTheirPlace) {
  std::vector<std::string> calls;
  // Records the order in which the two block steps run and the direction of each call.
  w.PromptBlockStep = [&](const Wirer&, const home::Surface& s, Change&, bool install) {
    calls.push_back("prompt " + s.Name + (install ? " +" : " -"));
    return Error();
  };
  w.CodexBlockStep = [&](const Wirer&, const home::Surface& s, Change&, bool install) {
    calls.push_back("toml " + s.Name + (install ? " +" : " -"));
    return Error();
  };
  install("codex");
  uninstall("codex");
  // The TOML step runs before the prompt step, on install and on uninstall alike.
  EXPECT_EQ(calls, (std::vector<std::string>{"toml codex +", "prompt codex +", "toml codex -", "prompt codex -"}));
}

// The same faults under an event qiv does not wire (Stop here) silence only
// the user's own hooks there: Claude Code still runs qiv's.
// Each value below was measured with the real Claude Code: with it in place
// qiv's PreToolUse hooks did not run (tests/hosts/realhost_test.py holds the
// live table).
TEST(CheckClaudeSettings, EveryValueThatSilencesQivsHooks) {
  // Each fault gives one message of the form "wire: <path>: <what> — <effect>". The effect is ev
  // for faults under PreToolUse and whole for faults that make the host skip the file.
  const std::string ev = "Claude Code drops every PreToolUse hook in this file";
  const std::string whole = "Claude Code skips this whole file";
  auto pre = [](const std::string& entries) { return "{\"hooks\": {\"PreToolUse\": [" + entries + "]}}"; };
  const std::string cmd = "\"type\": \"command\", \"command\": \"true\"";
  struct fault {
    std::string doc, head, kind;
  };
  const std::vector<fault> cases = {
      {pre("{\"matcher\": \"Bash\", \"hooks\": [{\"command\": \"a\"}]}"),
       "hooks.PreToolUse[0].hooks[0] has no \"type\"", ev},
      {pre("{\"matcher\": \"Bash\"}"), "hooks.PreToolUse[0] has no \"hooks\" array", ev},
      {pre("{\"hooks\": [{" + cmd + ", \"timeout\": \"30\"}]}"),
       "hooks.PreToolUse[0].hooks[0].timeout is a string, not a number", ev},
      {pre("{\"hooks\": [{" + cmd + ", \"timeout\": 0}]}"),
       "hooks.PreToolUse[0].hooks[0].timeout is 0, not a number above 0", ev},
      {pre("{\"hooks\": [{" + cmd + ", \"timeout\": null}]}"),
       "hooks.PreToolUse[0].hooks[0].timeout is null, not a number", ev},
      {pre("{\"hooks\": [{" + cmd + ", \"statusMessage\": 5}]}"),
       "hooks.PreToolUse[0].hooks[0].statusMessage is a number, not a string", ev},
      {pre("null"), "hooks.PreToolUse[0] is null, not an object", ev},
      {pre("{\"hooks\": [null]}"), "hooks.PreToolUse[0].hooks[0] is null, not an object", ev},
      {pre("{\"matcher\": null, \"hooks\": [{" + cmd + "}]}"), "hooks.PreToolUse[0].matcher is null, not a string", ev},
      {pre("{\"hooks\": [{\"type\": \"command\"}]}"), "hooks.PreToolUse[0].hooks[0] has no \"command\"", ev},
      {pre("{\"hooks\": [{\"type\": \"command\", \"command\": 5}]}"),
       "hooks.PreToolUse[0].hooks[0].command is a number, not a string", ev},
      {pre("{\"hooks\": [{\"type\": \"bogus\", \"command\": \"x\"}]}"),
       "hooks.PreToolUse[0].hooks[0].type is \"bogus\", not one of \"command\", \"prompt\", \"agent\", \"http\"", ev},
      {pre("{\"hooks\": [{\"type\": \"prompt\"}]}"), "hooks.PreToolUse[0].hooks[0] has no \"prompt\"", ev},
      {"{\"hooks\": {\"PreToolUse\": {}}}", "hooks.PreToolUse is an object, not an array", ev},
      {"{\"hooks\": null}", "hooks is null, not an object", whole},
      {"{\"disableAllHooks\": true}", "disableAllHooks is true, so Claude Code runs no hook at all", whole},
      {"{\"statusLine\": \"qiv statusline claude\"}", "statusLine is a string, not an object", whole},
      {"{\"statusLine\": null}", "statusLine is null, not an object", whole},
      {"{\"statusLine\": {\"type\": \"command\"}}", "statusLine has no \"command\"", whole},
      {"{\"statusLine\": {\"command\": \"x\"}}", "statusLine has no \"type\"", whole},
      {"{\"statusLine\": {\"type\": \"x\", \"command\": \"x\"}}", "statusLine.type is \"x\", not \"command\"", whole},
      {"{\"attribution\": \"none\"}", "attribution is a string, not an object", whole},
      {"{\"attribution\": {\"commit\": null}}", "attribution.commit is null, not a string", whole},
      {"{\"attribution\": {\"pr\": 3}}", "attribution.pr is a number, not a string", whole},
      {"{\"attribution\": {\"sessionUrl\": \"x\"}}", "attribution.sessionUrl is a string, not true or false", whole},
      {"{\"pluginConfigs\": null}", "pluginConfigs is null, not an object", whole},
      {"{\"pluginConfigs\": {\"p@x\": null}}", "pluginConfigs.p@x is null, not an object", whole},
      {"{\"pluginConfigs\": {\"p@x\": {\"options\": null}}}", "pluginConfigs.p@x.options is null, not an object",
       whole},
      {"{\"pluginConfigs\": {\"cc-plugin-agents-md@builtin\": {\"options\": {\"instructionFiles\": null}}}}",
       "pluginConfigs.cc-plugin-agents-md@builtin.options.instructionFiles is null", whole},
      {"{\"model\": null}", "model is null, not a string", whole},
      {"{\"env\": null}", "env is null, not an object", whole},
      {"{\"permissions\": null}", "permissions is null, not an object", whole},
      {"{\"permissions\": {\"allow\": \"Bash\"}}", "permissions.allow is a string, not an array", whole},
      {"{\"permissions\": {\"defaultMode\": 1}}", "permissions.defaultMode is a number, not a string", whole},
      {"{\"$schema\": 1}", "$schema is a number, not a string", whole},
      {"{\"enabledPlugins\": null}", "enabledPlugins is null, not an object", whole},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.doc);
    auto found = CheckClaudeSettings("/h/settings.json", c.doc);
    ASSERT_EQ(found.size(), 1u);
    const std::string& m = found[0].message();
    // The part before the first " — " must name the path and the fault exactly. The part after it
    // must name the effect.
    EXPECT_EQ(m.substr(0, m.find(" — ")), "wire: /h/settings.json: " + c.head);
    EXPECT_NE(m.find(" — " + c.kind), std::string::npos) << m;
  }
  auto found = CheckClaudeSettings("/h/s.json", pre("{\"matcher\": \"Bash\", \"hooks\": [{\"command\": \"a\"}]}"));
  ASSERT_EQ(found.size(), 1u);
  // The full message for a missing "type" ends with advice on what to add.
  EXPECT_NE(found[0].message().find("Claude Code drops every PreToolUse hook in this file while it is there, qiv's "
                                    "included, so they do not run; add \"type\": \"command\" to it"),
            std::string::npos);
  // Unparsable text gives no findings.
  EXPECT_TRUE(CheckClaudeSettings("/h/s.json", "not json").empty());
}

// The same shapes done right, values the host was measured to accept, and
// faults under an event qiv does not wire (they silence only that event).
TEST(CheckClaudeSettings, WhatTheHostAcceptsIsNotReported) {
  // Accepted shapes: a fractional timeout, extra null fields, prompt and http hooks, an empty
  // matcher and an empty hooks list, and unknown keys. It also holds faults under PostToolUse and
  // Stop, which are not wired by qiv and go unreported.
  const std::string ok = R"({
  "hooks": {
    "PreToolUse": [
      {"matcher": "Bash", "hooks": [{"type": "command", "command": "c", "timeout": 5.5, "statusMessage": "ok", "extra": null}]},
      {"hooks": [{"type": "prompt", "prompt": "p"}, {"type": "http", "url": "http://127.0.0.1/"}]},
      {"matcher": "", "hooks": []}
    ],
    "PostToolUse": [null, {"matcher": null}, {"hooks": [{"type": "bogus"}]}],
    "Stop": {}
  },
  "statusLine": {"type": "command", "command": "x", "padding": 0},
  "attribution": {"commit": "", "pr": "", "sessionUrl": false, "other": 5},
  "pluginConfigs": {"p@x": {"options": {"instructionFiles": 3}, "other": null}},
  "model": "", "env": {"A": 1, "B": null}, "disableAllHooks": false, "unknownKey": null,
  "permissions": {"allow": [1], "deny": [], "defaultMode": "plan"}
})";
  for (const auto& e : CheckClaudeSettings("/h/s.json", ok)) ADD_FAILURE() << e.message();
  // A byte-order mark is read past, as the host does.
  EXPECT_TRUE(CheckClaudeSettings("/h/s.json",
                                  "\xEF\xBB\xBF{\"statusLine\": {\"type\": \"command\", \"command\": "
                                  "\"x\"}}")
                  .empty());
  // After the byte-order mark the document is checked as usual, so model: null is still reported.
  EXPECT_EQ(CheckClaudeSettings("/h/s.json", "\xEF\xBB\xBF{\"model\": null}").size(), 1u);
}

TEST(CheckClaudeSettings, AFileOverTwoMebibytesIsSkippedWhole) {
  // 7 bytes of prefix, limit−10 'a's and 2 closing bytes make limit−1. The newline brings it to
  // exactly the limit.
  std::string at = "{\"x\": \"" + std::string(kClaudeSettingsLimit - 10, 'a') + "\"}";
  at.resize(kClaudeSettingsLimit - 1, ' ');
  at += '\n';
  ASSERT_EQ(at.size(), kClaudeSettingsLimit);
  // A file of exactly the limit is accepted. One byte more gives a single finding that names both
  // sizes.
  EXPECT_TRUE(CheckClaudeSettings("/h/s.json", at).empty());
  auto found = CheckClaudeSettings("/h/s.json", at + " ");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].message().substr(0, found[0].message().find(" — ")),
            "wire: /h/s.json: is 2097153 bytes, more than the 2097152 Claude Code reads");
}

TEST_F(Wire, InstallReportsAndKeepsTheUsersInvalidNeighbours) {
  // The user's own entry has a string timeout, a fault the host would act on.
  const std::string user =
      "{\"hooks\": {\"PreToolUse\": [{\"matcher\": \"Bash\", \"hooks\": [{\"type\": \"command\", \"command\": "
      "\"x\", \"timeout\": \"9\"}]}]}}";
  WriteFile(settings, user);
  Change c = install("claude");
  ASSERT_EQ(c.Invalid.size(), 1u);
  EXPECT_NE(c.Invalid[0].message().find("hooks.PreToolUse[0].hooks[0].timeout is a string, not a number"),
            std::string::npos);
  // The fault is reported in Invalid, but the user's value is left as "9".
  EXPECT_EQ((*ParseOrderedJson(ReadFile(settings)))["hooks"]["PreToolUse"][0]["hooks"][0]["timeout"], "9");
}

TEST_F(Wire, AByteOrderMarkIsReadPastAndKept) {
  const std::string user = "\xEF\xBB\xBF{\n  \"model\": \"opus\"\n}\n";
  WriteFile(settings, user);
  Change c = install("claude");
  EXPECT_TRUE(c.Invalid.empty());
  std::string wired = ReadFile(settings);
  // The byte-order mark stays at the front after the entries are added.
  ASSERT_EQ(wired.substr(0, 3), "\xEF\xBB\xBF");
  EXPECT_NE(wired.find(hookCmd("claude", "secret")), std::string::npos);
  EXPECT_NE(wired.find("\"model\": \"opus\""), std::string::npos);
  EXPECT_TRUE(install("claude").Written.empty());
  nextRun();
  uninstall("claude");
  EXPECT_EQ(ReadFile(settings), user);
}

TEST_F(Wire, NeverTheWriteThatTakesClaudeSettingsOverTheLimit) {
  // 9 bytes of prefix, size−12 'a's and 2 closing bytes make size−1. resize pads with newlines up
  // to size.
  auto padded = [](size_t size) {
    std::string doc = "{\"pad\": \"" + std::string(size - 12, 'a') + "\"}";
    doc.resize(size, '\n');
    return doc;
  };
  // Just under the limit: our entries would take it over, so nothing is written.
  const std::string near = padded(kClaudeSettingsLimit - 100);
  WriteFile(settings, near);
  Error err;
  Change c = install("claude", &err);
  EXPECT_NE(err.message().find("wire: " + settings + ": qiv's entries would make it "), std::string::npos)
      << err.message();
  EXPECT_NE(err.message().find("more than the 2097152 the host reads"), std::string::npos);
  EXPECT_TRUE(c.Written.empty());
  EXPECT_EQ(ReadFile(settings), near);
  // Already over it: the host skips the file whatever qiv does; it is reported.
  nextRun();
  // A file already over the limit is still wired. The size is reported in Invalid.
  WriteFile(settings, padded(kClaudeSettingsLimit + 1));
  c = install("claude");
  ASSERT_EQ(c.Invalid.size(), 1u);
  EXPECT_NE(c.Invalid[0].message().find("more than the 2097152 Claude Code reads"), std::string::npos);
  // Codex's hooks.json has no such limit.
  EXPECT_TRUE(install("codex").Invalid.empty());
}

TEST_F(Wire, AHostRewritingTheFileMeanwhileKeepsItsChange) {
  WriteFile(settings, "{\n  \"model\": \"opus\"\n}\n");
  int claims = 0;
  // On the first claim only, stands in for the host saving its own key after qiv has read the
  // file.
  ledger.onClaim = [&] {
    // The host saves its own setting between qiv's read and qiv's write.
    if (claims++ > 0) return;
    auto now = ParseOrderedJson(ReadFile(settings));
    ASSERT_TRUE(now.ok());
    (*now)["theme"] = "dark";
    WriteFile(settings, WriteJson(*now, {2}));
  };
  install("claude");
  auto doc = ParseOrderedJson(ReadFile(settings));
  ASSERT_TRUE(doc.ok());
  // The edit is redone on the file as it now is, so the host's theme survives next to qiv's keys.
  EXPECT_EQ((*doc)["theme"], "dark");
  EXPECT_EQ((*doc)["attribution"]["pr"], "");
  EXPECT_EQ((*doc)["hooks"]["PreToolUse"].size(), 2u);
  EXPECT_TRUE(ledger.pending.empty());
  EXPECT_TRUE(ledger.owned.count({settings, "pr"}));

  // A file that never holds still is left to the host, and our claims go.
  nextRun();
  WriteFile(settings, "{}");
  ledger.owned.clear();
  ledger.log.clear();
  // Every claim rewrites the file, so the file never stays the same between read and write.
  ledger.onClaim = [&] { WriteFile(settings, "{\"n\": " + std::to_string(claims++) + "}"); };
  Error err;
  install("claude", &err);
  // After 5 attempts install gives up without writing. Every claim made along the way is gone.
  EXPECT_NE(err.message().find("the file kept changing while qiv edited it (5 tries) — not writing"), std::string::npos)
      << err.message();
  EXPECT_EQ(ReadFile(settings).find("attribution"), std::string::npos);
  EXPECT_TRUE(ledger.pending.empty());
  EXPECT_TRUE(ledger.owned.empty());
}

TEST_F(Wire, LockfileRecordsOwnedKeysBeforeTheWriteAndSettlesAKilledRun) {
  const std::string lockPath = layout.LockFile();
  // A real lockfile ledger, so the test checks what is on disk rather than in the fake.
  LockLedger lockLedger(lockPath, now);
  w.Ledger = &lockLedger;
  bool pendingAtWrite = false, checked = false;
  w.Write = [&](const std::string& path, std::string_view data) -> Error {
    if (!checked && data.find("sessionUrl") != std::string_view::npos) {
      checked = true;
      auto lock = LoadLock(lockPath);
      // At the moment of the write, the lockfile must already list the keys as pending.
      pendingAtWrite = lock.ok() && lock->HasPendingKey(settings, "sessionUrl") && lock->HasPendingKey(settings, "pr");
    }
    return atomicWrite(path, data);
  };
  install("claude");
  EXPECT_TRUE(pendingAtWrite);
  auto lock = LoadLock(lockPath);
  ASSERT_TRUE(lock.ok());
  EXPECT_TRUE(lock->HasAttributionKey(settings, "sessionUrl"));
  EXPECT_TRUE(lock->HasAttributionKey(settings, "user@example.com"));
  // After the write, the keys have moved from pending to attribution, and none stay pending.
  EXPECT_TRUE(lock->PendingKeys.empty());
  nextRun();
  uninstall("claude");
  lock = LoadLock(lockPath);
  EXPECT_FALSE(lock->HasAttributionKey(settings, "commit"));
  EXPECT_TRUE(lock->Attribution.empty());

  // A run killed after its claim and write: the next run finds the keys
  // with the program's values and takes them as the program's.
  WriteFile(settings, "{\"attribution\": {\"sessionUrl\": false, \"commit\": \"\", \"pr\": \"the user's\"}}");
  // A claim with no run to confirm it, as if the process died after its write.
  ASSERT_FALSE(ClaimAttributionKeys(lockPath, settings, {"sessionUrl", "commit", "pr"}, now));
  nextRun();
  uninstall("claude");
  EXPECT_EQ(ParseOrderedJson(ReadFile(settings))->dump(), R"({"attribution":{"pr":"the user's"}})");
  lock = LoadLock(lockPath);
  EXPECT_TRUE(lock->PendingKeys.empty());
  // pr holds the user's value, so it is not taken as qiv's, and the pending entry is cleared.
  EXPECT_FALSE(lock->HasAttributionKey(settings, "pr"));
}

// Same fixture, for tests that build symlinks in the temporary home.
class Links : public Wire {};

TEST_F(Links, WritesTheRealTargetTheWayTheKernelResolvesIt) {
  // ~/.claude -> dotfiles/claude, and inside it settings.json ->
  // ../shared/settings.json, which the kernel reads as
  // ~/dotfiles/shared/settings.json, not ~/shared/settings.json.
  WriteFile(t / "dotfiles/shared/settings.json", "{\"mine\": true}\n", 0640);
  WriteFile(t / "shared/settings.json", "{\"decoy\": true}\n", 0644);
  ASSERT_EQ(::mkdir((t / "dotfiles/claude").c_str(), 0755), 0);
  ASSERT_EQ(::symlink("dotfiles/claude", (t / ".claude").c_str()), 0);
  ASSERT_EQ(::symlink("../shared/settings.json", (t / "dotfiles/claude/settings.json").c_str()), 0);

  // Relative link targets resolve from the directory of the link itself, after earlier links are
  // followed, so the decoy at t/shared is never chosen.
  auto target = resolveLink(settings);
  ASSERT_TRUE(target.ok()) << target.error().message();
  EXPECT_EQ(*target, t / "dotfiles/shared/settings.json");

  Change c = install("claude");
  EXPECT_EQ(c.Written, (std::vector<std::string>{settings, claudeMd}));
  // The write goes to the resolved target and leaves the decoy untouched.
  EXPECT_EQ(ReadFile(t / "shared/settings.json"), "{\"decoy\": true}\n");
  EXPECT_TRUE(Exists(t / "dotfiles/claude/CLAUDE.md"));
  std::string real = ReadFile(t / "dotfiles/shared/settings.json");
  EXPECT_NE(real.find("hook run claude secret"), std::string::npos);
  EXPECT_EQ(ModeOf(t / "dotfiles/shared/settings.json"), 0640u);
  struct stat st;
  ASSERT_EQ(::lstat((t / "dotfiles/claude/settings.json").c_str(), &st), 0);
  // settings.json is still a symlink, so the write replaced the target and not the link.
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  // The backup holds the target's old bytes.
  EXPECT_EQ(ReadFile(session.Dir() + "/claude-settings.json"), "{\"mine\": true}\n");
}

TEST_F(Links, BrokenLinksAreErrorsNotReplaced) {
  std::string f = t / "settings.json";
  ASSERT_EQ(::symlink("nowhere/settings.json", f.c_str()), 0);
  EXPECT_EQ(resolveLink(f).error().message(), "wire: " + f + " is a symlink to " + t.path() +
                                                  "/nowhere/settings.json but nothing is there — fix the link or "
                                                  "remove it, qiv will not overwrite your link for you");
  // Writing through the broken link fails rather than replacing the link with a file.
  EXPECT_TRUE(atomicWrite(f, "{}"));

  std::string d = t / "dir.json";
  ASSERT_EQ(::mkdir((t / "real").c_str(), 0755), 0);
  ASSERT_EQ(::symlink("real", d.c_str()), 0);
  EXPECT_EQ(resolveLink(d).error().message(),
            "wire: " + d + " points at directory " + t.path() + "/real, not a config file");

  std::string loop = t / "loop.json";
  ASSERT_EQ(::symlink("loop.json", loop.c_str()), 0);
  // A link to itself is reported with the same message as a chain deeper than 40 levels.
  EXPECT_EQ(resolveLink(loop).error().message(),
            "wire: " + loop + " is a symlink chain deeper than 40 levels, or a loop back to itself");

  // A path that does not exist yet and is not a link resolves to itself, so new files can be
  // created.
  EXPECT_EQ(*resolveLink(t / "new/file.json"), t / "new/file.json");
}

TEST_F(Links, RestorePutsBackOrRemoves) {
  std::string f = t / "c.json";
  WriteFile(f, "new");
  WriteFile(t / "bak", "old");
  // A record with a backup path and a true flag writes the old bytes back through the given
  // writer.
  ASSERT_FALSE(backup::Restore(f, {t / "bak", true, Error()}, atomicWrite));
  EXPECT_EQ(ReadFile(f), "old");
  // An empty record, as for a file that did not exist before, removes the file instead.
  ASSERT_FALSE(backup::Restore(f, {}));
  EXPECT_FALSE(Exists(f));
  EXPECT_FALSE(backup::Restore(f, {})) << "already gone is fine";
  // A file a write created through a link goes at the link's target; the link stays.
  WriteFile(t / "real.json", "made");
  ASSERT_EQ(::symlink("real.json", (t / "via.json").c_str()), 0);
  // Restoring a file created through a link deletes the link's target and leaves the link in
  // place.
  ASSERT_FALSE(backup::Restore(t / "via.json", {}));
  EXPECT_FALSE(Exists(t / "real.json"));
  EXPECT_TRUE(Exists(t / "via.json"));
}

}  // namespace
}  // namespace qiv::wire
