/*
 * Checks the diagram renderer from its helpers up: num's number text, escapeText, pathD, then the
 * whole renderSVG and renderHTML output for the Scene that sample() builds. The scene tests change
 * one field and look for exact substrings, so attribute order, spacing and each coordinate sum in
 * the renderer are pinned here. Every renderer is also run twice on one scene and must give the
 * same bytes.
 */
#include "diagram/svg.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/strfmt.h"
#include "diagram/page.h"

namespace qiv::diagram {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

bool contains(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

// Each value must come out as the shortest text that reads back to it, never in exponent form:
// 1e21 gets all 22 digits, 1e-7 seven decimals, and negative zero loses its sign.
TEST(Num, ShortestRoundTripWithoutExponent) {
  struct {
    double v;
    const char* want;
  } cases[] = {{40, "40"},          {12.5, "12.5"},
               {-3, "-3"},          {0.1, "0.1"},
               {-0.0, "0"},         {1e21, "1000000000000000000000"},
               {1e-7, "0.0000001"}, {1.0 / 3, "0.3333333333333333"}};
  for (const auto& c : cases) EXPECT_EQ(num(c.v), c.want) << c.v;
  // Whole and half units take a shorter way to the same text.
  for (double v : {-0.5, -12.5, 0.5, 7.0, 262.5, -1e14 - 0.5, 4503599627370495.0, 1e15, -1e15 + 1})
    EXPECT_EQ(num(v), FormatFloatFixed(v)) << v;
  // Every half step from -2000.5 (k = -4001) to 2000.5; for example k = 5 compares num(2.5) with
  // the fixed formatter, and zero is left to the table above.
  for (int k = -4001; k <= 4001; k++)
    if (k != 0) {
      EXPECT_EQ(num(k / 2.0), FormatFloatFixed(k / 2.0)) << k;
    }
}

TEST(EscapeText, MarkupAndCharactersXMLCannotCarry) {
  EXPECT_EQ(escapeText("a<b>&'\"]]>"), "a&lt;b&gt;&amp;&#39;&#34;]]&gt;");
  // The length 15 keeps the embedded NUL in the input; tab, newline and carriage return pass, the
  // other bytes below 0x20 are dropped, and 0x7f is kept.
  EXPECT_EQ(escapeText(std::string("t\tl\nr\r|\x1b|\x07|\x7f|\0|", 15)), "t\tl\nr\r|||\x7f||");
  // The first multi-byte sequence is kept, while the second one and the lone 0xff byte are
  // removed, leaving the two spaces side by side.
  EXPECT_EQ(escapeText("caf\xc3\xa9 \xef\xbf\xbf \xff"), "caf\xc3\xa9  ");
}

TEST(PathD, CommandsWithNothingBetween) {
  std::vector<Point> pts{{10, 20}, {30, 20}, {30, 60}};
  // M opens the first point and L each further one, with x and y split by one space; no points
  // give an empty string.
  EXPECT_EQ(pathD(pts), "M10 20L30 20L30 60");
  EXPECT_EQ(pathD({}), "");
}

// One scene that reaches each branch the RenderSVG tests check: an arrowed back path, a plain
// path, a box naming a glyph no table has, a mark with an undrawn shape, and an entity card with a
// tagged row and a bare row. The 400 by 300 view box sizes the root and places the legend.
Scene sample() {
  Scene s;
  s.Type = "architecture";
  s.Title = "T";
  s.ViewBox = {400, 300};
  Path back;
  // Back makes this path render as kind-return with the m-return marker, not as kind call.
  back.ID = "r", back.From = "a", back.To = "b", back.Kind = "call", back.Back = true, back.Arrow = true;
  back.Pts = {{0, 0}, {10, 0}};
  Path plain;
  plain.ID = "p", plain.From = "a", plain.To = "b", plain.Kind = "data";
  plain.Pts = {{0, 5}, {10, 5}};
  s.Paths = {back, plain};
  s.Boxes.push_back(Box{"g", "ui", "G", "", Rect{10, 20, 100, 40}, "no-such-glyph", "", "", {}});
  s.Boxes.push_back(Box{"m", "start", "", "", Rect{200, 20, 24, 24}, "", "diamond", "", {}});
  // The tagged row's type is drawn at x 198, which is the card's right edge 10 + 200 less 12.
  s.Boxes.push_back(Box{"c",
                        "entity",
                        "C",
                        "",
                        Rect{10, 100, 200, 80},
                        "entity",
                        "",
                        "",
                        {{"PK", "id", "uuid", true}, {"", "x", "", false}}});
  return s;
}

TEST(RenderSVG, PathsBoxesMarksAndCards) {
  std::string svg = renderSVG(sample());
  EXPECT_THAT(svg, HasSubstr("<g class=\"path kind-return\" data-id=\"r\" data-from=\"a\" data-to=\"b\"><path d=\"M0 "
                             "0L10 0\" marker-end=\"url(#m-return)\"/></g>\n"));
  EXPECT_THAT(
      svg,
      HasSubstr(
          "<g class=\"path kind-data\" data-id=\"p\" data-from=\"a\" data-to=\"b\"><path d=\"M0 5L10 5\"/></g>\n"));
  // An unknown glyph draws nothing and leaves the text at X + 12.
  EXPECT_THAT(svg, HasSubstr("rx=\"8\"/><text class=\"label\" x=\"22\" y=\"45\">G</text></g>\n"));
  // A mark of an unknown shape is named by the shape and draws no figure.
  EXPECT_THAT(svg, HasSubstr("<g class=\"box kind-start shape-diamond\" data-id=\"m\" tabindex=\"0\" role=\"button\" "
                             "aria-label=\"diamond\"></g>\n"));
  // A tagged row's text starts at X + 36 even with a glyph in the head.
  EXPECT_THAT(
      svg,
      HasSubstr("<text class=\"tag\" x=\"22\" y=\"147\">PK</text><text class=\"row req\" x=\"46\" y=\"147\">id</text>"
                "<text class=\"typ\" x=\"198\" y=\"147\">uuid</text>"));
  // Rows sit 18 apart: 147, then 165.
  EXPECT_THAT(svg, HasSubstr("<text class=\"row\" x=\"22\" y=\"165\">x</text>"));
  EXPECT_THAT(svg, HasSubstr("<line class=\"sep\" x1=\"10\" y1=\"134\" x2=\"210\" y2=\"134\"/>"));
  EXPECT_TRUE(
      svg.rfind(
          "<svg class=\"qivd\" data-theme=\"light\" viewBox=\"0 0 400 300\" width=\"400\" height=\"300\" role=\"img\" "
          "aria-labelledby=\"qivd-title\">\n<style>",
          0) == 0);
  EXPECT_TRUE(svg.size() >= 6 && svg.compare(svg.size() - 6, 6, "</svg>") == 0);
  EXPECT_EQ(svg, renderSVG(sample()));
}

TEST(RenderSVG, ArchitectureBlockOnlyWhenUsed) {
  Scene s = sample();
  std::string svg = renderSVG(s);
  // No path has kind depends yet, so neither the module style variable nor the depends marker is
  // emitted.
  EXPECT_THAT(svg, Not(HasSubstr("--module")));
  EXPECT_THAT(svg, Not(HasSubstr("id=\"m-depends\"")));
  s.Paths[1].Kind = "depends";
  svg = renderSVG(s);
  EXPECT_THAT(svg, HasSubstr("--module"));
  EXPECT_THAT(svg, HasSubstr("<marker id=\"m-depends\" class=\"m-depends\""));
}

TEST(RenderSVG, LegendBelowTheContent) {
  Scene s = sample();
  s.Legend = {{"ui", "UI"}, {"async", "Async"}, {"card-1..*", "one or more"}};
  std::string svg = renderSVG(s);
  // The legend sits 24 above the view box's bottom (300 - 24 = 276); the first swatch starts at x
  // 40 and its text at 60.
  EXPECT_THAT(
      svg,
      HasSubstr(
          "<g class=\"legend\" transform=\"translate(0 276)\"><rect class=\"sw sw-ui\" x=\"40\" y=\"0\" width=\"14\" "
          "height=\"14\" rx=\"3\"/><text x=\"60\" y=\"11\">UI</text>"));
  // Each entry advances by 20 plus its text width at size 11, plus a 22 gap.
  double x2 = 40 + (20 + textWidth("UI", 11)) + 22;
  EXPECT_THAT(
      svg, HasSubstr("<path class=\"sw sw-async sw-line\" d=\"M" + num(x2) + " 7h14\" marker-end=\"url(#m-line)\"/>"));
  // A card- key shows only what follows the prefix, as token text.
  EXPECT_THAT(svg, HasSubstr("<text class=\"tok\" x=\"" + num(x2 + (20 + textWidth("Async", 11)) + 22) +
                             "\" y=\"11\">1..*</text>"));
}

// A state machine's legend shows its start and end marks as the picture
// draws them, a dot and a ring round a dot, not as squares.
TEST(RenderSVG, StateLegendDrawsTheMarksItNames) {
  Scene s = sample();
  s.Type = "state";
  s.Legend = {{"start", "Start"}, {"state", "State"}, {"end", "End"}};
  std::string svg = renderSVG(s);
  // Cut down to the legend group so that marks drawn in the picture cannot satisfy these matches.
  std::string legend = svg.substr(svg.find("<g class=\"legend\""));
  legend = legend.substr(0, legend.find("</g>"));
  EXPECT_THAT(legend, HasSubstr("<circle class=\"sw-start dot\" cx=\"47\" cy=\"7\" r=\"6\"/>"));
  EXPECT_THAT(legend, HasSubstr("<circle class=\"sw-end o\""));
  EXPECT_THAT(legend, HasSubstr("<circle class=\"i\""));
  EXPECT_THAT(legend, Not(HasSubstr("sw sw-start")));
  EXPECT_THAT(legend, Not(HasSubstr("sw sw-end")));
  EXPECT_THAT(legend, HasSubstr("<rect class=\"sw sw-state\""));
}

TEST(RenderHTML, EveryDocumentTextIsEscapedAndNothingIsLoaded) {
  Scene s = sample();
  const std::string nasty = std::string("<b>&\"quote\" 'it' ]]> \x1b[31m\x07 end");
  s.Title = nasty;
  s.Subtitle = nasty;
  s.Boxes[0].Label = nasty;
  s.Boxes[0].ID = "g\"><script>";
  s.Paths[0].Label = nasty;
  s.Notes.push_back(Note{"n<", nasty, nasty});
  s.Views.push_back(View{"v", nasty, {"g", "m"}, nasty});
  std::string page = renderHTML(s);
  // Markup turns into entities and the control bytes vanish, while the printable text that
  // followed them stays.
  const std::string safe = "&lt;b&gt;&amp;&#34;quote&#34; &#39;it&#39; ]]&gt; [31m end";
  EXPECT_TRUE(contains(page, "<title>" + safe + "</title>"));
  EXPECT_TRUE(contains(page, "<span class=\"t\">" + safe + "</span>"));
  EXPECT_TRUE(contains(page, "<title id=\"qivd-title\">" + safe + "</title>"));
  EXPECT_TRUE(contains(page, "<text class=\"h1\" x=\"40\" y=\"42\">" + safe + "</text>"));
  // The id is escaped as an attribute value, so its quote cannot close data-id.
  EXPECT_TRUE(contains(page, "data-id=\"g&#34;&gt;&lt;script&gt;\""));
  EXPECT_FALSE(contains(page, nasty));
  for (unsigned char c : page) EXPECT_TRUE(c >= 0x20 || c == '\n' || c == '\t' || c == '\r') << int(c);
  // Self-contained: no scheme, no external source or link.
  EXPECT_FALSE(contains(page, "http:"));
  EXPECT_FALSE(contains(page, "https:"));
  EXPECT_FALSE(contains(page, " src="));
  EXPECT_FALSE(contains(page, " href="));
  EXPECT_FALSE(contains(page, "@import"));
  EXPECT_FALSE(contains(page, "url(http"));
  EXPECT_EQ(page, renderHTML(s));
}

TEST(RenderHTML, SidePanelOnlyWithNotesOrViews) {
  Scene s = sample();
  std::string page = renderHTML(s);
  EXPECT_FALSE(contains(page, "id=\"gutter\""));
  EXPECT_FALSE(contains(page, "<aside"));
  EXPECT_FALSE(contains(page, "class=\"views\""));
  EXPECT_TRUE(contains(page, "<g class=\"head\"><text class=\"h1\" x=\"40\" y=\"42\">T</text></g>\n"));
  s.Views.push_back(View{"v", "V", {"g", "m"}, "see"});
  page = renderHTML(s);
  // An All button with an empty data-view comes first, then one button per view with its node ids
  // joined by spaces and its note as the title.
  EXPECT_TRUE(contains(page,
                       "<button data-view=\"\">All</button><button data-view=\"v\" data-nodes=\"g m\" "
                       "title=\"see\">V</button></div>\n"));
  EXPECT_TRUE(contains(page, "<aside id=\"side\">\n<section id=\"view-note\" hidden>"));
  EXPECT_TRUE(contains(page, "<p class=\"hint\">"));
  EXPECT_FALSE(contains(page, "<h2>Notes</h2>"));
  EXPECT_TRUE(page.rfind("<!doctype html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n", 0) == 0);
  EXPECT_THAT(page, ::testing::EndsWith("</script>\n</body>\n</html>\n"));
  EXPECT_FALSE(viewerJS().empty());
  EXPECT_FALSE(viewerCSS().empty());
  // The script is inlined, and under HTML parsing "</script" inside it would end the element
  // early.
  EXPECT_THAT(viewerJS(), Not(HasSubstr("</script")));
}

}  // namespace
}  // namespace qiv::diagram
