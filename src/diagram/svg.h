// One self-contained SVG drawing of a finished scene: its own style sheet,
// markers and legend. The same scene always gives the same bytes.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "diagram/geometry.h"

namespace qiv::diagram {

// The drawing, from "<svg" to "</svg>" (no line feed after it).
std::string renderSVG(const Scene& s);

// The shortest decimal text that reads back as the same double, never with
// an exponent ("40", "12.5", "-3"); a value that is not finite prints "0".
std::string num(double v);
// Document text made safe for element text and attribute values: & < > ' "
// become entities, and characters XML cannot carry (controls other than tab,
// line feed and carriage return, U+FFFE, U+FFFF, broken UTF-8) are dropped.
std::string escapeText(std::string_view s);
// "M x yL x y…", empty for no points.
std::string pathD(std::span<const Point> pts);

// The style blocks of the drawing, scoped under the class qivd.
std::string_view svgBaseCSS();
std::string_view svgStateCSS();
std::string_view svgEntityCSS();
std::string_view svgArchitectureCSS();
std::string_view svgStreamCSS();

}  // namespace qiv::diagram
