// The front door as a user sees it: overview, help, version, dispatch,
// streams and exit statuses of the built binary.
#include <gtest/gtest.h>
#include <re2/re2.h>

#include "base/assets.h"
#include "base/process.h"
#include "base/text.h"
#include "cli/command.h"
#include "cli/usage.h"
#include "skillsrc/bundle_table.h"
#include "support/testing.h"

namespace qiv {
namespace {

using qiv::testing::RunQiv;

// Built once on first use and reused, since many cases compare against it.
const std::string& overview() {
  static const std::string text = cli::BuildUsage();
  return text;
}

TEST(Overview, ExactTextAndAlignment) {
  const std::string& o = overview();
  const std::string head = "qiv — the skill set runtime\n\nUsage:\n  qiv version ";
  const std::string tail = "keeping one context.\n\nRun `qiv help <command>` for everything one command accepts.\n";
  EXPECT_EQ(o.substr(0, head.size()), head);
  EXPECT_EQ(o.substr(o.size() - tail.size()), tail);
  // Fixed lines, the widest (switch) setting the column.
  EXPECT_NE(o.find("\n  qiv version                                                                     Print the "
                   "running build.\n"),
            std::string::npos);
  EXPECT_NE(
      o.find("\n  qiv switch [list | save <name> | import <name> --from <dir> | <name> [--kill]]  Swap which Claude "
             "account ~/.claude is signed in as, keeping one context.\n"),
      std::string::npos);
  // Every summary starts in the same column (counted in characters: two rows hold "…").
  size_t lines = 0, column = 0;
  // For each command, this finds its invocation and summary in the overview and measures the
  // summary's column.
  for (const cli::Command& c : cli::Commands()) {
    std::string inv = cli::Invocation(c);
    // The leading two spaces and trailing space anchor the match to a whole invocation.
    size_t at = o.find("  " + inv + " ");
    ASSERT_NE(at, std::string::npos) << inv;
    size_t sum = o.find(std::string(c.summary), at);
    ASSERT_NE(sum, std::string::npos);
    std::string before = o.substr(at, sum - at);
    size_t col = 0;
    // DecodeRune's width is the rune's byte length and advances i, while col counts one per rune.
    // "…" is three bytes but one column.
    for (size_t i = 0; i < before.size(); i += DecodeRune(before, i).width) col++;
    // The first command sets the column that every other command must match.
    if (lines++ == 0) column = col;
    EXPECT_EQ(col, column) << inv;
    // At least two spaces separate each invocation from its summary.
    EXPECT_EQ(o.substr(sum - 2, 2), "  ");
  }
  EXPECT_EQ(lines, 14u);
  // The switch invocation is 78 ASCII characters, so the column is 2 + 78 + 2 = 82.
  EXPECT_EQ(
      column,
      2 + std::string("qiv switch [list | save <name> | import <name> --from <dir> | <name> [--kill]]").size() + 2);
}

// Errors go to stderr with status 2 and the overview. Asked-for help goes to stdout with status 0.
// A help flag anywhere after a known command prints that command's usage.
TEST(Dispatch, StreamsAndStatuses) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string out, err;
  } cases[] = {
      {{}, 2, "", overview()},
      {{"help"}, 0, overview(), ""},
      {{"-h"}, 0, overview(), ""},
      {{"--help"}, 0, overview(), ""},
      {{"help", "doctor", "install"}, 2, "", "qiv help: names one command at a time, got 2\n\n" + overview()},
      {{"help", "-h"}, 2, "", "qiv help: no such command \"-h\"\n\n" + overview()},
      {{"help", "nope"}, 2, "", "qiv help: no such command \"nope\"\n\n" + overview()},
      {{"Doctor"}, 2, "", "qiv: no such command \"Doctor\"\n\n" + overview()},
      {{"frobnicate", "--help"}, 2, "", "qiv: no such command \"frobnicate\"\n\n" + overview()},
      {{"doctor", "--json", "-h"}, 0, std::string(cli::kDoctorUsage), ""},
      {{"version", "--help"}, 0, std::string(cli::kVersionUsage), ""},
      {{"hook", "run", "claude", "secret", "-h"}, 0, std::string(cli::kHookUsage), ""},
      {{"help", "install"}, 0, std::string(cli::InstallUsage()), ""},
  };
  for (const auto& c : cases) {
    auto r = RunQiv(c.args);
    std::string label;
    for (const auto& a : c.args) label += a + " ";
    EXPECT_EQ(r.code, c.code) << label;
    EXPECT_EQ(r.out, c.out) << label;
    EXPECT_EQ(r.err, c.err) << label;
  }
}

// Each usage begins with "Usage:" and a line break and ends with a line break. It may not contain
// the <bundles> or <forms> placeholders.
TEST(Dispatch, EveryUsageReachableBothWays) {
  for (const cli::Command& c : cli::Commands()) {
    std::string name(c.name);
    std::string usage(c.usage());
    EXPECT_EQ(usage.substr(0, 7), "Usage:\n") << name;
    EXPECT_EQ(usage.back(), '\n') << name;
    EXPECT_EQ(usage.find("<bundles>"), std::string::npos) << name;
    EXPECT_EQ(usage.find("<forms>"), std::string::npos) << name;
    auto viaHelp = RunQiv({"help", name});
    auto viaFlag = RunQiv({name, "--help"});
    EXPECT_EQ(viaHelp.code, 0);
    EXPECT_EQ(viaHelp.out, usage) << name;
    EXPECT_EQ(viaFlag.out, usage) << name;
    EXPECT_EQ(viaFlag.err, "");
  }
  // Install's usage lists the bundle names the binary ships.
  EXPECT_NE(cli::InstallUsage().find("The binary ships: " + skillsrc::BundleNamesJoined() + "\n"), std::string::npos);
  EXPECT_NE(
      cli::TrackUsage().find("\n  Tracker: github-project <owner>/<number>\n  Tracker: github-issues <owner>/<repo>\n"),
      std::string::npos);
}

TEST(Bundles, EveryListedBundleIsEmbedded) {
  // The usage text says what the binary ships; each bundle it names must
  // have its skill tree inside the executable, with at least one skill.
  ASSERT_FALSE(skillsrc::Bundles().empty());
  for (const skillsrc::Bundle& b : skillsrc::Bundles()) {
    bool hasSkill = false;
    // The visitor is called for each embedded path under the bundle root, and a single SKILL.md
    // file is enough.
    assets::Walk(b.root,
                 [&](std::string_view path, std::string_view) { hasSkill = hasSkill || path.ends_with("/SKILL.md"); });
    EXPECT_TRUE(hasSkill) << "bundle " << b.name << ": no skill under " << b.root << "/ in the embedded assets";
  }
}

TEST(Version, AllThreeSpellingsAgree) {
  // Words after --version are ignored. All three spellings print the same line.
  auto a = RunQiv({"version"}), b = RunQiv({"-v"}), c = RunQiv({"--version", "extra", "words"});
  EXPECT_EQ(a.code, 0);
  EXPECT_EQ(a.err, "");
  EXPECT_EQ(a.out, b.out);
  EXPECT_EQ(a.out, c.out);
  EXPECT_EQ(a.out, cli::BuildVersion() + "\n");
  // A build from this checkout names its revision, never a made-up number.
  std::string line = a.out.substr(0, a.out.size() - 1);
  // A tag wins over a revision. A stamped revision's first 12 characters must name a commit of the
  // source repository, checked with git cat-file -e.
  if (*buildinfo::kBuild.tag) {
    EXPECT_EQ(line, buildinfo::kBuild.tag);
  } else if (*buildinfo::kBuild.revision) {
    EXPECT_TRUE(RE2::FullMatch(line, R"([0-9a-f]{12}( \(working tree has uncommitted changes\))?)")) << line;
    RunSpec s;
    s.argv = {"git", "-C", QIV_SOURCE_DIR, "cat-file", "-e", line.substr(0, 12) + "^{commit}"};
    EXPECT_TRUE(RunProcess(s).ok()) << "the stamped revision is a commit of this repository";
  } else {
    EXPECT_EQ(line, "unknown (built outside git)");
  }
}

TEST(BuildVersion, TellsTheCasesApart) {
  using buildinfo::BuildInfo;
  // Worked cases: a tag gives itself as the version and drops the leading v for the prompt. A
  // 20-character revision is cut to 12, and the dirty flag adds its note to the version only. A
  // 3-character revision is kept whole. An empty revision gives "unknown (built outside git)", and
  // a false first field gives "unknown (no build info)". Both of those give a prompt version of
  // "unknown".
  struct Case {
    BuildInfo info;
    std::string version, prompt;
  } cases[] = {
      {{true, "v0.1.0", "0123456789abcdef", true, ""}, "v0.1.0", "0.1.0"},
      {{true, "", "0123456789abcdef0123", false, ""}, "0123456789ab", "0123456789ab"},
      {{true, "", "0123456789abcdef0123", true, ""},
       "0123456789ab (working tree has uncommitted changes)",
       "0123456789ab"},
      {{true, "", "abc", false, ""}, "abc", "abc"},
      {{true, "", "", true, ""}, "unknown (built outside git)", "unknown"},
      {{false, "", "", false, ""}, "unknown (no build info)", "unknown"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cli::BuildVersion(c.info), c.version);
    EXPECT_EQ(cli::PromptVersion(cli::BuildVersion(c.info)), c.prompt);
  }
}

}  // namespace
}  // namespace qiv
