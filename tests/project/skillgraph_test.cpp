/*
 * Checks how skill front matter is read and how the graph of which skill uses which is built.
 * skillmeta::ParseFrontMatter reads the uses list from a leading --- block, and skillmeta::Read
 * opens a folder's SKILL.md. skillgraph::Build walks a store's subfolders and collects those lists
 * into Names and UsedBy. FromUses builds a graph directly from a map, for the functions
 * Unresolved, Cycles, GraphText and GraphJSON, whose exact output is pinned.
 */
#include "project/skillgraph.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "base/files.h"
#include "project/skillmeta.h"
#include "support/testing.h"

namespace qiv::project {
namespace {

using qiv::testing::TempDir;
using qiv::testing::WriteFile;
using V = std::vector<std::string>;

// Each case gives a text and either the expected uses list or the exact error. The path
// /s/SKILL.md only appears in messages; nothing is read from disk.
TEST(SkillMeta, FrontMatterTable) {
  struct Case {
    const char* text;
    V want;
    const char* err;  // substring of the error, or nullptr
  } cases[] = {
      {"---\nname: a\nmetadata:\n  uses: [b, c]\n---\n", {"b", "c"}, nullptr},
      {"\n\n  ---\nuses: [\"b\", 'c' , d ]\n---\n", {"b", "c", "d"}, nullptr},
      {"---\nuses: []\n---\n", {}, nullptr},
      {"---\nuses: [   ]\n---\n", {}, nullptr},
      {"---\nname: a\n---\nuses: [b]\n", {}, nullptr},       // after the front matter: not read
      {"# Title\n---\nuses: [b]\n---\n", {}, nullptr},       // first line is not ---: no front matter
      {"---\nuses: [b]\nuses: [c]\n---\n", {"b"}, nullptr},  // the first uses line wins
      {"", {}, nullptr},
      {"---\nuses: [b,,c]\n---\n", {}, "skillmeta: /s/SKILL.md: uses: empty entry in list \"[b,,c]\""},
      {"---\nuses: b, c\n---\n",
       {},
       "skillmeta: /s/SKILL.md: uses: must be an inline list like [qiv-a, qiv-b], got \"b, c\""},
      {"---\nname: a\n", {}, "skillmeta: /s/SKILL.md: frontmatter opened with --- but was never closed"},
  };
  for (const auto& c : cases) {
    auto got = skillmeta::ParseFrontMatter(c.text, "/s/SKILL.md");
    if (c.err) {
      ASSERT_FALSE(got.ok()) << c.text;
      EXPECT_EQ(got.error().message(), c.err);
    } else {
      ASSERT_TRUE(got.ok()) << c.text << ": " << got.error().message();
      EXPECT_EQ(*got, c.want) << c.text;
    }
  }
  // One name line of 71,680 characters is rejected as a read error; only the prefix of the message
  // is pinned.
  std::string longLine = "---\nname: " + std::string(70 * 1024, 'x') + "\n---\n";
  auto tooLong = skillmeta::ParseFrontMatter(longLine, "/s/SKILL.md");
  ASSERT_FALSE(tooLong.ok());
  // rfind with position 0 returning 0 is a starts-with test.
  EXPECT_EQ(tooLong.error().message().rfind("skillmeta: read /s/SKILL.md: ", 0), 0u);
}

TEST(SkillMeta, ReadNamesTheMissingFile) {
  TempDir tmp;
  // An empty folder has no SKILL.md, so the error reports the failed open with the full path.
  auto got = skillmeta::Read(tmp.path());
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message().rfind("skillmeta: open " + tmp.path() + "/SKILL.md: ", 0), 0u);
}

// Only real folders holding a SKILL.md become skills. notes has no SKILL.md, loose.md is a plain
// file, and linked is a symbolic link to a, so Names holds just a and b.
TEST(SkillGraph, BuildReadsOnlyRealFoldersWithSkillFiles) {
  TempDir tmp;
  WriteFile(tmp / "b/SKILL.md", "---\nmetadata:\n  uses: [a, ghost]\n---\n");
  WriteFile(tmp / "a/SKILL.md", "---\nname: a\n---\n");
  WriteFile(tmp / "notes/README.md", "no skill here");
  WriteFile(tmp / "loose.md", "---\nuses: [a]\n---\n");
  ASSERT_EQ(::symlink((tmp / "a").c_str(), (tmp / "linked").c_str()), 0);
  auto g = skillgraph::Build(tmp.path());
  ASSERT_TRUE(g.ok()) << g.error().message();
  // a comes before b even though b was written first.
  EXPECT_EQ(g->Names, (V{"a", "b"}));
  EXPECT_EQ(g->UsedBy.at("a"), V{"b"});
  // UsedBy maps every used name to its users, including ghost, which no folder defines. b is used
  // by nobody, so it has no key.
  EXPECT_EQ(g->UsedBy.at("ghost"), V{"b"});
  EXPECT_EQ(g->UsedBy.count("b"), 0u);
  // Unresolved returns each user-to-target edge whose target is not a skill in the store.
  EXPECT_EQ(skillgraph::Unresolved(*g), (std::vector<skillgraph::Edge>{{"b", "ghost"}}));

  WriteFile(tmp / "c/SKILL.md", "---\nuses: nope\n---\n");
  // One malformed SKILL.md fails the whole build, with skillmeta's message wrapped under a
  // skillgraph prefix.
  auto bad = skillgraph::Build(tmp.path());
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "skillgraph: skillmeta: " + (tmp / "c/SKILL.md") +
                                       ": uses: must be an inline list like [qiv-a, qiv-b], got \"nope\"");

  // A missing store is an error with its own prefix; the rest of the message is not pinned.
  auto missing = skillgraph::Build(tmp / "nowhere");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message().rfind("skillgraph: read the skill store: ", 0), 0u);
}

TEST(SkillGraph, CyclesAreRotatedAndKeptOnce) {
  // c -> a -> b -> c is found from a; a self-loop is a cycle of one; the
  // walk never goes into names the store does not hold.
  auto g = skillgraph::FromUses({{"a", {"b"}}, {"b", {"c", "x"}}, {"c", {"a"}}, {"d", {"d", "c"}}, {"e", {"b"}}});
  EXPECT_EQ(skillgraph::Cycles(g), (std::vector<V>{{"a", "b", "c"}, {"d"}}));

  // The same loop reached from two places is reported once, smallest first.
  auto g2 = skillgraph::FromUses({{"m", {"z"}}, {"z", {"m", "y"}}, {"y", {"z"}}});
  EXPECT_EQ(skillgraph::Cycles(g2), (std::vector<V>{{"m", "z"}, {"y", "z"}}));
}

// GraphText draws one tree per skill that no other skill uses, here other before top. A subtree
// met a second time is marked (see above). A name outside the store, such as ghost, is drawn as a
// leaf but is not counted among the ends, which are the skills with empty uses.
TEST(SkillGraph, TreeTextDrawsBranchesOnceAndMarksRepeats) {
  auto g = skillgraph::FromUses(
      {{"top", {"mid", "leaf"}}, {"mid", {"deep", "ghost"}}, {"deep", {}}, {"leaf", {}}, {"other", {"mid"}}});
  EXPECT_EQ(skillgraph::GraphText(g),
            "other\n"
            "└── mid\n"
            "    ├── deep\n"
            "    └── ghost\n"
            "\n"
            "top\n"
            "├── mid (see above)\n"
            "└── leaf\n"
            "\n"
            "ends of a chain (2): deep, leaf\n");
}

TEST(SkillGraph, NoWayInStillPrintsEndsAndLoops) {
  // hub is used by every other skill and uses one of them: no root at all.
  auto g2 = skillgraph::FromUses({{"hub", {"a"}}, {"a", {"hub"}}});
  // With no root, no tree is drawn and no ends line appears, but the loop line still does,
  // starting and closing on its smallest name.
  EXPECT_EQ(skillgraph::GraphText(g2),
            "no way in: every skill is delegated to by another\n\n"
            "loop: a -> hub -> a\n");
  // With ways in, the loop is drawn once and its repeat refers back.
  auto g = skillgraph::FromUses({{"hub", {"a"}}, {"a", {"hub"}}, {"b", {"hub"}}, {"c", {}}});
  EXPECT_EQ(skillgraph::GraphText(g),
            "b\n"
            "└── hub\n"
            "    └── a\n"
            "        └── hub (see above)\n"
            "\n"
            "c\n"
            "\n"
            "ends of a chain (1): c\n"
            "loop: a -> hub -> a\n");
}

TEST(SkillGraph, JsonShapeAndEscapes) {
  // The names contain <, > and & so the escaping is exercised.
  auto g = skillgraph::FromUses({{"a<b>", {"c&d"}}, {"c&d", {}}, {"e", {}}});
  EXPECT_EQ(skillgraph::GraphJSON(g),
            "{\n"
            "  \"names\": [\n"
            "    \"a\\u003cb\\u003e\",\n"
            "    \"c\\u0026d\",\n"
            "    \"e\"\n"
            "  ],\n"
            "  \"uses\": {\n"
            "    \"a\\u003cb\\u003e\": [\n"
            "      \"c\\u0026d\"\n"
            "    ],\n"
            "    \"c\\u0026d\": null,\n"
            "    \"e\": null\n"
            "  },\n"
            "  \"usedBy\": {\n"
            "    \"c\\u0026d\": [\n"
            "      \"a\\u003cb\\u003e\"\n"
            "    ]\n"
            "  },\n"
            "  \"roots\": [\n"
            "    \"a\\u003cb\\u003e\",\n"
            "    \"e\"\n"
            "  ],\n"
            "  \"leaves\": [\n"
            "    \"c\\u0026d\",\n"
            "    \"e\"\n"
            "  ],\n"
            "  \"cycles\": []\n"
            "}\n");
}

}  // namespace
}  // namespace qiv::project
