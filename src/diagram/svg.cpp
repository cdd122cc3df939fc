/*
 * Turns a laid-out Scene into one SVG string in a fixed order: the root element, the style blocks
 * that the scene's type and kinds call for, arrow markers, the title and heading, then frames,
 * guide lines, paths and boxes, and last the legend, so later groups paint over earlier ones.
 * Coordinates go through num and scene text through escapeText before they reach an attribute or
 * element. The three box writers share openRectBox, renderGlyph and renderTexts, which take
 * baselines their callers work out from the box's rectangle.
 */
#include "diagram/svg.h"

#include <cmath>

#include "base/strfmt.h"
#include "base/text.h"
#include "diagram/layout.h"

namespace qiv::diagram {

std::string num(double v) {
  // NaN and infinities print as "0", so a bad coordinate still gives a number the attribute can
  // hold.
  if (!std::isfinite(v)) return "0";
  if (v == 0) return "0";  // no "-0"
  // The shared formatter, not std::to_chars: that one pulls libm into the
  // executable, a library every hook and status-line start would then load.
  // Most coordinates are whole or half units: written directly, the same
  // text the shortest round-trip form gives, without its search for digits.
  if (v > -1e15 && v < 1e15) {
    // The 1e15 bound keeps v*2 well inside long long, so the cast cannot overflow; twice is whole
    // exactly when v is a whole or half unit: 12.5 gives twice 25, units 12 and half set, written
    // "12.5".
    double twice = v * 2;
    auto whole = static_cast<long long>(twice);
    if (static_cast<double>(whole) == twice) {
      // Integer division truncates toward zero, so -3.5 gives twice -7, units -3 and then "-3.5".
      long long units = whole / 2;
      bool half = whole % 2 != 0;
      // For -0.5 units is 0, and to_string(0) carries no sign, so the minus is added by hand in
      // that one case.
      std::string out = (v < 0 && units == 0) ? "-" : "";
      out += std::to_string(units);
      if (half) out += ".5";
      return out;
    }
  }
  // Values with any other fraction, or of size 1e15 or more, fall through to the shared
  // fixed-point formatter.
  return FormatFloatFixed(v);
}

// ASCII is handled one byte at a time and everything else one decoded UTF-8 sequence at a time,
// appending the input's own bytes rather than re-encoding them.
std::string escapeText(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      i++;
      switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '\'': out += "&#39;"; break;
        case '"': out += "&#34;"; break;
        default:
          // Below 0x20 only tab, line feed and carriage return survive; other control bytes vanish
          // with no replacement.
          if (c >= 0x20 || c == '\t' || c == '\n' || c == '\r') out += static_cast<char>(c);
      }
      continue;
    }
    Rune r = DecodeRune(s, i);
    // Only a rune error of width one counts as broken: that single byte is skipped and decoding
    // resumes at the next one, while a rune-error value read over more than one byte is kept.
    bool broken = r.cp == kRuneError && r.width == 1;
    if (!broken && r.cp != 0xFFFE && r.cp != 0xFFFF) out.append(s.substr(i, r.width));
    // The loop moves forward by the decoded width, so it makes progress only while DecodeRune
    // reports at least one byte.
    i += r.width;
  }
  return out;
}

// Commands need no separator because each begins with its letter: (0,0) then (10,5) gives "M0 0L10
// 5".
std::string pathD(std::span<const Point> pts) {
  std::string out;
  for (size_t i = 0; i < pts.size(); i++) {
    out += i == 0 ? 'M' : 'L';
    out += num(pts[i].x);
    out += ' ';
    out += num(pts[i].y);
  }
  return out;
}

namespace {

// These presence tests decide which optional style blocks and markers renderSVG writes, so a
// drawing carries only what its scene uses.
bool anyBox(const Scene& s, std::initializer_list<std::string_view> kinds) {
  for (const Box& b : s.Boxes)
    for (auto k : kinds)
      if (b.Kind == k) return true;
  return false;
}
bool anyFrame(const Scene& s, std::initializer_list<std::string_view> kinds) {
  for (const Frame& f : s.Frames)
    for (auto k : kinds)
      if (f.Kind == k) return true;
  return false;
}
bool anyPath(const Scene& s, std::string_view kind) {
  for (const Path& p : s.Paths)
    if (p.Kind == kind) return true;
  return false;
}

// When classed, the id is also written as the class, which is how rules such as .m-trust path
// reach one marker's arrowhead; m-line stays unclassed and takes the generic marker fill. refX 9
// and refY 5 pin the shape's tip near the path end in the 10 by 10 box, and orient auto turns it
// along the last segment.
void marker(std::string& o, const char* id, bool classed, int size, const char* d) {
  o += "<marker id=\"";
  o += id;
  o += '"';
  if (classed) {
    o += " class=\"";
    o += id;
    o += '"';
  }
  o += Sprintf(
      " viewBox=\"0 0 10 10\" refX=\"9\" refY=\"5\" markerWidth=\"%d\" markerHeight=\"%d\" orient=\"auto\"><path "
      "d=\"%s\"/></marker>",
      size, size, d);
}

// Text and attribute writer: every %s is either a number from num or text
// that went through escapeText.
std::string E(std::string_view s) { return escapeText(s); }

// With no glyph name, or one glyph() maps to nothing, it draws nothing and leaves *textX as the
// caller set it; otherwise the glyph goes at (x, y) and the text start moves to 34 past the box's
// left edge to clear it.
void renderGlyph(std::string& o, const Box& b, double x, double y, double* textX) {
  std::string_view d = glyph(b.Glyph);
  if (b.Glyph.empty() || d.empty()) return;
  o += Sprintf("<path class=\"glyph\" transform=\"translate(%s %s)\" d=\"%s\"/>", num(x), num(y), std::string(d));
  *textX = b.R.X + 34;
}

// Two lines when the box has a sub line (label at labelY, sub at subY), otherwise one label at
// aloneY; callers pass 0 for the baselines they know go unused.
void renderTexts(std::string& o, const Box& b, double tx, double labelY, double subY, double aloneY) {
  if (!b.Sub.empty()) {
    o += Sprintf("<text class=\"label\" x=\"%s\" y=\"%s\">%s</text><text class=\"sub\" x=\"%s\" y=\"%s\">%s</text>",
                 num(tx), num(labelY), E(b.Label), num(tx), num(subY), E(b.Sub));
  } else {
    o += Sprintf("<text class=\"label\" x=\"%s\" y=\"%s\">%s</text>", num(tx), num(aloneY), E(b.Label));
  }
}

void renderMark(std::string& o, const Box& b) {
  // The accessible name falls back from label to caption to the shape word, so a bare start mark
  // still has one.
  std::string name = !b.Label.empty() ? b.Label : !b.Caption.empty() ? b.Caption : b.Shape;
  o += Sprintf("<g class=\"box kind-%s shape-%s\" data-id=\"%s\" tabindex=\"0\" role=\"button\" aria-label=\"%s\">",
               E(b.Kind), E(b.Shape), E(b.ID), E(name));
  double cx = b.R.W * 0.5 + b.R.X, cy = b.R.H * 0.5 + b.R.Y;
  // Only start and end have drawings here; any other shape gets just the focusable group and its
  // caption.
  if (b.Shape == "start") {
    o += Sprintf("<circle class=\"dot\" cx=\"%s\" cy=\"%s\" r=\"%d\"/>", num(cx), num(cy), 9);
  } else if (b.Shape == "end") {
    o += Sprintf("<circle class=\"o\" cx=\"%s\" cy=\"%s\" r=\"%d\"/><circle class=\"i\" cx=\"%s\" cy=\"%s\" r=\"%d\"/>",
                 num(cx), num(cy), 11, num(cx), num(cy), 6);
  }
  // The caption is centred 17 below the mark's bottom edge, outside its rectangle.
  if (!b.Caption.empty())
    o += Sprintf("<text class=\"caption\" x=\"%s\" y=\"%s\">%s</text>", num(cx), num(b.R.Y + b.R.H + 17), E(b.Caption));
  o += "</g>\n";
}

// The focusable group of a rectangular box and its rounded frame; the
// caller closes the group.
void openRectBox(std::string& o, const Box& b, std::string_view extraClass) {
  const Rect& r = b.R;
  // extraClass is pasted straight after the kind and is not escaped, so it must begin with a
  // space, as " card" does.
  o += Sprintf(
      "<g class=\"box kind-%s%s\" data-id=\"%s\" tabindex=\"0\" role=\"button\" aria-label=\"%s\">"
      "<rect x=\"%s\" y=\"%s\" width=\"%s\" height=\"%s\" rx=\"8\"/>",
      E(b.Kind), extraClass, E(b.ID), E(b.Label), num(r.X), num(r.Y), num(r.W), num(r.H));
}

void renderCard(std::string& o, const Box& b) {
  const Rect& r = b.R;
  openRectBox(o, b, " card");
  double tx = r.X + 12;
  renderGlyph(o, b, r.X + 12, (r.Y + 17) - 8, &tx);
  // The header is 48 tall with a sub line and 34 without; the separator and the first row both
  // hang from that height.
  double head;
  if (!b.Sub.empty()) {
    renderTexts(o, b, tx, r.Y + 21, r.Y + 36, 0);
    head = 48;
  } else {
    renderTexts(o, b, tx, 0, 0, (r.Y + 17) + 5);
    head = 34;
  }
  o += Sprintf("<line class=\"sep\" x1=\"%s\" y1=\"%s\" x2=\"%s\" y2=\"%s\"/>", num(r.X), num(r.Y + head),
               num(r.X + r.W), num(r.Y + head));
  for (size_t i = 0; i < b.Rows.size(); i++) {
    const BoxRow& row = b.Rows[i];
    // Rows sit 18 apart, each baseline 13 into its slot: with r.Y 100, a sub line and i = 2, y =
    // 100 + 48 + 36 + 13 = 197.
    double y = r.Y + head + 18 * static_cast<double>(i) + 13;
    double x = r.X + 12;
    // A tag takes the left column and pushes the row text to 36 from the edge; the detail goes at
    // the right edge less 12, where the entity style anchors it at its end so details line up on
    // the right.
    if (!row.Tag.empty()) {
      o += Sprintf("<text class=\"tag\" x=\"%s\" y=\"%s\">%s</text>", num(r.X + 12), num(y), E(row.Tag));
      x = r.X + 36;
    }
    o += Sprintf("<text class=\"%s\" x=\"%s\" y=\"%s\">%s</text>", row.Strong ? "row req" : "row", num(x), num(y),
                 E(row.Text));
    if (!row.Detail.empty())
      o += Sprintf("<text class=\"typ\" x=\"%s\" y=\"%s\">%s</text>", num(r.X + r.W - 12), num(y), E(row.Detail));
  }
  o += "</g>\n";
}

void renderBox(std::string& o, const Box& b) {
  const Rect& r = b.R;
  openRectBox(o, b, "");
  // Text is placed around the vertical centre: two lines at cy-3 and cy+14, or a lone label at
  // cy+5, with the glyph placed at cy-8.
  double cy = r.H * 0.5 + r.Y;
  double tx = r.X + 12;
  renderGlyph(o, b, r.X + 12, cy - 8, &tx);
  renderTexts(o, b, tx, cy - 3, cy + 14, cy + 5);
  o += "</g>\n";
}

// The text is placed at the rectangle's centre; the style sheets centre it there with a middle
// anchor and central baseline.
void renderLabelBox(std::string& o, const char* cls, const Rect& r, const std::string& text) {
  o += Sprintf(
      "<g class=\"%s\"><rect x=\"%s\" y=\"%s\" width=\"%s\" height=\"%s\"/><text x=\"%s\" y=\"%s\">%s</text></g>", cls,
      num(r.X), num(r.Y), num(r.W), num(r.H), num(r.W * 0.5 + r.X), num(r.H * 0.5 + r.Y), E(text));
}

// Entries run left to right from x 40 in a group moved to 24 above the bottom of the view box.
// Each starts with a text token or a 14-wide swatch, puts its label 6 further on, and the next
// entry begins 22 after the label, measured at the legend's 11px size: a swatch entry at x 40
// whose label measures 50 moves x to 40 + 20 + 50 + 22 = 132.
void renderLegend(std::string& o, const Scene& s) {
  double H = s.ViewBox[1];
  o += Sprintf("<g class=\"legend\" transform=\"translate(0 %s)\">", num((H - 34) + 10));
  double x = 40;
  for (const LegendEntry& e : s.Legend) {
    std::string tok = legendToken(e.Kind);
    double lead;
    if (!tok.empty()) {
      double t = textWidth(tok, 11);
      o += Sprintf("<text class=\"tok\" x=\"%s\" y=\"11\">%s</text>", num(x), E(tok));
      o += Sprintf("<text x=\"%s\" y=\"11\">%s</text>", num((x + t) + 6), E(e.Label));
      lead = 6 + t;
    } else {
      std::string_view m = lineKindMarker(e.Kind);
      // Line kinds show a short horizontal stroke ending in their arrowhead; start and end get
      // their own marks only in state scenes, and any other kind a rounded square.
      if (!m.empty()) {
        o += Sprintf("<path class=\"sw sw-%s sw-line\" d=\"M%s %dh%d\" marker-end=\"url(#%s)\"/>", E(e.Kind), num(x), 7,
                     14, std::string(m));
      } else if (s.Type == "state" && e.Kind == "start") {
        // The marks as the picture draws them: a dot, and a ring round a dot.
        o += Sprintf("<circle class=\"sw-start dot\" cx=\"%s\" cy=\"7\" r=\"6\"/>", num(x + 7));
      } else if (s.Type == "state" && e.Kind == "end") {
        o += Sprintf(
            "<circle class=\"sw-end o\" cx=\"%s\" cy=\"7\" r=\"7\"/><circle class=\"i\" cx=\"%s\" cy=\"7\" "
            "r=\"4\"/>",
            num(x + 7), num(x + 7));
      } else {
        o += Sprintf("<rect class=\"sw sw-%s\" x=\"%s\" y=\"0\" width=\"%d\" height=\"%d\" rx=\"3\"/>", E(e.Kind),
                     num(x), 14, 14);
      }
      o += Sprintf("<text x=\"%s\" y=\"11\">%s</text>", num((x + 14) + 6), E(e.Label));
      lead = 20;
    }
    x += (lead + textWidth(e.Label, 11)) + 22;
  }
  o += "</g>\n";
}

}  // namespace

std::string renderSVG(const Scene& s) {
  // The root's width and height equal the view box, so one unit is one pixel at natural size.
  double W = s.ViewBox[0], H = s.ViewBox[1];
  std::string o;
  o.reserve(16384 + 512 * (s.Boxes.size() + s.Paths.size()));
  o += Sprintf(
      "<svg class=\"qivd\" data-theme=\"light\" viewBox=\"0 0 %s %s\" width=\"%s\" height=\"%s\" role=\"img\" "
      "aria-labelledby=\"qivd-title\">",
      num(W), num(H), num(W), num(H));
  o += "\n<style>";
  o += svgBaseCSS();
  // Optional blocks follow the base block, so where one repeats a base selector at equal
  // specificity its rule wins by source order.
  if (s.Type == "state") o += svgStateCSS();
  if (s.Type == "data") o += svgEntityCSS();
  // The architecture block goes in only for architecture scenes where some box, frame or path uses
  // one of its kinds; the depends and stream markers are defined under the same tests as the paths
  // that point at them.
  bool dependsPath = s.Type == "architecture" && anyPath(s, "depends");
  if (s.Type == "architecture" &&
      (anyBox(s, {"module", "person", "system"}) || anyFrame(s, {"host", "container"}) || dependsPath))
    o += svgArchitectureCSS();
  bool streamPath = s.Type == "sequence" && anyPath(s, "stream");
  if (streamPath) o += svgStreamCSS();
  o += "</style>\n<defs>";
  marker(o, "m-line", false, 7, "M0 0L10 5L0 10z");
  marker(o, "m-trust", true, 7, "M0 0L10 5L0 10z");
  marker(o, "m-return", true, 8, "M1 1L9 5L1 9");
  if (dependsPath) marker(o, "m-depends", true, 8, "M1 1L9 5L1 9");
  if (streamPath) marker(o, "m-stream", true, 9, "M1 1L5 5L1 9M5 1L9 5L5 9");
  o += "</defs>\n";
  o += Sprintf("<title id=\"qivd-title\">%s</title>\n", E(s.Title));
  o += Sprintf("<rect class=\"bg\" width=\"%s\" height=\"%s\"/>\n", num(W), num(H));
  o += Sprintf("<g class=\"head\"><text class=\"h1\" x=\"%d\" y=\"42\">%s</text>", 40, E(s.Title));
  if (!s.Subtitle.empty()) o += Sprintf("<text class=\"sub\" x=\"%d\" y=\"62\">%s</text>", 40, E(s.Subtitle));
  o += "</g>\n";

  o += "<g class=\"frames\">\n";
  for (const Frame& f : s.Frames)
    o += Sprintf(
        "<g class=\"frame frame-%s\" data-id=\"%s\"><rect x=\"%s\" y=\"%s\" width=\"%s\" height=\"%s\" "
        "rx=\"12\"/><text x=\"%s\" "
        "y=\"%s\">%s</text></g>\n",
        E(f.Kind), E(f.ID), num(f.R.X), num(f.R.Y), num(f.R.W), num(f.R.H), num(f.R.X + 12), num(f.R.Y + 16),
        E(f.Label));
  o += "</g>\n";

  o += "<g class=\"lines\">\n";
  for (const Line& l : s.Lines)
    o += Sprintf("<line class=\"line line-%s\" x1=\"%s\" y1=\"%s\" x2=\"%s\" y2=\"%s\"/>\n", E(l.Kind), num(l.From.x),
                 num(l.From.y), num(l.To.x), num(l.To.y));
  o += "</g>\n";

  o += "<g class=\"paths\">\n";
  for (const Path& p : s.Paths) {
    // A back path takes the return marker and the return class whatever its kind; other paths pick
    // the marker by kind, falling back to m-line.
    std::string mk = p.Back                ? "m-return"
                     : p.Kind == "trust"   ? "m-trust"
                     : p.Kind == "depends" ? "m-depends"
                     : p.Kind == "stream"  ? "m-stream"
                                           : "m-line";
    std::string kind = p.Back ? std::string("return") : p.Kind;
    o += Sprintf("<g class=\"path kind-%s\" data-id=\"%s\" data-from=\"%s\" data-to=\"%s\">", E(kind), E(p.ID),
                 E(p.From), E(p.To));
    o += "<path d=\"" + pathD(p.Pts) + "\"";
    // A path without Arrow gets no marker at all.
    if (p.Arrow) o += " marker-end=\"url(#" + mk + ")\"";
    o += "/>";
    if (!p.Label.empty()) renderLabelBox(o, "label", p.LabelR, p.Label);
    if (!p.FromLabel.empty()) renderLabelBox(o, "end", p.FromLabelR, p.FromLabel);
    if (!p.ToLabel.empty()) renderLabelBox(o, "end", p.ToLabelR, p.ToLabel);
    o += "</g>\n";
  }
  o += "</g>\n";

  o += "<g class=\"boxes\">\n";
  for (const Box& b : s.Boxes) {
    // A shape makes a mark, rows make an entity card, anything else a plain box; shape is tested
    // first, so a shaped box with rows draws as a mark.
    if (!b.Shape.empty())
      renderMark(o, b);
    else if (!b.Rows.empty())
      renderCard(o, b);
    else
      renderBox(o, b);
  }
  o += "</g>\n";
  if (!s.Legend.empty()) renderLegend(o, s);
  o += "</svg>";
  return o;
}

}  // namespace qiv::diagram
