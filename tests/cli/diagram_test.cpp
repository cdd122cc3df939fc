// `qiv diagram` through the built binary: messages, streams, exit statuses,
// receipts and the output-path rules.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "base/json.h"
#include "cli/usage.h"
#include "support/testing.h"

namespace qiv {
namespace {

using qiv::testing::Output;
using qiv::testing::ReadFile;
using qiv::testing::RunQiv;
using qiv::testing::TempDir;
using qiv::testing::WriteFile;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

// One node and no edges: validation finds nothing at either level.
constexpr const char* kClean = R"({"type":"architecture","title":"T","edges":[],
  "nodes":[{"id":"a","kind":"ui","label":"A","row":0,"col":0}]})";
// a sits above b and c left of d around the middle cell, so the vertical edge v crosses the
// horizontal edge h. This is clean at basic but reported as route/crossing at showcase.
constexpr const char* kCrossing = R"({"type":"architecture","title":"T","nodes":[
  {"id":"a","kind":"ui","label":"A","row":0,"col":1},{"id":"b","kind":"ui","label":"B","row":2,"col":1},
  {"id":"c","kind":"ui","label":"C","row":1,"col":0},{"id":"d","kind":"ui","label":"D","row":1,"col":2}],
  "edges":[{"id":"v","from":"a","to":"b","from_side":"bottom","to_side":"top","via":[[310,230]]},
           {"id":"h","from":"c","to":"d","from_side":"right","to_side":"left"}]})";
// The edge targets "zz", which is not a node, so its geometry is undefined even at basic.
constexpr const char* kBroken = R"({"type":"architecture","title":"T","edges":[{"id":"e","from":"a","to":"zz"}],
  "nodes":[{"id":"a","kind":"ui","label":"A","row":0,"col":0}]})";

// Prepends "diagram", so each test lists only what follows it.
Output qiv(std::vector<std::string> args) {
  args.insert(args.begin(), "diagram");
  return RunQiv(args);
}

// Every case here exits 2 with nothing on stdout, and stderr holds the message, a blank line and
// the whole usage text.
TEST(DiagramCommand, UsageErrors) {
  const std::string usage(cli::kDiagramUsage);
  struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{}, "names a subcommand: validate, render, deliver or examples"},
      {{"validate", "flow", "in.json", "--level"}, "--level needs a value: basic or showcase"},
      {{"validate", "flow", "in.json", "--level", "fancy"}, "unknown level \"fancy\" (basic or showcase)"},
      {{"validate", "flow", "in.json", "--level=basic"}, "unknown flag \"--level=basic\""},
      {{"validate", "flow"}, "validate takes 2 arguments, got 1"},
      {{"render", "flow", "a", "b", "c"}, "render takes 3 arguments, got 4"},
      {{"validate", "chart", "in.json"},
       "unknown diagram type \"chart\" (architecture, flow, sequence, state or data)"},
      {{"draw", "flow", "in.json"}, "no such subcommand \"draw\""},
      {{"examples"}, "examples takes exactly one argument, the directory to write into"},
      {{"examples", "d", "--json"}, "examples takes exactly one argument, the directory to write into"},
  };
  for (const auto& c : cases) {
    Output o = qiv(c.args);
    EXPECT_EQ(o.code, 2) << c.message;
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "qiv diagram: " + c.message + "\n\n" + usage);
  }
}

TEST(DiagramCommand, ValidateLevelsAndJSON) {
  TempDir t;
  WriteFile(t / "clean.json", kClean);
  WriteFile(t / "cross.json", kCrossing);
  Output o = qiv({"validate", "architecture", t / "cross.json"});
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(o.out, "ok: no diagnostics at basic\n");
  // Flags may stand anywhere after the subcommand.
  o = qiv({"validate", "--level", "showcase", "architecture", t / "cross.json"});
  EXPECT_EQ(o.code, 1);
  EXPECT_THAT(o.out, StartsWith("1 diagnostic(s) at showcase\nroute/crossing [showcase] v: crosses \"h\""));
  o = qiv({"validate", "architecture", t / "clean.json", "--json", "--level", "showcase"});
  EXPECT_EQ(o.code, 0);
  // With no diagnostics, the validate JSON holds null.
  EXPECT_EQ(o.out, "{\n  \"ok\": true,\n  \"level\": \"showcase\",\n  \"diagnostics\": null\n}\n");
  o = qiv({"validate", "architecture", t / "cross.json", "--json", "--level", "showcase"});
  EXPECT_EQ(o.code, 1);
  auto j = ParseOrderedJson(o.out);
  ASSERT_TRUE(j.ok()) << o.out;
  EXPECT_EQ((*j)["diagnostics"][0]["code"], "route/crossing");
  // A missing input exits 1, not 2: it is a run-time failure, not a usage error.
  o = qiv({"validate", "architecture", t / "missing.json"});
  EXPECT_EQ(o.code, 1);
  EXPECT_THAT(o.err, StartsWith("qiv diagram: validate: open " + (t / "missing.json")));
}

TEST(DiagramCommand, RenderWarnsAtShowcaseAndRefusesUndefinedGeometry) {
  TempDir t;
  WriteFile(t / "cross.json", kCrossing);
  WriteFile(t / "broken.json", kBroken);
  // At showcase the crossing is only a warning: the page is written, the warning goes to stderr,
  // and the exit is 0. Even with --json, stdout is expected to be the plain "rendered" line.
  Output o = qiv({"render", "architecture", t / "cross.json", t / "p.html", "--level", "showcase", "--json"});
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(o.out, "rendered " + (t / "p.html") + " (1 warning(s) at showcase)\n");
  EXPECT_THAT(o.err, StartsWith("warning: route/crossing [showcase] v"));
  EXPECT_THAT(ReadFile(t / "p.html"), StartsWith("<!doctype html>"));
  // Undefined geometry exits 1, lists the diagnostics on stdout and must not create q.html.
  o = qiv({"render", "architecture", t / "broken.json", t / "q.html"});
  EXPECT_EQ(o.code, 1);
  EXPECT_THAT(o.out, StartsWith("not rendered: geometry undefined\nref/unknown [basic]"));
  EXPECT_EQ(access((t / "q.html").c_str(), F_OK), -1);
  // An output path without the .html extension is refused as a usage error, exit 2.
  o = qiv({"render", "architecture", t / "cross.json", t / "p.htm"});
  EXPECT_EQ(o.code, 2);
  EXPECT_THAT(o.err, StartsWith("qiv diagram: render: the output is not a page\noutput/cli-extension [basic] " +
                                (t / "p.htm") + ": the output is not an .html page (extension \".htm\")"));
}

TEST(DiagramCommand, DeliverReceiptsAndRefusals) {
  TempDir t;
  WriteFile(t / "clean.json", kClean);
  WriteFile(t / "cross.json", kCrossing);
  WriteFile(t / "out.html", "previous");
  // Showcase by default: the crossing blocks and the old page stays.
  Output o = qiv({"deliver", "architecture", t / "cross.json", t / "out.html"});
  EXPECT_EQ(o.code, 1);
  EXPECT_THAT(o.out, StartsWith("not delivered: 1 diagnostic(s) at showcase; previous page untouched\nroute/crossing"));
  EXPECT_EQ(ReadFile(t / "out.html"), "previous");

  o = qiv({"deliver", "architecture", t / "clean.json", t / "out.html"});
  EXPECT_EQ(o.code, 0) << o.err;
  // The receipt names the output path, its size, a 12-hex-digit sha256 prefix, the level, and the
  // input path with its own hash prefix.
  EXPECT_THAT(
      o.out,
      MatchesRegex("delivered .*/out\\.html \\([0-9]+ bytes, sha256 [0-9a-f]{12}\\) at showcase from .*/clean\\.json "
                   "\\(sha256 [0-9a-f]{12}\\)\n"));
  o = qiv({"deliver", "--json", "architecture", t / "clean.json", t / "out.html"});
  EXPECT_EQ(o.code, 0);
  auto j = ParseOrderedJson(o.out);
  ASSERT_TRUE(j.ok()) << o.out;
  EXPECT_EQ((*j)["ok"], true);
  EXPECT_EQ((*j)["output"]["path"], t / "out.html");
  // The byte count in the receipt must equal the size of the page on disk.
  EXPECT_EQ((*j)["output"]["bytes"], ReadFile(t / "out.html").size());
  EXPECT_TRUE((*j)["diagnostics"].is_array());
  // Unlike validate's null, deliver's JSON gives an empty array when there are no diagnostics.
  EXPECT_TRUE((*j)["diagnostics"].empty());

  // A bad output: receipt on stderr, input never read.
  o = qiv({"deliver", "architecture", t / "missing.json", t / "out.txt", "--json"});
  EXPECT_EQ(o.code, 2);
  EXPECT_EQ(o.out, "");
  j = ParseOrderedJson(o.err);
  ASSERT_TRUE(j.ok()) << o.err;
  EXPECT_EQ((*j)["input"]["sha256"], "");
  EXPECT_EQ((*j)["input"]["bytes"], 0);
  EXPECT_EQ((*j)["diagnostics"][0]["code"], "output/cli-extension");
  // A path with no extension at all is refused the same way.
  o = qiv({"deliver", "architecture", t / "clean.json", t / "out"});
  EXPECT_EQ(o.code, 2);
  EXPECT_THAT(o.err, StartsWith("qiv diagram: deliver: the output is not a page\noutput/cli-extension"));

  // link.html points at notes.txt, so the extension that counts is the resolved one. The refusal
  // must also leave notes.txt uncreated.
  ASSERT_EQ(::symlink("notes.txt", (t / "link.html").c_str()), 0);
  o = qiv({"deliver", "architecture", t / "clean.json", t / "link.html"});
  EXPECT_EQ(o.code, 2);
  EXPECT_THAT(o.err, HasSubstr("output/cli-resolved-extension"));
  EXPECT_EQ(access((t / "notes.txt").c_str(), F_OK), -1);

  // With a valid output path, a missing input is reported as an open failure with exit 1.
  o = qiv({"deliver", "architecture", t / "missing.json", t / "new.html"});
  EXPECT_EQ(o.code, 1);
  EXPECT_THAT(o.err, StartsWith("qiv diagram: deliver: open "));
}

TEST(DiagramCommand, ExamplesAreWrittenOnce) {
  TempDir t;
  Output o = qiv({"examples", t / "ex"});
  EXPECT_EQ(o.code, 0);
  // The first run prints 11 lines.
  EXPECT_EQ(std::count(o.out.begin(), o.out.end(), '\n'), 11);
  o = qiv({"examples", t / "ex"});
  EXPECT_EQ(o.code, 0);
  // A second run writes nothing and says so, still exiting 0.
  EXPECT_EQ(o.out, "nothing written: every example is already there\n");
  WriteFile(t / "file", "x");
  // A plain file in place of the target folder fails with exit 1.
  o = qiv({"examples", t / "file"});
  EXPECT_EQ(o.code, 1);
  EXPECT_THAT(o.err, StartsWith("qiv diagram: examples: "));
  // Every written example delivers at showcase.
  for (const char* name :
       {"web-app.architecture", "release.flow", "cache-miss.sequence", "skill.state", "product.data"}) {
    std::string stem(name);
    // The type is everything after the first dot, for example "architecture" from
    // "web-app.architecture".
    std::string type = stem.substr(stem.find('.') + 1);
    // No level is given, so each example must pass at the default showcase level.
    o = qiv({"deliver", type, t / ("ex/" + stem + ".json"), t / ("ex/" + stem + ".html")});
    EXPECT_EQ(o.code, 0) << name << "\n" << o.out << o.err;
  }
}

}  // namespace
}  // namespace qiv
