// `qiv uninstall` through the built binary: the arguments, the confirmation
// prompt and the printed result.
#include <gtest/gtest.h>
#include <unistd.h>

#include "base/files.h"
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
              "      \"name\": \"alpha\",\n      \"canonical\": \"" + (home / ".agents/skills/alpha") +
                  "\",\n      \"links\": [\n        \"" + (home / ".claude/skills/alpha") + "\"\n      ]\n    }\n  ]\n}\n");
    WriteFile(settings, "{\n  \"model\": \"opus\",\n  \"hooks\": {\"PreToolUse\": [{\"matcher\": \"Bash\", \"hooks\": "
                        "[{\"type\": \"command\", \"command\": \"" + (home / ".local/bin/qiv") +
                            " hook run claude danger\"}]}]}\n}\n");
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
           "  " + settings + "\n\n"
           "skill symlinks on the surfaces:\n  " + (home / ".claude/skills/alpha") + "\n\n"
           "skills in the canonical store:\n  alpha → " + (home / ".agents/skills/alpha") + "\n\n"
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
  EXPECT_EQ(rest, "qiv's own blocks removed from these configs:\n  " + settings +
                      "\nsymlinks removed:\n  " + (home / ".claude/skills/alpha") +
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

}  // namespace
}  // namespace qiv
