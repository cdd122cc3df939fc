/*
 * Builds the viewer page for a scene as one string, in document order: a header bar with title,
 * scene type, search box, optional view buttons and fixed tool buttons; the drawing from renderSVG
 * inside the stage; an optional side panel with the view note slot and the scene's notes; and the
 * embedded style sheet and script placed inline. Nothing is fetched at load time.
 */
#include "diagram/page.h"

#include "base/assets.h"
#include "base/strfmt.h"
#include "base/text.h"
#include "diagram/svg.h"

namespace qiv::diagram {

// A missing asset gives an empty view, so the page is still produced, only without its style or
// script.
std::string_view viewerCSS() { return assets::Read("diagram/viewer.css").value_or(""); }
std::string_view viewerJS() { return assets::Read("diagram/viewer.js").value_or(""); }

std::string renderHTML(const Scene& s) {
  // Every scene-supplied string, in text or in an attribute, goes through this escape before it
  // enters the markup.
  auto E = [](std::string_view t) { return escapeText(t); };
  std::string o;
  o += "<!doctype html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
  o += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
  o += "<title>" + E(s.Title) + "</title>\n";
  o += "<style>";
  o += viewerCSS();
  o += "</style>\n</head>\n<body>\n";
  o += "<header class=\"bar\">\n";
  o += "<div class=\"brand\"><span class=\"t\">" + E(s.Title) + "</span><span class=\"kind\">" + E(s.Type) +
       "</span></div>\n";
  o += "<div class=\"tools\">\n";
  o += "<input id=\"q\" type=\"search\" placeholder=\"Find a node\" aria-label=\"Find a node\" autocomplete=\"off\">\n";
  if (!s.Views.empty()) {
    // The "All" button carries an empty data-view and comes first; each view's node ids are joined
    // by single spaces into data-nodes.
    o += "<div class=\"views\" role=\"group\" aria-label=\"Views\"><button data-view=\"\">All</button>";
    for (const View& v : s.Views)
      o += Sprintf("<button data-view=\"%s\" data-nodes=\"%s\" title=\"%s\">%s</button>", E(v.id),
                   E(Join(v.nodes, " ")), E(v.note), E(v.label));
    o += "</div>\n";
  }
  o += "<button id=\"fit\" title=\"Reset zoom\">Fit</button><button id=\"theme\" title=\"Switch light / "
       "dark\">Theme</button>"
       "<button id=\"exp-svg\" title=\"Download as SVG\">SVG</button><button id=\"exp-png\" title=\"Download as "
       "PNG\">PNG</button>";
  o += "\n</div>\n</header>\n";
  o += "<main>\n<div id=\"stage\" tabindex=\"-1\">\n";
  o += renderSVG(s);
  o += "\n</div>\n";
  // The gutter and side panel are written only when there are notes or views; otherwise the stage
  // stands alone in main.
  if (!s.Notes.empty() || !s.Views.empty()) {
    o += "<div id=\"gutter\" role=\"separator\" aria-orientation=\"vertical\" title=\"Drag to resize the notes panel; "
         "double-click to "
         "reset\"></div>\n";
    o += "<aside id=\"side\">\n";
    if (!s.Views.empty())
      o += "<section id=\"view-note\" hidden><h2 id=\"view-title\"></h2><p id=\"view-text\"></p></section>\n";
    if (!s.Notes.empty()) {
      o += "<section><h2>Notes</h2><ul class=\"notes\">\n";
      for (const Note& n : s.Notes)
        o += Sprintf("<li data-id=\"%s\"><b>%s</b> %s</li>\n", E(n.ID), E(n.Label), E(n.Text));
      o += "</ul></section>\n";
    }
    o += "<p class=\"hint\">Click a node to focus its neighbours. Esc clears.</p>\n";
    o += "</aside>\n";
  }
  o += "</main>\n<script>";
  o += viewerJS();
  o += "</script>\n</body>\n</html>\n";
  return o;
}

}  // namespace qiv::diagram
