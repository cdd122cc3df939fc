// `qiv uninstall` through the built binary: the arguments, the confirmation
// prompt and the printed result.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "base/files.h"
#include "base/json.h"
#include "base/text.h"
#include "cli/usage.h"
#include "support/testing.h"

namespace qiv {
namespace {

using qiv::testing::Output;
using qiv::testing::QivCall;
using qiv::testing::ReadFile;
using qiv::testing::RunQiv;
using qiv::testing::TempDir;
using qiv::testing::WriteFile;

class UninstallCli : public ::testing::Test {
 protected:
  TempDir home;
  std::string settings = home / ".claude/settings.json";
  std::string userSettings = "{\n  \"model\": \"opus\"\n}\n";

  // A machine as install leaves it, written by hand: one skill in the store,
  // its link, its lockfile entry and the program's hook in settings.json.
  void installed() {
    WriteFile(home / ".agents/skills/alpha/SKILL.md", "---\nname: alpha\n---\n");
    ASSERT_EQ(::mkdir((home / ".claude").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((home / ".claude/skills").c_str(), 0755), 0);
    ASSERT_EQ(::symlink((home / ".agents/skills/alpha").c_str(), (home / ".claude/skills/alpha").c_str()), 0);
    WriteFile(home / ".agents/.skill-lock.json",
              "{\n  \"version\": 2,\n  \"updatedAt\": \"2026-01-01T00:00:00Z\",\n  \"skills\": [\n    {\n"
              "      \"name\": \"alpha\",\n      \"canonical\": \"" +
                  (home / ".agents/skills/alpha") + "\",\n      \"links\": [\n        \"" +
                  (home / ".claude/skills/alpha") + "\"\n      ]\n    }\n  ]\n}\n");
    WriteFile(settings,
              "{\n  \"model\": \"opus\",\n  \"hooks\": {\"PreToolUse\": [{\"matcher\": \"Bash\", \"hooks\": "
              "[{\"type\": \"command\", \"command\": \"" +
                  (home / ".local/bin/qiv") + " hook run claude danger\"}]}]}\n}\n");
  }

  Output uninstall(std::vector<std::string> args, const std::string& answer = "") {
    QivCall c;
    c.args = {"uninstall"};
    c.args.insert(c.args.end(), args.begin(), args.end());
    c.env["HOME"] = home.path();
    c.stdinData = answer;
    return RunQiv(c);
  }

  std::string plan() const {
    return "qiv uninstall will touch:\n\n"
           "configs — only the blocks carrying qiv's marker are taken out; the rest of each file stays byte for byte:\n"
           "  " +
           settings +
           "\n\n"
           "skill symlinks on the surfaces:\n  " +
           (home / ".claude/skills/alpha") +
           "\n\n"
           "skills in the canonical store:\n  alpha → " +
           (home / ".agents/skills/alpha") +
           "\n\n"
           "Never touched: existing backups, skills you installed yourself, and any config block that is not qiv's.\n"
           "\nType `yes` to remove — anything else cancels; use --yes to skip this prompt: \n";
  }
};

TEST_F(UninstallCli, UnknownArgumentIsAUsageError) {
  Output o = uninstall({"--yes", "--force"});
  EXPECT_EQ(o.code, 2);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "qiv uninstall: unknown argument \"--force\"\n\n" + std::string(cli::kUninstallUsage));
}

TEST_F(UninstallCli, NeverInstalledNeedsNoConfirmation) {
  Output o = uninstall({});
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out, "no trace of qiv found on this machine — nothing touched.\n");
  EXPECT_EQ(o.err, "");
}

TEST_F(UninstallCli, AnythingButYesCancels) {
  installed();
  std::string before = ReadFile(settings);
  for (const char* answer : {"y\n", "", "no\nyes\n"}) {
    Output o = uninstall({}, answer);
    EXPECT_EQ(o.code, 1) << answer;
    EXPECT_EQ(o.out, plan() + "canceled — nothing touched.\n") << answer;
    EXPECT_EQ(ReadFile(settings), before);
    EXPECT_TRUE(Exists(home / ".agents/.skill-lock.json"));
  }
}

TEST_F(UninstallCli, YesRemovesAndReports) {
  installed();
  Output o = uninstall({}, "  yes \nmore input\n");
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.err, "");
  ASSERT_EQ(o.out.rfind(plan(), 0), 0u) << o.out;
  std::string rest = o.out.substr(plan().size());
  auto backups = ListDir(home / ".qiv-backups");
  ASSERT_TRUE(backups.ok());
  ASSERT_EQ(backups->size(), 1u);
  EXPECT_EQ(rest,
            "qiv's own blocks removed from these configs:\n  " + settings + "\nsymlinks removed:\n  " +
                (home / ".claude/skills/alpha") +
                "\nskills removed from the canonical store:\n  alpha\n"
                "the config as it stood right before this uninstall is at: " +
                (home / (".qiv-backups/" + backups->front())) +
                "\nkept: every older backup, the skills you installed yourself, and the canonical store directory.\n");
  EXPECT_EQ(ReadFile(settings), userSettings);
  EXPECT_FALSE(Exists(home / ".agents/.skill-lock.json"));
  EXPECT_FALSE(Exists(home / ".agents/skills/alpha"));
}

TEST_F(UninstallCli, ShortFlagSkipsThePromptAndFailuresExitOne) {
  installed();
  // A settings.json that is no longer JSON cannot be unwired: the rest still
  // goes, the lockfile stays, exit 1.
  WriteFile(settings, "{ \"hooks\": qiv broken");
  Output o = uninstall({"-y", "--yes"});
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.out.find("will touch"), std::string::npos);
  EXPECT_NE(o.out.find("skills removed from the canonical store:\n  alpha\n"), std::string::npos) << o.out;
  EXPECT_EQ(o.err.rfind("qiv uninstall: surface claude: ", 0), 0u) << o.err;
  EXPECT_TRUE(Exists(home / ".agents/.skill-lock.json"));

  // Once the user mends the file a second run finishes.
  WriteFile(settings, userSettings);
  o = uninstall({"-y"});
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_FALSE(Exists(home / ".agents/.skill-lock.json"));
}

// A home with the user's own host files goes through install, doctor,
// uninstall and doctor again through the built binary.
class RoundTrip : public ::testing::Test {
 protected:
  TempDir home;
  std::string path = "/usr/bin:/bin";
  std::string featureFlag;

  Output qiv(std::vector<std::string> args) {
    QivCall c;
    c.args = std::move(args);
    c.env["HOME"] = home.path();
    c.env["PATH"] = path;
    c.unset = {"CLAUDE_CONFIG_DIR"};
    c.dir = home.path();
    return RunQiv(c);
  }

  void userFiles() {
    WriteFile(home / ".claude/settings.json",
              "{\n    \"model\": \"opus\",\n    \"hooks\": {\n        \"PreToolUse\": [\n"
              "            {\"matcher\": \"Bash\", \"hooks\": [{\"type\": \"command\", \"command\": "
              "\"/usr/local/bin/audit\"}]}\n"
              "        ]\n    },\n    \"statusLine\": {\"type\": \"command\", \"command\": \"my-line\"},\n"
              "    \"attribution\": {\"commit\": \"Signed-off-by: me\"}\n}\n");
    WriteFile(home / ".claude/CLAUDE.md", "# My rules\n\nAlways run the tests.\n");
    WriteFile(home / ".codex/AGENTS.md", "# Codex notes\n");
    WriteFile(home / ".codex/config.toml", "model = \"o3\"\n\n[profiles.fast]\nmodel = \"o4-mini\"\n");
    WriteFile(home / ".codex/hooks.json",
              "{\"hooks\": {\"PreToolUse\": [{\"matcher\": \"Bash\", \"hooks\": [{\"type\": \"command\", \"command\": "
              "\"audit\"}]}]}}\n");
    WriteFile(home / ".gemini/antigravity-cli/settings.json", "{\"theme\": \"dark\"}\n");
    WriteFile(home / ".agents/skills/my-own/SKILL.md", "---\nname: my-own\n---\n");
    WriteFile(home / ".claude/skills/by-hand/SKILL.md", "mine\n");
  }

  void roundTrip() {
    userFiles();
    auto before = qiv::testing::TreeSnapshot(home.path());

    Output in = qiv({"install"});
    ASSERT_EQ(in.code, 0) << in.out << in.err;
    // Nothing fails: the user's own status line keeps qiv's out, as install
    // decided, and the doctor says so with the line that would show qiv's.
    Output dr = qiv({"doctor"});
    EXPECT_EQ(dr.code, 0) << dr.out;
    EXPECT_EQ(dr.out.find("[FAIL]"), std::string::npos) << dr.out;
    EXPECT_NE(dr.out.find("[WARN]     statusline: yours, kept: statusLine is set and is not qiv's"), std::string::npos)
        << dr.out;
    EXPECT_EQ(dr.out.find("installed: qiv is not installed"), std::string::npos) << dr.out;
    // The user's skill in the store is theirs, and the doctor says so.
    EXPECT_NE(dr.out.find("present in the canonical store but not recorded in the lockfile: my-own"),
              std::string::npos);

    Output un = qiv({"uninstall", "--yes"});
    ASSERT_EQ(un.code, 0) << un.out << un.err;
    EXPECT_NE(un.out.find("KEPT the launcher " + home / ".local/bin/qiv"), std::string::npos) << un.out;

    // Every file the user had is back byte for byte; what is left of qiv is
    // the launcher, the backups and the JSON files install
    // created (uninstall never deletes a JSON host file).
    auto after = qiv::testing::TreeSnapshot(home.path());
    for (const auto& [rel, data] : before) {
      // The Codex feature install switched on stays on.
      if (rel == ".codex/config.toml" && after[rel] == data + featureFlag) continue;
      EXPECT_EQ(after[rel], data) << rel;
    }
    for (const auto& [rel, data] : after) {
      if (before.count(rel) || rel.rfind(".qiv-backups/", 0) == 0 || rel == ".local/bin/qiv" ||
          rel.rfind(".codex/", 0) == 0)  // Codex's own state, when it ran
        continue;
      EXPECT_EQ(TrimSpace(data), "{}") << rel;
    }
    EXPECT_FALSE(Exists(home / ".agents/.skill-lock.json"));

    // With the user's own skill gone too, the machine looks never installed.
    std::filesystem::remove_all(home / ".agents/skills/my-own");
    Output again = qiv({"doctor", "--json"});
    EXPECT_EQ(again.code, 1);
    auto doc = ParseOrderedJson(again.out);
    ASSERT_TRUE(doc.ok()) << again.out;
    std::map<std::string, std::string> status;
    for (const auto& c : (*doc)["checks"])
      status[c["group"].get<std::string>() + "/" + c["name"].get<std::string>()] = c["status"];
    for (const char* fail :
         {"common/canonical store", "common/lockfile", "claude/skill symlinks", "claude/hook", "codex/skill symlinks",
          "codex/hook", "codex/statusline", "antigravity/skill symlinks", "antigravity/hook", "antigravity/statusline"})
      EXPECT_EQ(status[fail], "FAIL") << fail;
    EXPECT_EQ(status["claude/statusline"], "WARN") << "the user's own status line is still theirs";
    // One line up front says why: qiv is not installed here.
    EXPECT_EQ(status["common/installed"], "WARN");
    EXPECT_EQ((*doc)["checks"][0]["name"], "installed");
    EXPECT_EQ((*doc)["checks"][0]["fix"], "run `qiv install`");
    Output text = qiv({"doctor"});
    EXPECT_NE(text.out.find("\ncommon\n  [WARN]     installed: qiv is not installed in this home (no lockfile, and no "
                            "host runs qiv's hooks), so the checks below fail as they would before any install\n"),
              std::string::npos)
        << text.out;
    EXPECT_EQ(status["claude/prompt"], "WARN");
    EXPECT_EQ(status["codex/prompt"], "WARN");
    EXPECT_EQ(status["common/binary in config"], "WARN");
  }
};

TEST_F(RoundTrip, InstallDoctorUninstallDoctor) { roundTrip(); }

// The npm `skills` tool keeps its record in the same ~/.agents/.skill-lock.json
// and its skills in the same store. install and uninstall work beside it and
// leave its record as it was; the doctor notices when a skill of qiv's in the
// store has been overwritten.
TEST_F(RoundTrip, BesideAnotherSkillInstaller) {
  const std::string theirs =
      "{\n  \"version\": 3,\n  \"skills\": {\n    \"find-skills\": {\n      \"source\": \"vercel-labs/skills\",\n"
      "      \"sourceType\": \"github\",\n      \"sourceUrl\": \"https://github.com/vercel-labs/skills.git\",\n"
      "      \"skillFolderHash\": \"abc\",\n      \"installedAt\": \"2026-01-01T00:00:00.000Z\",\n"
      "      \"updatedAt\": \"2026-01-01T00:00:00.000Z\"\n    }\n  },\n  \"dismissed\": {}\n}";
  WriteFile(home / ".agents/.skill-lock.json", theirs);
  WriteFile(home / ".agents/skills/find-skills/SKILL.md", "---\nname: find-skills\n---\n");

  Output in = qiv({"install"});
  ASSERT_EQ(in.code, 0) << in.out << in.err;
  Output dr = qiv({"doctor"});
  EXPECT_NE(dr.out.find("[PASS]     store copies: 10/10 skills are as qiv installed them"), std::string::npos)
      << dr.out;
  // The other tool writes its own skill of the same name over qiv's.
  WriteFile(home / ".agents/skills/qiv-review/SKILL.md", "---\nname: qiv-review\n---\nsomeone else's\n");
  dr = qiv({"doctor"});
  EXPECT_NE(dr.out.find("[WARN]     store copies: changed since qiv installed them, so the agents load something "
                        "other than qiv's skill: qiv-review\n"),
            std::string::npos)
      << dr.out;
  // With XDG_STATE_HOME set that tool keeps its record there; the doctor
  // reads it to say who wrote the same name.
  WriteFile(home / "state/skills/.skill-lock.json", R"({"version": 3, "skills": {"qiv-review": {}}})");
  QivCall c;
  c.args = {"doctor"};
  c.env = {{"HOME", home.path()}, {"PATH", path}, {"XDG_STATE_HOME", home / "state"}};
  c.unset = {"CLAUDE_CONFIG_DIR"};
  c.dir = home.path();
  dr = RunQiv(c);
  EXPECT_NE(dr.out.find("qiv-review (the npm skills tool records a skill of this name)\n"), std::string::npos)
      << dr.out;
  std::filesystem::remove_all(home / "state");

  Output un = qiv({"uninstall", "--yes"});
  ASSERT_EQ(un.code, 0) << un.out << un.err;
  EXPECT_FALSE(Exists(home / ".agents/skills/qiv-debug"));
  EXPECT_FALSE(Exists(home / ".claude/skills/qiv-debug"));
  EXPECT_EQ(ReadFile(home / ".agents/skills/find-skills/SKILL.md"), "---\nname: find-skills\n---\n");
  auto left = ParseOrderedJson(ReadFile(home / ".agents/.skill-lock.json"));
  ASSERT_TRUE(left.ok());
  EXPECT_EQ(*left, *ParseOrderedJson(theirs)) << "the other tool's record, and nothing of qiv's";
}

// What uninstall keeps on purpose: the launcher with its folders and the
// backups. The home's lock file (and the folder it keeps) is not ours to
// judge here.
bool keptOnPurpose(const std::map<std::string, std::string>& after, const std::string& rel) {
  if (rel == ".local" || rel == ".local/bin" || rel == ".local/bin/qiv") return true;
  if (rel == ".qiv-backups" || rel.rfind(".qiv-backups/", 0) == 0) return true;
  if (rel == ".agents/.qiv.lock") return true;
  return rel == ".agents" && after.count(".agents/.qiv.lock") > 0;
}

TEST_F(RoundTrip, AnEmptyHomeIsLeftAsItWasAfterInstallAndUninstall) {
  Output in = qiv({"install", "--offline"});
  ASSERT_EQ(in.code, 0) << in.out << in.err;
  EXPECT_TRUE(IsDir(home / ".gemini/antigravity/skills"));
  QivCall ask;
  ask.args = {"uninstall"};
  ask.env["HOME"] = home.path();
  ask.stdinData = "no\n";
  Output asked = RunQiv(ask);
  EXPECT_EQ(asked.code, 1);
  EXPECT_NE(asked.out.find("notes:\n  the host files and folders install created are removed too, each only once it "
                           "holds nothing else\n"),
            std::string::npos)
      << asked.out;
  Output un = qiv({"uninstall", "--yes"});
  ASSERT_EQ(un.code, 0) << un.out << un.err;
  // The home lock creates nothing, so ~/.agents is install's to remove whole.
  EXPECT_NE(un.out.find("created by install and now empty, removed:\n  " + home / ".agents\n  " + home / ".claude\n  " +
                        home / ".codex\n  " + home / ".gemini\n"),
            std::string::npos)
      << un.out;
  EXPECT_NE(un.out.find("\nkept: every older backup and the skills you installed yourself.\n"), std::string::npos)
      << un.out;
  auto after = qiv::testing::TreeSnapshot(home.path(), true);
  for (const auto& [rel, data] : after) EXPECT_TRUE(keptOnPurpose(after, rel)) << rel << " is left behind";
  EXPECT_TRUE(Exists(home / ".local/bin/qiv"));
}

TEST_F(RoundTrip, WhatTheUserHadOrHasSinceFilledStays) {
  // Before: an empty ~/.codex, and an empty-object Antigravity hooks file.
  ASSERT_FALSE(MkdirAll(home / ".codex", 0755));
  WriteFile(home / ".gemini/config/hooks.json", "{}\n");
  Output in = qiv({"install", "--offline"});
  ASSERT_EQ(in.code, 0) << in.out << in.err;
  // After the install the user writes their own settings into a file and a
  // folder install created.
  WriteFile(home / ".codex/config.toml", ReadFile(home / ".codex/config.toml") + "\nmodel = \"o3\"\n");
  WriteFile(home / ".claude/skills/mine/SKILL.md", "mine\n");
  Output un = qiv({"uninstall", "--yes"});
  ASSERT_EQ(un.code, 0) << un.out << un.err;
  auto after = qiv::testing::TreeSnapshot(home.path(), true);
  EXPECT_EQ(after[".codex"], "dir");
  EXPECT_EQ(TrimSpace(after[".codex/config.toml"]), "model = \"o3\"");
  EXPECT_EQ(after[".gemini/config/hooks.json"], "{}\n");
  EXPECT_EQ(after[".claude/skills/mine/SKILL.md"], "mine\n");
  // Empty things install made go even beside the kept ones.
  for (const char* gone :
       {".codex/hooks.json", ".codex/skills", ".claude/settings.json", ".gemini/antigravity", ".agents/skills"})
    EXPECT_EQ(after.count(gone), 0u) << gone;
}

TEST_F(RoundTrip, APartialUninstallKeepsBothRecordsAndASecondRunFinishes) {
  std::string extra = home / "work-claude";
  std::filesystem::create_directories(extra);
  Output in = qiv({"install", "--wire-only", "--claude-dir", extra});
  ASSERT_EQ(in.code, 0) << in.out << in.err;
  in = qiv({"install", "--offline"});
  ASSERT_EQ(in.code, 0) << in.out << in.err;
  std::string record = ReadFile(home / ".agents/.claude-dirs.json");
  ASSERT_NE(record.find(extra), std::string::npos);

  // The extra dir's settings.json can no longer be read as JSON: that
  // surface cannot be unwired, everything else still is.
  std::string settings = ReadFile(extra + "/settings.json");
  WriteFile(extra + "/settings.json", settings + "}");
  Output un = qiv({"uninstall", "-y"});
  EXPECT_EQ(un.code, 1);
  EXPECT_EQ(un.err.rfind("qiv uninstall: surface claude: ", 0), 0u) << un.err;
  EXPECT_NE(un.out.find("something could not be removed, so the lockfile is KEPT"), std::string::npos) << un.out;
  EXPECT_NE(
      un.out.find(
          "something could not be removed, so the claude-dirs record is KEPT for a later qiv uninstall to finish"),
      std::string::npos)
      << un.out;
  EXPECT_TRUE(Exists(home / ".agents/.skill-lock.json"));
  EXPECT_EQ(ReadFile(home / ".agents/.claude-dirs.json"), record);
  EXPECT_EQ(ReadFile(home / ".claude/settings.json").find(" hook run "), std::string::npos);

  WriteFile(extra + "/settings.json", settings);
  un = qiv({"uninstall", "-y"});
  EXPECT_EQ(un.code, 0) << un.out << un.err;
  EXPECT_FALSE(Exists(home / ".agents/.skill-lock.json"));
  EXPECT_FALSE(Exists(home / ".agents/.claude-dirs.json"));
  EXPECT_EQ(ReadFile(extra + "/settings.json").find(" hook run "), std::string::npos);
}

TEST_F(RoundTrip, WithTheRealCodex) {
  std::string bin = std::string(QIV_SOURCE_DIR) + "/tests/hosts/node_modules/.bin";
  if (::access((bin + "/codex").c_str(), X_OK) != 0)
    GTEST_SKIP()
        << "the real Codex CLI is not installed under tests/hosts (scripts/install-test-hosts.sh); not verified";
  path = bin + ":" + path;
  featureFlag = "\n[features]\ndefault_mode_request_user_input = true\n";
  roundTrip();
  // Codex trusted our hooks at install; none of that trust is left.
  std::string config = ReadFile(home / ".codex/config.toml");
  EXPECT_EQ(config.find("hooks.state"), std::string::npos) << config;
  EXPECT_EQ(config.find("# >>> qiv"), std::string::npos) << config;
  // The feature install switched on stays on.
  EXPECT_NE(config.find("default_mode_request_user_input = true"), std::string::npos) << config;
}

}  // namespace
}  // namespace qiv
