// `qiv skills graph` through the built binary, on a store holding the skills
// this build embeds.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/json.h"
#include "cli/usage.h"
#include "support/testing.h"

namespace qiv {
namespace {

using qiv::testing::Output;
using qiv::testing::RunQiv;
using qiv::testing::TempDir;
using qiv::testing::WriteFile;

// Each test gets a fresh temporary folder. store() names the skill store under it, and
// layEmbeddedSkills copies the source tree's assets/skills into that store recursively.
class SkillsCli : public ::testing::Test {
 protected:
  TempDir home;
  std::string store() const { return home / ".agents/skills"; }
  void layEmbeddedSkills() {
    std::filesystem::create_directories(store());
    std::filesystem::copy(std::string(QIV_SOURCE_DIR) + "/assets/skills", store(),
                          std::filesystem::copy_options::recursive);
  }
};

// Each bad argument list must exit 2, with nothing on stdout and the message, a blank line and the
// skills usage on stderr.
TEST_F(SkillsCli, UsageErrors) {
  struct Case {
    std::vector<std::string> args;
    std::string msg;
  } cases[] = {
      {{"skills"}, "names a subcommand: graph"},
      {{"skills", "tree"}, "no such subcommand \"tree\""},
      {{"skills", "graph", "--json", "-v"}, "unknown flag \"-v\""},
  };
  for (const auto& c : cases) {
    Output o = RunQiv(c.args, home.path());
    EXPECT_EQ(o.code, 2);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "qiv skills: " + c.msg + "\n\n" + std::string(cli::kSkillsUsage));
  }
}

TEST_F(SkillsCli, NothingInstalled) {
  Output o = RunQiv({"skills", "graph"}, home.path());
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.out, "");
  // rfind from position 0 can only match at the start, so this is a prefix check.
  EXPECT_EQ(o.err.rfind("qiv skills: skillgraph: read the skill store: ", 0), 0u) << o.err;
  EXPECT_TRUE(o.err.ends_with("\nrun qiv install to lay the skill set down first\n")) << o.err;

  // An empty store folder gives a different message, one that names the store.
  std::filesystem::create_directories(store());
  o = RunQiv({"skills", "graph"}, home.path());
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.err, "qiv skills: no skill is installed under " + store() +
                       "\nrun qiv install to lay the skill set down first\n");
}

// The embedded skills must form a graph with no missing name and no loop, in both the tree and the
// JSON forms.
TEST_F(SkillsCli, EmbeddedSkillsDrawAClosedGraph) {
  layEmbeddedSkills();
  Output o = RunQiv({"skills", "graph"}, home.path());
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.err, "");
  // The worktree skill hands off and asks for review; review's own chain was
  // drawn earlier under debug, so it is only referred to.
  EXPECT_NE(o.out.find("qiv-debug\n├── qiv-ui-check\n│   └── qiv-browser\n└── qiv-trace\n\n"), std::string::npos)
      << o.out;
  EXPECT_NE(o.out.find("qiv-worktree\n├── qiv-handoff\n└── qiv-review\n    └── qiv-ui-check (see above)\n\n"),
            std::string::npos)
      << o.out;
  EXPECT_NE(o.out.find("\nends of a chain ("), std::string::npos);
  EXPECT_EQ(o.out.find("loop: "), std::string::npos);

  // --json given twice is accepted and exits 0.
  Output j = RunQiv({"skills", "graph", "--json", "--json"}, home.path());
  EXPECT_EQ(j.code, 0) << j.err;
  auto doc = ParseOrderedJson(j.out);
  ASSERT_TRUE(doc.ok()) << j.out;
  EXPECT_EQ((*doc)["uses"]["qiv-debug"], OrderedJson::parse(R"(["qiv-ui-check","qiv-trace"])"));
  // The expected usedBy list for qiv-browser is in name order.
  EXPECT_EQ((*doc)["usedBy"]["qiv-browser"], OrderedJson::parse(R"(["qiv-design","qiv-grill","qiv-ui-check"])"));
  EXPECT_EQ((*doc)["cycles"], OrderedJson::array());
  std::vector<std::string> keys;
  for (auto it = doc->begin(); it != doc->end(); ++it) keys.push_back(it.key());
  // The top-level keys must come in exactly this order, which OrderedJson keeps from the output.
  EXPECT_EQ(keys, (std::vector<std::string>{"names", "uses", "usedBy", "roots", "leaves", "cycles"}));
}

TEST_F(SkillsCli, UnresolvedDelegationsExitOneAfterTheGraph) {
  // uses mixes bare names and a quoted one; 'lost' is read without its quotes.
  WriteFile(store() + "/alpha/SKILL.md", "---\nname: alpha\nmetadata:\n  uses: [beta, gone, 'lost']\n---\n# alpha\n");
  WriteFile(store() + "/beta/SKILL.md", "---\nname: beta\n---\n");
  Output o = RunQiv({"skills", "graph"}, home.path());
  EXPECT_EQ(o.code, 1);
  // Missing names still appear in the tree, but only beta counts as the end of a chain.
  EXPECT_EQ(o.out,
            "alpha\n├── beta\n├── gone\n└── lost\n\n"
            "ends of a chain (1): beta\n");
  // Each missing name gets its own stderr line after the graph, and the exit code is 1.
  EXPECT_EQ(o.err,
            "qiv skills: alpha delegates to gone, which is not installed\n"
            "qiv skills: alpha delegates to lost, which is not installed\n");

  Output j = RunQiv({"skills", "graph", "--json"}, home.path());
  EXPECT_EQ(j.code, 1);
  // The JSON form also lists the missing names under usedBy, after beta.
  EXPECT_NE(j.out.find("\"usedBy\": {\n    \"beta\": [\n      \"alpha\"\n    ],\n    \"gone\""), std::string::npos)
      << j.out;
}

TEST_F(SkillsCli, MalformedDeclarationStops) {
  // The front matter is never closed; the error that is reported is the empty entry in uses.
  WriteFile(store() + "/alpha/SKILL.md", "---\nuses: [a,,b]\n");
  Output o = RunQiv({"skills", "graph"}, home.path());
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.out, "");
  // The error names the file and the raw list, and the install hint follows even though the store
  // exists.
  EXPECT_EQ(o.err, "qiv skills: skillgraph: skillmeta: " + store() +
                       "/alpha/SKILL.md: uses: empty entry in list \"[a,,b]\"\n"
                       "run qiv install to lay the skill set down first\n");
}

}  // namespace
}  // namespace qiv
