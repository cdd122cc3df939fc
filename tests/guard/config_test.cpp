#include "guard/config.h"
#include "guard/config_internal.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/testing.h"

namespace qiv::guard {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

TEST(ParseConfig, ReadsEveryListDroppingNonTextsAndEmptyTexts) {
  Config c;
  Error err = parseConfig(R"({
    "deny": ["*.sqlite", 3, "", null],
    "allow": [".env.local"],
    "dangerAllow": ["rm -rf build"],
    "dangerDeny": [{"pattern": "npm publish.*", "use": "ask the user"}],
    "pushBranches": ["main"],
    "pushTags": ["v[0-9]+"],
    "other": true
  })",
                          "/p/.aiguard.json", &c);
  ASSERT_FALSE(err) << err.message();
  EXPECT_THAT(c.Deny, ElementsAre("*.sqlite"));
  EXPECT_THAT(c.Allow, ElementsAre(".env.local"));
  EXPECT_THAT(c.DangerAllow, ElementsAre("rm -rf build"));
  ASSERT_EQ(c.DangerDeny.size(), 1u);
  EXPECT_EQ(c.DangerDeny[0].Pattern, "npm publish.*");
  EXPECT_EQ(c.DangerDeny[0].Use, "ask the user");
  EXPECT_EQ(c.DangerDeny[0].Problem, "");
  EXPECT_THAT(c.PushBranches, ElementsAre("main"));
  EXPECT_THAT(c.PushTags, ElementsAre("v[0-9]+"));
}

TEST(ParseConfig, MembersOfTheWrongTypeCountAsAbsent) {
  Config c;
  ASSERT_FALSE(parseConfig(R"({"deny": ".env", "allow": {"a": 1}, "pushTags": 5})", "f", &c));
  EXPECT_THAT(c.Deny, IsEmpty());
  EXPECT_THAT(c.Allow, IsEmpty());
  EXPECT_THAT(c.PushTags, IsEmpty());
}

TEST(ParseConfig, BrokenFilesLeaveTheConfigEmpty) {
  struct Case {
    const char* data;
    const char* wantPrefix;
  };
  const Case cases[] = {
      {"[]", "/p/.aiguard.json: "},
      {"{\"deny\": [", "/p/.aiguard.json: "},
      {"", "/p/.aiguard.json: "},
      {"{} {}", "/p/.aiguard.json: "},
  };
  for (const Case& c : cases) {
    Config cfg;
    cfg.Deny = {"stale"};
    Error err = parseConfig(c.data, "/p/.aiguard.json", &cfg);
    ASSERT_TRUE(err) << c.data;
    EXPECT_THAT(err.message(), ::testing::StartsWith(c.wantPrefix)) << c.data;
    EXPECT_THAT(cfg.Deny, IsEmpty()) << c.data;
  }
  Config empty;
  EXPECT_FALSE(parseConfig("{}", "f", &empty));
}

TEST(DenyList, KeepsBadEntriesSoTheyCanBeNamed) {
  struct Case {
    const char* json;
    std::vector<std::string> problems;
  };
  const Case cases[] = {
      {R"({"dangerDeny": {"pattern": "x", "use": "y"}})", {"entry 1: dangerDeny is not an array"}},
      {R"({"dangerDeny": [{"pattern": "npm publish"}]})", {"entry 1: needs a non-empty \"pattern\" and \"use\""}},
      {R"({"dangerDeny": [{"pattern": "  ", "use": "y"}, "text", {"pattern": "ok", "use": "fine"}]})",
       {"entry 1: needs a non-empty \"pattern\" and \"use\"", "entry 2: needs a non-empty \"pattern\" and \"use\""}},
      {R"({"dangerDeny": [{"pattern": "ok", "use": "u"}, {"pattern": "(", "use": "u"}]})",
       {"entry 2: pattern \"(\" does not compile: error parsing regexp: missing closing ): `(`"}},
      {R"({"dangerDeny": []})", {}},
  };
  for (const Case& c : cases) {
    Config cfg;
    ASSERT_FALSE(parseConfig(c.json, "f", &cfg)) << c.json;
    std::vector<std::string> problems;
    compileDeny(cfg.DangerDeny, &problems);
    EXPECT_EQ(problems, c.problems) << c.json;
  }
}

TEST(CompileDeny, UsableRulesMatchTheWholeText) {
  std::vector<std::string> problems;
  std::vector<denyRule> rules = compileDeny({{"npm publish.*", "ask", ""}, {"a|b", "u", ""}}, &problems);
  ASSERT_EQ(rules.size(), 2u);
  EXPECT_THAT(problems, IsEmpty());
  EXPECT_TRUE(MatchWhole(*rules[0].re, "npm publish --tag x"));
  EXPECT_FALSE(MatchWhole(*rules[0].re, "sudo npm publish"));
  // An alternation cannot escape the anchors.
  EXPECT_TRUE(MatchWhole(*rules[1].re, "a"));
  EXPECT_FALSE(MatchWhole(*rules[1].re, "ab"));
  EXPECT_FALSE(MatchWhole(*rules[1].re, "xb"));
}

TEST(CompileAllow, DropsPatternsThatDoNotCompile) {
  std::vector<Regex> res = compileAllow({"(", "main"});
  ASSERT_EQ(res.size(), 1u);
  EXPECT_TRUE(MatchWhole(*res[0], "main"));
  EXPECT_FALSE(MatchWhole(*res[0], "maintenance"));
}

class FindConfigTest : public ::testing::Test {
 protected:
  testing::TempDir tmp;
};

TEST_F(FindConfigTest, NearestFileWinsAndParentsApplyToSubdirectories) {
  testing::WriteFile(tmp / "repo/.aiguard.json", R"({"deny": ["outer"]})");
  testing::WriteFile(tmp / "repo/sub/deeper/x", "");
  std::string path;
  Config cfg;
  ASSERT_FALSE(FindConfig(tmp / "repo/sub/deeper", &path, &cfg));
  EXPECT_EQ(path, tmp / "repo/.aiguard.json");
  EXPECT_THAT(cfg.Deny, ElementsAre("outer"));

  testing::WriteFile(tmp / "repo/sub/.aiguard.json", R"({"allow": ["inner"]})");
  ASSERT_FALSE(FindConfig(tmp / "repo/sub/deeper", &path, &cfg));
  EXPECT_EQ(path, tmp / "repo/sub/.aiguard.json");
  EXPECT_THAT(cfg.Deny, IsEmpty());  // never merged with the outer file
  EXPECT_THAT(cfg.Allow, ElementsAre("inner"));
}

TEST_F(FindConfigTest, ADirectoryNamedLikeTheFileIsBrokenAndStopsTheSearch) {
  testing::WriteFile(tmp / "repo/.aiguard.json", R"({"deny": ["outer"]})");
  testing::WriteFile(tmp / "repo/sub/.aiguard.json/inside", "");
  std::string path;
  Config cfg;
  Error err = FindConfig(tmp / "repo/sub", &path, &cfg);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), tmp / "repo/sub/.aiguard.json" + ": not a regular file");
  EXPECT_EQ(path, tmp / "repo/sub/.aiguard.json");
  EXPECT_THAT(cfg.Deny, IsEmpty());
}

TEST_F(FindConfigTest, NoFileIsTheEmptyConfigWithoutError) {
  testing::WriteFile(tmp / "a/b/x", "");
  std::string path = "stale";
  Config cfg;
  // The temp dir has no .aiguard.json above it unless the machine put one there.
  Error err = FindConfig(tmp / "a/b", &path, &cfg);
  if (path.empty()) {
    EXPECT_FALSE(err);
    EXPECT_FALSE(LoadGuardConfig(tmp / "a/b").has_value());
  }
}

TEST_F(FindConfigTest, DirectoriesNoFileSystemCouldHoldAreWalkedPastQuickly) {
  testing::WriteFile(tmp / ".aiguard.json", R"({"deny": ["found"]})");
  std::string deep = tmp.path();
  for (int i = 0; i < 200000; ++i) deep += "/a";
  std::string path;
  Config cfg;
  ASSERT_FALSE(FindConfig(deep, &path, &cfg));
  EXPECT_EQ(path, tmp / ".aiguard.json");
  EXPECT_THAT(cfg.Deny, ElementsAre("found"));
  // A NUL byte cannot be in a real directory name: the levels below it are skipped.
  ASSERT_FALSE(FindConfig(tmp.path() + std::string("/x\0y/z", 6), &path, &cfg));
  EXPECT_EQ(path, tmp / ".aiguard.json");
}

TEST_F(FindConfigTest, LoadGuardConfigReportsTheBrokenFile) {
  testing::WriteFile(tmp / ".aiguard.json", "[]");
  std::optional<GuardConfigInput> in = LoadGuardConfig(tmp.path());
  ASSERT_TRUE(in.has_value());
  EXPECT_EQ(in->Path, tmp / ".aiguard.json");
  EXPECT_TRUE(in->Err);
}

}  // namespace
}  // namespace qiv::guard
