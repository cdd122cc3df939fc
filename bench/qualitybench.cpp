// The pictures the router draws, measured over generated architecture
// documents of 10 to 400 boxes (a grid, about 1.3 edges per box, a third of
// them labelled, boundaries round 2x2 blocks on every other seed), each
// compiled in process at showcase. Per size it prints how many render,
// and per graph the crossings, overlapping route pairs, routes through
// boxes, label clearance faults, routes or labels on a frame border or the
// canvas edge, bends and length per edge and the longest detour.
//
// With --qiv and --dot it also times, in one alternating run, `qiv diagram
// render` of each document and `dot -Tsvg` of the same graph, each as a
// ratio to /bin/true started the same way, so the figures compare on a
// loaded machine.
//
//   qiv_qualitybench [--list] [--seeds N] [--sizes 10,50,...] [--dir D --qiv Q --dot G]
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "archgrid.h"
#include "diagram/deliver.h"
#include "diagram/geometry.h"
#include "diagram/labels.h"

extern char** environ;

namespace {

using namespace qiv::diagram;

struct graph {
  std::string json, dot;
};

// The same grid and edges as archgrid::generate, written as a document for
// the compiler and as a graph for dot.
graph makeGraph(int n, uint64_t seed, bool frames) {
  archgrid::spec sp;
  sp.nodes = n, sp.seed = seed, sp.frames = frames;
  Scene s = archgrid::generate(sp);
  int cols = 1;
  while (cols * cols < n) cols++;
  graph g;
  std::string& j = g.json;
  std::string& d = g.dot;
  j = "{\n  \"type\": \"architecture\",\n  \"title\": \"" + s.Title + "\",\n  \"nodes\": [\n";
  d = "digraph g {\n  splines=ortho; nodesep=0.6; ranksep=0.6;\n"
      "  node [shape=box, fixedsize=true, width=2.5, height=0.89, fontsize=13];\n  edge [fontsize=12];\n";
  for (size_t i = 0; i < s.Boxes.size(); i++) {
    const Box& b = s.Boxes[i];
    j += "    {\"id\": \"" + b.ID + "\", \"kind\": \"" + b.Kind + "\", \"label\": \"" + b.Label +
         "\", \"row\": " + std::to_string(i / static_cast<size_t>(cols)) +
         ", \"col\": " + std::to_string(i % static_cast<size_t>(cols)) + "}";
    j += i + 1 < s.Boxes.size() ? ",\n" : "\n";
    d += "  " + b.ID + " [label=\"" + b.Label + "\"];\n";
  }
  j += "  ],\n";
  if (!s.Frames.empty()) {
    j += "  \"boundaries\": [\n";
    // The frames come sorted by depth; all are depth 0, so in block order.
    std::vector<std::string> wraps(s.Frames.size());
    for (size_t f = 0; f < s.Frames.size(); f++) {
      const Frame& fr = s.Frames[f];
      std::string w;
      for (const Box& b : s.Boxes)
        if (b.R.X >= fr.R.X && b.R.Right() <= fr.R.Right() && b.R.Y >= fr.R.Y && b.R.Bottom() <= fr.R.Bottom())
          w += std::string(w.empty() ? "" : ", ") + "\"" + b.ID + "\"";
      j += "    {\"id\": \"" + fr.ID + "\", \"label\": \"" + fr.Label + "\", \"wraps\": [" + w + "]}";
      j += f + 1 < s.Frames.size() ? ",\n" : "\n";
    }
    j += "  ],\n";
  }
  j += "  \"edges\": [\n";
  for (size_t i = 0; i < s.Paths.size(); i++) {
    const Path& p = s.Paths[i];
    j += "    {\"id\": \"" + p.ID + "\", \"from\": \"" + p.From + "\", \"to\": \"" + p.To + "\"";
    if (!p.Label.empty()) j += ", \"label\": \"" + p.Label + "\"";
    j += "}";
    j += i + 1 < s.Paths.size() ? ",\n" : "\n";
    d += "  " + p.From + " -> " + p.To;
    if (!p.Label.empty()) d += " [xlabel=\"" + p.Label + "\"]";
    d += ";\n";
  }
  j += "  ]\n}\n";
  d += "}\n";
  return g;
}

struct tally {
  int graphs = 0, rendered = 0;
  double crossings = 0, overlaps = 0, through = 0, labelFaults = 0, onBorder = 0, onEdge = 0;
  double edges = 0, bends = 0, length = 0, detour = 0, detourRatio = 0, overLimit = 0;
  double qivT = 0, dotT = 0, trueT = 0, qivCPU = 0, dotCPU = 0;
  int timed = 0;
};

constexpr double kChannel = 96;

// A segment running along a frame's border: within 8 of an edge, overlapping it.
bool alongBorder(Point a, Point b, const Rect& r) { return hugsBorder(a, b, r); }

// With --list, each route or label on a border or the canvas edge is
// printed, so a fault can be looked at.
bool listFaults = false;
std::string where;

void measure(const Scene& s, const Diagnostics& ds, tally& t) {
  for (const Diagnostic& d : ds) {
    if (d.Code == "route/crossing") t.crossings++;
    if (d.Code == "route/overlap") {
      t.overlaps++;
      if (listFaults) std::printf("  %s %s\n", where.c_str(), d.header().c_str());
    }
    if (d.Code == "route/through-node") t.through++;
    if (d.Code == "label/clearance") t.labelFaults++;
  }
  for (const Path& p : s.Paths) {
    t.edges++;
    t.bends += p.Pts.size() >= 2 ? static_cast<double>(p.Pts.size() - 2) : 0;
    double len = routeLength(p.Pts);
    t.length += len;
    if (p.Pts.size() >= 2) {
      double man = std::fabs(p.Pts.back().x - p.Pts.front().x) + std::fabs(p.Pts.back().y - p.Pts.front().y);
      t.detour = std::max(t.detour, len - man);
      // A route may run to twice its ends' Manhattan distance plus one
      // channel (the layout's 96 gap between columns); the ratio to that
      // limit, above 1 for a route that breaks it.
      double ratio = len / (2 * man + kChannel);
      t.detourRatio = std::max(t.detourRatio, ratio);
      if (ratio > 1) {
        t.overLimit++;
        if (listFaults)
          std::printf("  %s %s: %.0f long, %.2f of its limit (Manhattan %.0f)\n", where.c_str(), p.ID.c_str(), len,
                      ratio, man);
      }
    }
    bool border = false, edge = false;
    for (size_t k = 0; k + 1 < p.Pts.size(); k++) {
      for (const Frame& f : s.Frames)
        if (alongBorder(p.Pts[k], p.Pts[k + 1], f.R)) {
          border = true;
          if (listFaults)
            std::printf("  %s %s: segment %s-%s along the border of %s\n", where.c_str(), p.ID.c_str(),
                        pointText(p.Pts[k]).c_str(), pointText(p.Pts[k + 1]).c_str(), f.ID.c_str());
        }
      if (p.Pts[k].y <= 0 || p.Pts[k].x <= 0 || p.Pts[k + 1].y <= 0 || p.Pts[k + 1].x <= 0) {
        edge = true;
        if (listFaults)
          std::printf("  %s %s: segment %s-%s on the canvas edge\n", where.c_str(), p.ID.c_str(),
                      pointText(p.Pts[k]).c_str(), pointText(p.Pts[k + 1]).c_str());
      }
    }
    if (!p.Label.empty()) {
      if (p.LabelR.X < 0 || p.LabelR.Y < 0) {
        edge = true;
        if (listFaults) std::printf("  %s %s: label off the canvas edge\n", where.c_str(), p.ID.c_str());
      }
      for (const Frame& f : s.Frames) {
        const Rect& r = f.R;
        Point c[4] = {{r.X, r.Y}, {r.Right(), r.Y}, {r.Right(), r.Bottom()}, {r.X, r.Bottom()}};
        for (int e = 0; e < 4; e++)
          if (segmentCrossesRect(c[e], c[(e + 1) % 4], p.LabelR)) {
            border = true;
            if (listFaults)
              std::printf("  %s %s: label %s at %s on the border of %s\n", where.c_str(), p.ID.c_str(), p.Label.c_str(),
                          pointText(Point{p.LabelR.X, p.LabelR.Y}).c_str(), f.ID.c_str());
          }
      }
    }
    t.onBorder += border;
    t.onEdge += edge;
  }
}

struct took {
  double wall = -1, cpu = -1;
};

took runOnce(const std::vector<std::string>& argv) {
  std::vector<char*> av;
  for (const std::string& a : argv) av.push_back(const_cast<char*>(a.c_str()));
  av.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  auto t0 = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, av[0], &fa, nullptr, av.data(), environ) != 0) {
    posix_spawn_file_actions_destroy(&fa);
    return {};
  }
  int st = 0;
  struct rusage ru {};
  wait4(pid, &st, 0, &ru);
  auto t1 = std::chrono::steady_clock::now();
  posix_spawn_file_actions_destroy(&fa);
  auto sec = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return {std::chrono::duration<double>(t1 - t0).count(), sec(ru.ru_utime) + sec(ru.ru_stime)};
}

std::vector<int> parseSizes(const char* s) {
  std::vector<int> out;
  for (const char* p = s; *p;) {
    out.push_back(std::atoi(p));
    while (*p && *p != ',') p++;
    if (*p == ',') p++;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  int seeds = 30;
  std::vector<int> sizes{10, 25, 50, 100, 200, 400};
  std::string dir, qiv, dot;
  for (int i = 1; i < argc && std::string(argv[i]) == "--list"; i++) listFaults = true;
  for (int i = listFaults ? 2 : 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--seeds")
      seeds = std::atoi(argv[i + 1]);
    else if (a == "--sizes")
      sizes = parseSizes(argv[i + 1]);
    else if (a == "--dir")
      dir = argv[i + 1];
    else if (a == "--qiv")
      qiv = argv[i + 1];
    else if (a == "--dot")
      dot = argv[i + 1];
  }
  bool timing = !dir.empty() && !qiv.empty() && !dot.empty();
  std::printf("%5s %7s %7s %7s %7s %7s %7s %7s %6s %7s %7s %6s %5s %7s %8s %8s %8s\n", "boxes", "renders", "cross",
              "overlap", "through", "labels", "border", "edge", "bends", "len/e", "detour", "ratio", "over", "qiv/t",
              "dot/t", "qiv/dot", "cpu q/d");
  for (int n : sizes) {
    tally t;
    for (int seed = 1; seed <= seeds; seed++) {
      graph g = makeGraph(n, static_cast<uint64_t>(seed), seed % 2 == 0);
      where = "n" + std::to_string(n) + " seed " + std::to_string(seed);
      Decoded d = Decode("architecture", g.json);
      t.graphs++;
      if (!d.doc) continue;
      Scene s;
      Diagnostics ds = ValidateScene(*d.doc, Level::showcase, &s);
      if (!Blocking(ds)) t.rendered++;
      measure(s, ds, t);
      if (!timing) continue;
      std::string base = dir + "/g" + std::to_string(n) + "-" + std::to_string(seed);
      std::ofstream(base + ".json") << g.json;
      std::ofstream(base + ".dot") << g.dot;
      // Alternating, so a change in the machine's load falls on all three.
      took tt = runOnce({"/bin/true"});
      took qt = runOnce({qiv, "diagram", "render", "architecture", base + ".json", base + ".html"});
      took gt = runOnce({dot, "-Tsvg", "-o", base + ".svg", base + ".dot"});
      if (tt.wall < 0 || qt.wall < 0 || gt.wall < 0) continue;
      t.trueT += tt.wall, t.qivT += qt.wall, t.dotT += gt.wall, t.timed++;
      t.qivCPU += qt.cpu, t.dotCPU += gt.cpu;
    }
    double gr = t.graphs ? t.graphs : 1, e = t.edges ? t.edges : 1;
    std::printf("%5d %3d/%-3d %7.1f %7.1f %7.2f %7.1f %7.1f %7.1f %6.2f %7.0f %7.0f %6.2f %5.0f", n, t.rendered,
                t.graphs, t.crossings / gr, t.overlaps / gr, t.through / gr, t.labelFaults / gr, t.onBorder / gr,
                t.onEdge / gr, t.bends / e, t.length / e, t.detour, t.detourRatio, t.overLimit);
    if (t.timed > 0 && t.trueT > 0)
      std::printf(" %7.1f %8.1f %8.2f %8.2f\n", t.qivT / t.trueT, t.dotT / t.trueT, t.qivT / t.dotT,
                  t.dotCPU > 0 ? t.qivCPU / t.dotCPU : 0.0);
    else
      std::printf(" %7s %8s %8s %8s\n", "-", "-", "-", "-");
    std::fflush(stdout);
  }
  std::printf(
      "per graph: cross, overlap (pairs sharing 8px or more), through (routes through a box), labels (clearance "
      "faults),\nborder and edge (routes or labels on a frame border or the canvas edge); per edge: bends, len/e (px); "
      "detour:\nthe longest route's length beyond its ends' Manhattan distance (px); ratio: the largest share a route "
      "takes\nof its limit, twice its ends' Manhattan distance plus one channel (96), above 1 when it breaks it; over: "
      "the routes\nof all graphs of the size that break it; qiv/t, dot/t: time as a multiple of /bin/true (wall clock, "
      "the page's\nfsync included); qiv/dot: the ratio of the two; cpu q/d: the same for CPU time\n");
  return 0;
}
