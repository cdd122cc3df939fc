/*
 * Tests how shipped skill bundles are chosen and written to disk. It covers the fixed bundle list
 * and the embedded root of each bundle. It checks how --with and --without flags fill
 * BundleOptions, and how ChooseBundles and InferBundles pick a set from those options plus the
 * lockfile. It then checks that Extract and BuildSource write that set, or a --from directory,
 * into a work directory. KeepEverythingKnown is checked for the offline path, where the manifest
 * text alone decides which skills are kept. Tests that inspect real skill files skip themselves
 * when the build embeds no skill tree.
 */
#include "skillsrc/bundle.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "base/assets.h"
#include "base/files.h"
#include "base/text.h"
#include "skillsrc/bundle_table.h"
#include "support/testing.h"

namespace qiv::skillsrc {
namespace {

using qiv::testing::TempDir;
using qiv::testing::WriteFile;
using Names = std::vector<std::string>;

// True when the build embeds at least one asset under root, so tests that read real skill files
// can skip on builds without the tree rather than fail.
bool embedded(std::string_view root) { return !assets::List(root).empty(); }

TEST(Bundles, NamesAndRoots) {
  // Compared as a sequence, so the order matters; the same order appears in every "the binary
  // ships" message below.
  EXPECT_EQ(BundleNames(), (Names{"core", "demo", "comms"}));
  EXPECT_EQ(*BundleRoot("comms"), "comms-skills");
  // An unknown name is an error, not an empty root, and its message lists every shipped bundle.
  auto unknown = BundleRoot("extras");
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().message(), "bundle: no bundle named \"extras\" (the binary ships core, demo, comms)");
  // BundleOf gives nullopt for a skill that no bundle carries.
  EXPECT_FALSE(BundleOf("no-such-skill").has_value());
}

TEST(Bundles, FlagsAreCheckedAsTheyAreRead) {
  struct Case {
    std::string flag, name, message;
  };
  const Case cases[] = {
      {"--with", "demo", ""},
      {"--with", "core", ""},
      {"--without", "comms", ""},
      {"--with", "nosuch", "--with nosuch: no bundle named \"nosuch\" (the binary ships core, demo, comms)"},
      {"--without", "extras", "--without extras: no bundle named \"extras\" (the binary ships core, demo, comms)"},
      {"--without", "core",
       "--without core would remove every skill; to remove qiv from this machine run qiv uninstall"},
  };
  // One BundleOptions collects every case, so accepted flags pile up in the order read, and an
  // empty message means the flag was taken. Rejected names, --without core among them, leave o
  // untouched. That is why with ends as demo, core and without holds only comms.
  BundleOptions o;
  for (const Case& c : cases) EXPECT_EQ(AddBundleFlag(&o, c.flag, c.name), c.message) << c.flag << " " << c.name;
  EXPECT_EQ(o.with, (Names{"demo", "core"}));
  EXPECT_EQ(o.without, (Names{"comms"}));
}

// Which bundle a skill comes from, as the table of shipped skills says.
std::optional<std::string> fakeBundleOf(std::string_view skill) {
  // Static, so the map is built once for all cases. std::less<> lets find take the string_view
  // without building a std::string. Skills not listed, such as someone-elses, come back as
  // nullopt.
  static const std::map<std::string, std::string, std::less<>> m = {
      {"qiv-debug", "core"}, {"qiv-review", "core"}, {"qiv-n8n-build", "demo"}, {"qiv-translate", "comms"}};
  auto it = m.find(skill);
  if (it == m.end()) return std::nullopt;
  return it->second;
}

TEST(Bundles, ChoosingTheSet) {
  struct Case {
    const char* what;
    BundleOptions opts;
    Names lockBundles, lockSkills;
    Names all, shipped, unknown;
  };
  // Fields are: label, options (from, with, without), the bundles and skills recorded in the
  // lockfile, then the expected all, shipped and unknown. In "old lockfile" no bundles are
  // recorded, so they are inferred: qiv-debug gives core, qiv-translate gives comms, and
  // someone-elses maps to nothing. In "recorded set wins" the recorded core stands even though
  // qiv-translate would imply comms. Every expected all here contains core.
  const Case cases[] = {
      {"first install", {}, {}, {}, {"core"}, {"core"}, {}},
      {"with demo", {"", {"demo"}, {}}, {"core"}, {}, {"core", "demo"}, {"core", "demo"}, {}},
      {"kept without flags", {}, {"core", "demo"}, {"qiv-debug"}, {"core", "demo"}, {"core", "demo"}, {}},
      {"without demo", {"", {}, {"demo"}}, {"core", "demo"}, {}, {"core"}, {"core"}, {}},
      {"table order", {"", {"comms", "demo"}, {}}, {}, {}, {"core", "demo", "comms"}, {"core", "demo", "comms"}, {}},
      {"old lockfile",
       {},
       {},
       {"qiv-debug", "qiv-translate", "someone-elses"},
       {"core", "comms"},
       {"core", "comms"},
       {}},
      {"recorded set wins over inference", {}, {"core"}, {"qiv-translate"}, {"core"}, {"core"}, {}},
      {"unknown names kept, sorted",
       {"", {"demo"}, {}},
       {"zeta", "core", "extras"},
       {},
       {"core", "demo", "extras", "zeta"},
       {"core", "demo"},
       {"extras", "zeta"}},
      {"--from ignores the lockfile", {"/src", {}, {}}, {"core", "demo", "extras"}, {}, {"core"}, {"core"}, {}},
  };
  // Each case goes through ChooseBundles with the fake lookup, and the case label is printed on a
  // mismatch.
  for (const Case& c : cases) {
    BundleChoice got = ChooseBundles(c.opts, c.lockBundles, c.lockSkills, fakeBundleOf);
    EXPECT_EQ(got.all, c.all) << c.what;
    EXPECT_EQ(got.shipped, c.shipped) << c.what;
    EXPECT_EQ(got.unknown, c.unknown) << c.what;
  }
  // The result is in table order, not input order: qiv-translate and qiv-n8n-build give comms and
  // demo, and core is still added in front.
  EXPECT_EQ(InferBundles({"qiv-translate", "qiv-n8n-build"}, fakeBundleOf), (Names{"core", "demo", "comms"}));
  // Even an empty skill list yields core.
  EXPECT_EQ(InferBundles({}, fakeBundleOf), Names{"core"});
  EXPECT_EQ(UnknownBundleWarning("extras"),
            "the lockfile names bundle \"extras\", which this binary does not ship; the name is kept, and skills only "
            "it provided are removed as orphans");
}

// The skills and files each bundle must carry, whatever their prose.
TEST(Bundles, EmbeddedTreeMatchesTheTable) {
  if (!embedded("skills")) GTEST_SKIP() << "no skill tree is embedded in this build";
  // Maps each embedded root to its skills, and each skill to its files other than SKILL.md. An
  // empty list means the skill holds SKILL.md alone. The lists are compared as ordered vectors, so
  // they must match the order in which assets::Walk visits files.
  const std::map<std::string, std::map<std::string, Names>> want = {
      {"skills",
       {{"qiv-browser", {"references/commands.md", "references/recipes.md"}},
        {"qiv-debug", {}},
        {"qiv-design",
         {"assets/DESIGN.md", "assets/design-session.md", "references/ai-tells.md", "references/steps.md",
          "references/styles.md"}},
        {"qiv-diagram",
         {"references/architecture.md", "references/data.md", "references/flow.md", "references/repair-order.md",
          "references/sequence.md", "references/state.md"}},
        {"qiv-grill", {}},
        {"qiv-handoff", {}},
        {"qiv-review",
         {"assets/pr.md", "references/per-commit.md", "references/pr-comments.md", "references/stacked-pr.md"}},
        {"qiv-trace", {}},
        {"qiv-ui-check", {}},
        {"qiv-worktree", {"references/setup-scripts.md"}}}},
      {"demo-skills",
       {{"qiv-n8n-build", {"references/mcp-sdk.md", "references/workflow-json.md", "scripts/check_workflow.py"}},
        {"qiv-n8n-research", {"references/access.md", "scripts/check_node_versions.py"}}}},
      {"comms-skills", {{"qiv-translate", {}}}},
  };
  for (const auto& [bundleRoot, skills] : want) {
    const std::string& root = bundleRoot;
    std::map<std::string, Names> got;
    assets::Walk(root, [&](std::string_view path, std::string_view) {
      // Strips root and its slash: for skills/qiv-debug/SKILL.md, rel is qiv-debug/SKILL.md, the
      // skill is qiv-debug and file is SKILL.md.
      std::string_view rel = path.substr(root.size() + 1);
      size_t slash = rel.find('/');
      if (slash == std::string_view::npos) return;  // the maintainers' README.md
      std::string file(rel.substr(slash + 1));
      // SKILL.md only creates the map key, so a skill with no other files still appears, with an
      // empty list, and compares equal to the table.
      if (file != "SKILL.md")
        got[std::string(rel.substr(0, slash))].push_back(file);
      else
        got[std::string(rel.substr(0, slash))];
    });
    EXPECT_EQ(got, skills) << root;
    for (const auto& [skill, files] : skills) {
      EXPECT_TRUE(assets::Read(root + "/" + skill + "/SKILL.md").has_value()) << skill;
      // The root decides the expected bundle: skills means core, demo-skills means demo, anything
      // else means comms.
      EXPECT_EQ(BundleOf(skill), std::optional<std::string>(root == "skills"        ? "core"
                                                            : root == "demo-skills" ? "demo"
                                                                                    : "comms"))
          << skill;
    }
  }
  EXPECT_TRUE(assets::Read("skills/README.md").has_value());
  // Without a lookup argument InferBundles uses the real table, which gives the same core-first
  // order as the fake one.
  EXPECT_EQ(InferBundles({"qiv-translate", "qiv-debug"}), (Names{"core", "comms"}));
}

TEST(Bundles, ExtractWritesEveryEmbeddedFile) {
  TempDir t;
  // The list mixes a valid name with an unknown one; names are checked before anything is written.
  Error err = Extract(t / "out", {"core", "nosuch"});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), "bundle: no bundle named \"nosuch\" (the binary ships core, demo, comms)");
  EXPECT_FALSE(Exists(t / "out")) << "an unknown name fails before anything is written";

  Names all = BundleNames();
  // Error converts to true on failure, so ASSERT_FALSE demands that extracting every bundle
  // succeeds.
  ASSERT_FALSE(Extract(t / "out", all));
  size_t files = 0;
  for (const Bundle& b : Bundles()) {
    std::string root(b.root);
    assets::Walk(root, [&](std::string_view path, std::string_view data) {
      // Every embedded file must appear under out with its bundle root stripped, so all bundles
      // share one tree. Each file must hold the same bytes and have mode 0644.
      std::string target = t / ("out/" + std::string(path.substr(root.size() + 1)));
      EXPECT_EQ(qiv::testing::ReadFile(target), data) << path;
      EXPECT_EQ(qiv::testing::ModeOf(target), 0644u) << path;
      files++;
    });
  }
  // The skip comes after the walk because it counts the files; with no embedded tree the loop
  // would pass without checking anything.
  if (files == 0) GTEST_SKIP() << "no skill tree is embedded in this build";
}

TEST(Bundles, SourceFromADirectory) {
  TempDir t;
  struct Case {
    std::string from, message;
  };
  WriteFile(t / "file", "x");
  WriteFile(t / "loose/notes.md", "x");
  WriteFile(t / "loose/sub/readme.md", "x");
  // Each bad --from fails with its own message: a missing path, a plain file, and a directory with
  // no SKILL.md in any subdirectory (loose/sub holds only readme.md).
  const Case cases[] = {
      {t / "nope", "--from " + (t / "nope") + ": directory does not exist"},
      {t / "file", "--from " + (t / "file") + ": not a directory"},
      {t / "loose", "--from " + (t / "loose") + ": no subdirectory holds a SKILL.md"},
  };
  for (const Case& c : cases) {
    TempDir tmp;
    auto r = BuildSource(tmp.path(), {"core"}, c.from);
    ASSERT_FALSE(r.ok()) << c.from;
    EXPECT_EQ(r.error().message(), c.message);
  }
  WriteFile(t / "mine/alpha/SKILL.md", "---\nname: alpha\n---\n");
  WriteFile(t / "mine/alpha/references/r.md", "r");
  WriteFile(t / "mine/README.md", "ignored");
  TempDir tmp;
  // With --from set the bundle list is ignored. Only alpha lands in the source, and the top-level
  // README.md is not copied.
  auto src = BuildSource(tmp.path(), {"core", "demo"}, t / "mine");
  ASSERT_TRUE(src.ok()) << src.error().message();
  // BuildSource returns the path of a directory named source inside the work dir it was given.
  EXPECT_EQ(*src, tmp / "source");
  auto names = ListDir(*src);
  ASSERT_TRUE(names.ok());
  EXPECT_EQ(*names, Names{"alpha"}) << "only the directory's skills, no embedded bundle";
  EXPECT_EQ(qiv::testing::ReadFile(tmp / "source/alpha/references/r.md"), "r");

  TempDir embeddedTmp;
  // An empty from builds the source from the embedded bundles, and every top-level entry of the
  // core root must be present.
  auto fromBundles = BuildSource(embeddedTmp.path(), {"core"}, "");
  ASSERT_TRUE(fromBundles.ok()) << fromBundles.error().message();
  EXPECT_TRUE(IsDir(*fromBundles));
  for (const assets::Entry& e : assets::List("skills")) EXPECT_TRUE(Exists(*fromBundles + "/" + e.name)) << e.name;
}

TEST(Bundles, OfflineKeepsWhatTheManifestNames) {
  std::vector<SkipNote> skipped;
  // A manifest of comments and blank lines keeps nothing and reports no error.
  KeepChoice blank = KeepEverythingKnown("# nothing pinned\n\n", &skipped);
  EXPECT_FALSE(blank.err);
  EXPECT_FALSE(blank.keep("qiv-debug"));

  std::string hex(64, 'c');
  // Both lines are well formed, so each named skill is kept and any other name is not.
  KeepChoice named = KeepEverythingKnown(
      "alpha https://x/a.tgz v sha256:" + hex + "\nbeta http://y/b v sha256:" + hex + "\n", &skipped);
  EXPECT_FALSE(named.err);
  EXPECT_TRUE(named.keep("alpha"));
  EXPECT_TRUE(named.keep("beta"));
  EXPECT_FALSE(named.keep("gamma"));
  EXPECT_TRUE(skipped.empty());

  // A manifest that cannot be parsed switches to keeping every name. It records one SkipNote that
  // carries the parse error.
  KeepChoice broken = KeepEverythingKnown("alpha https://x/a.tgz\n", &skipped);
  ASSERT_TRUE(broken.err);
  std::string msg =
      "manifest: external-skills.txt: line 1: want exactly 4 fields <name> <url> <version> sha256:<hex>, got 2";
  EXPECT_EQ(broken.err.message(), msg);
  EXPECT_TRUE(broken.keep("anything"));
  EXPECT_EQ(skipped,
            (std::vector<SkipNote>{{"external-skills.txt",
                                    "cannot be read, so this run removes no skill from the canonical store: " + msg}}));
}

}  // namespace
}  // namespace qiv::skillsrc
