// The style sheets carried inside every drawing, so an exported SVG looks
// the same outside the page. Every rule is scoped under the root class.
#include "diagram/svg.h"

namespace qiv::diagram {
namespace {

// The base sheet every drawing carries. Colours live in custom properties on the root, and a
// data-theme=dark attribute swaps the whole set, so the rules below reach colours only through
// var(); renderSVG writes data-theme light. Frame kinds vary the dashed border, path kinds vary
// dash and stroke, box kinds colour outline and glyph together, and the legend's sw- swatch
// classes repeat the same kind-to-colour pairs so a swatch matches what it stands for. The last
// rules fade items while focused or searching is on the root and on or hit is on an item;
// renderSVG writes none of these classes, so the fading acts only once they are added to the
// drawing.
constexpr std::string_view kBase = R"css(
.qivd{--bg:#f7f7f5;--panel:#ffffff;--ink:#1f2328;--muted:#6e7681;--line:#7d8590;--frame:#b9c0c8;--frame-fill:rgba(31,35,40,0.035);--label-bg:#f7f7f5;--ui:#2f6fed;--service:#1a9e5a;--store:#7c4dcc;--queue:#d97706;--external:#6b7280;--security:#dc2626;--wait:#b45309;--ok:#1a9e5a;--fail:#dc2626;font-family:ui-sans-serif,system-ui,-apple-system,"Segoe UI",Roboto,"Helvetica Neue",Arial,sans-serif}
.qivd[data-theme=dark]{--bg:#141517;--panel:#1d1f23;--ink:#e6e8eb;--muted:#9aa1a9;--line:#8b929a;--frame:#464c54;--frame-fill:rgba(230,232,235,0.04);--label-bg:#141517;--ui:#6b9cff;--service:#3ec47c;--store:#ad8cff;--queue:#f5a524;--external:#a3abb6;--security:#ff6b6b;--wait:#f5a524;--ok:#3ec47c;--fail:#ff6b6b}
.qivd .bg{fill:var(--bg)}
.qivd .h1{fill:var(--ink);font-size:20px;font-weight:650;letter-spacing:-0.01em}
.qivd .head .sub{fill:var(--muted);font-size:13px}
.qivd .frame rect{fill:var(--frame-fill);stroke:var(--frame);stroke-width:1.2;stroke-dasharray:7 5}
.qivd .frame text{fill:var(--muted);font-size:10.5px;font-weight:600;letter-spacing:0.08em;text-transform:uppercase}
.qivd .frame-secure rect{stroke:var(--security);stroke-dasharray:2 4}
.qivd .frame-secure text{fill:var(--security)}
.qivd .frame-lane rect{stroke-dasharray:none;stroke-width:1}
.qivd .frame-exception rect{stroke:var(--fail);stroke-dasharray:none}
.qivd .frame-exception text{fill:var(--fail)}
.qivd .frame-phase rect{fill:none;stroke:var(--frame);stroke-dasharray:3 4}
.qivd .path>path{fill:none;stroke:var(--line);stroke-width:1.6;stroke-linejoin:round}
.qivd .path.kind-data>path{stroke-width:2.4}
.qivd .path.kind-async>path,.qivd .path.kind-trust>path{stroke-dasharray:6 4}
.qivd .path.kind-trust>path{stroke:var(--security)}
.qivd .path.kind-trust .label text{fill:var(--security)}
.qivd .path.kind-return>path{stroke:var(--muted);stroke-dasharray:4 4}
.qivd .path .label rect{fill:var(--label-bg);rx:4px;ry:4px}
.qivd .path .label text{fill:var(--ink);font-size:12px;text-anchor:middle;dominant-baseline:central}
.qivd marker path{fill:var(--line)}
.qivd .m-trust path{fill:var(--security)}
.qivd .m-return path,.qivd .m-depends path{fill:none;stroke:var(--muted);stroke-width:1.2}
.qivd .m-stream path{fill:none;stroke:var(--line);stroke-width:1.2}
.qivd .box{cursor:pointer}
.qivd .box:focus{outline:none}
.qivd .box>rect{fill:var(--panel);stroke:var(--line);stroke-width:1.5}
.qivd .box:focus>rect{stroke-width:2.5}
.qivd .box .label{fill:var(--ink);font-size:13px;font-weight:600}
.qivd .box .sub{fill:var(--muted);font-size:10.5px;font-family:ui-monospace,SFMono-Regular,Menlo,Consolas,monospace}
.qivd .box .glyph{fill:none;stroke:var(--line);stroke-width:1.5;stroke-linejoin:round;stroke-linecap:round}
.qivd .box.kind-ui>rect,.qivd .box.kind-ui .glyph,.qivd .box.kind-decision>rect,.qivd .box.kind-decision .glyph,.qivd .box.kind-actor>rect,.qivd .box.kind-actor .glyph,.qivd .box.kind-state>rect,.qivd .box.kind-state .glyph{stroke:var(--ui)}
.qivd .box.kind-service>rect,.qivd .box.kind-service .glyph,.qivd .box.kind-step>rect,.qivd .box.kind-step .glyph,.qivd .box.kind-system>rect,.qivd .box.kind-system .glyph{stroke:var(--service)}
.qivd .box.kind-store>rect,.qivd .box.kind-store .glyph{stroke:var(--store)}
.qivd .box.kind-queue>rect,.qivd .box.kind-queue .glyph{stroke:var(--queue)}
.qivd .box.kind-external>rect,.qivd .box.kind-external .glyph{stroke:var(--external)}
.qivd .box.kind-external>rect{stroke-dasharray:4 3}
.qivd .box.kind-security>rect,.qivd .box.kind-security .glyph{stroke:var(--security)}
.qivd .box.kind-wait>rect,.qivd .box.kind-wait .glyph{stroke:var(--wait)}
.qivd .box.kind-end-ok>rect,.qivd .box.kind-end-ok .glyph{stroke:var(--ok)}
.qivd .box.kind-end-fail>rect,.qivd .box.kind-end-fail .glyph,.qivd .box.kind-state-exception>rect,.qivd .box.kind-state-exception .glyph{stroke:var(--fail)}
.qivd .line{stroke:var(--frame);stroke-width:1.2}
.qivd .line-lifeline{stroke-dasharray:4 4}
.qivd .line-activation{stroke:var(--service);stroke-width:6;stroke-linecap:butt}
.qivd .legend text{fill:var(--muted);font-size:11px}
.qivd .legend .sw{stroke:var(--line);stroke-width:1.5;fill:var(--panel)}
.qivd .legend .sw-line{fill:none}
.qivd .legend .sw-ui,.qivd .legend .sw-decision,.qivd .legend .sw-actor,.qivd .legend .sw-state{stroke:var(--ui)}
.qivd .legend .sw-service,.qivd .legend .sw-step,.qivd .legend .sw-system{stroke:var(--service)}
.qivd .legend .sw-store{stroke:var(--store)}
.qivd .legend .sw-queue{stroke:var(--queue)}
.qivd .legend .sw-external{stroke:var(--external);stroke-dasharray:3 2}
.qivd .legend .sw-security,.qivd .legend .sw-trust{stroke:var(--security)}
.qivd .legend .sw-wait{stroke:var(--wait)}
.qivd .legend .sw-end-ok{stroke:var(--ok)}
.qivd .legend .sw-end-fail,.qivd .legend .sw-state-exception{stroke:var(--fail)}
.qivd .legend .sw-async{stroke-dasharray:6 4}
.qivd .legend .sw-return{stroke:var(--muted);stroke-dasharray:4 4}
.qivd .legend .sw-start{fill:var(--ink);stroke:var(--ink)}
.qivd .box,.qivd .path,.qivd .frame{transition:opacity .15s}
.qivd.focused .box:not(.on),.qivd.focused .frame{opacity:0.18}
.qivd.focused .path:not(.on){opacity:0.1}
.qivd.searching .box:not(.hit){opacity:0.25}
)css";

// Added for state scenes. It styles the classes that renderMark and the legend write for start and
// end marks: dot for a filled disc, o for a ring, i for the inner disc, and caption for the
// centred name under a mark. A focused end mark thickens its ring the way a focused box thickens
// its outline.
constexpr std::string_view kState =
    R"css(.qivd .box.kind-state>rect,.qivd .box.kind-state .glyph,.qivd .legend .sw-state{stroke:var(--ui)}
.qivd .box.kind-state-exception>rect,.qivd .box.kind-state-exception .glyph,.qivd .legend .sw-state-exception{stroke:var(--fail)}
.qivd .dot{fill:var(--ink)}
.qivd .o{fill:none;stroke:var(--ink);stroke-width:1.5}
.qivd .box:focus .o{stroke-width:2.5}
.qivd .i{fill:var(--ink)}
.qivd .caption{fill:var(--ink);font-size:12.5px;font-weight:600;text-anchor:middle}
)css";

// Added for data scenes. It defines an entity colour in both themes and styles what renderCard
// writes: the separator, rows with req in bold, the tag column, and typ anchored at its end so
// details line up at the card's right edge. It also styles the end labels that renderSVG draws
// near each end of a relation path, and the legend's text tokens.
constexpr std::string_view kEntity = R"css(.qivd{--entity:#0e7490}
.qivd[data-theme=dark]{--entity:#22d3ee}
.qivd .box.kind-entity>rect,.qivd .box.kind-entity .glyph,.qivd .legend .sw-entity{stroke:var(--entity)}
.qivd .sep{stroke:var(--entity);stroke-width:1}
.qivd .row{fill:var(--ink);font-size:11px}
.qivd .row.req{font-weight:600}
.qivd .tag{fill:var(--entity);font-size:9px;font-weight:700;letter-spacing:0.04em}
.qivd .typ{fill:var(--muted);font-size:10px;font-family:ui-monospace,SFMono-Regular,Menlo,Consolas,monospace;text-anchor:end}
.qivd .path.kind-relation>path{stroke:var(--entity)}
.qivd .end rect{fill:var(--label-bg);rx:3px;ry:3px}
.qivd .end text{fill:var(--entity);font-size:11px;font-weight:600;text-anchor:middle;dominant-baseline:central}
.qivd .legend .tok{fill:var(--entity);font-size:11px;font-weight:700}
)css";

// Added for architecture scenes that use one of its kinds. Written after the base sheet, its
// system rule repeats the selector with which the base sheet gives system boxes the service
// colour, so at equal specificity source order gives them the system colour instead. Host and
// container frames drop the base dashing for solid borders, and depends paths are drawn muted with
// a fine dash.
constexpr std::string_view kArchitecture = R"css(.qivd{--module:#0f8b8d;--person:#b8336a;--system:#1e40af}
.qivd[data-theme=dark]{--module:#3ec1c3;--person:#ff7ab0;--system:#93c5fd}
.qivd .box.kind-module>rect,.qivd .box.kind-module .glyph,.qivd .legend .sw-module{stroke:var(--module)}
.qivd .box.kind-person>rect,.qivd .box.kind-person .glyph,.qivd .legend .sw-person{stroke:var(--person)}
.qivd .box.kind-system>rect,.qivd .box.kind-system .glyph,.qivd .legend .sw-system{stroke:var(--system)}
.qivd .frame-host rect{stroke:var(--line);stroke-width:1.6;stroke-dasharray:none}
.qivd .frame-container rect{stroke:var(--frame);stroke-width:1;stroke-dasharray:none}
.qivd .legend .sw-host{stroke:var(--line)}
.qivd .legend .sw-container{stroke:var(--frame)}
.qivd .path.kind-depends>path{stroke:var(--muted);stroke-dasharray:3 3}
.qivd .m-depends path{fill:none;stroke:var(--muted);stroke-width:1.2}
)css";

// Added for sequence scenes that hold a stream path: it dashes the path and its legend swatch, and
// draws the m-stream double chevron as an open stroke instead of the base marker fill.
constexpr std::string_view kStream = R"css(.qivd .path.kind-stream>path{stroke-dasharray:6 4}
.qivd .m-stream path{fill:none;stroke:var(--line);stroke-width:1.2}
.qivd .legend .sw-stream{stroke-dasharray:6 4}
)css";

}  // namespace

// Each accessor returns a view of a constant with static storage, so the view stays valid for the
// whole run and nothing is copied.
std::string_view svgBaseCSS() { return kBase; }
std::string_view svgStateCSS() { return kState; }
std::string_view svgEntityCSS() { return kEntity; }
std::string_view svgArchitectureCSS() { return kArchitecture; }
std::string_view svgStreamCSS() { return kStream; }

}  // namespace qiv::diagram
