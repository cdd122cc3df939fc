// Edge routing on arbitrary scenes: boxes and frames anywhere (overlapping,
// touching, tiny), edges with and without pinned faces and labels. The
// router must never crash, and a route the search put in place keeps its
// promises (orthogonal, full stubs, through no box, along no frame).
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "diagram/labels.h"
#include "diagram/route.h"
#include "diagram/route_internal.h"

namespace {

class reader {
 public:
  reader(const uint8_t* d, size_t n) : d_(d), n_(n) {}
  bool more() const { return i_ < n_; }
  int byte() { return i_ < n_ ? d_[i_++] : 0; }

 private:
  const uint8_t* d_;
  size_t n_, i_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qiv::diagram;
  reader r(data, size);
  static const char* const faces[] = {"", "left", "right", "top", "bottom"};
  Scene s;
  s.Type = "architecture";
  s.Title = r.byte() % 2 ? "A title" : "";
  int boxes = 1 + r.byte() % 12;
  for (int i = 0; i < boxes; i++) {
    Box b;
    b.ID = "b" + std::to_string(i);
    b.R = Rect{r.byte() * 8.0, r.byte() * 8.0, 1 + r.byte() * 2.0, 1.0 + r.byte()};
    s.Boxes.push_back(b);
  }
  int frames = r.byte() % 3;
  for (int i = 0; i < frames; i++) {
    Frame f;
    f.ID = "f" + std::to_string(i);
    f.Kind = i % 2 ? "lane" : "region";
    f.Label = r.byte() % 2 ? "zone" : "";
    f.R = Rect{r.byte() * 8.0 - 100, r.byte() * 8.0 - 100, r.byte() * 10.0, r.byte() * 10.0};
    s.Frames.push_back(f);
  }
  std::map<std::string, Rect> ends;
  for (const Frame& f : s.Frames) ends[f.ID] = f.R;
  for (const Box& b : s.Boxes) ends[b.ID] = b.R;
  std::vector<routeRequest> reqs;
  while (r.more() && reqs.size() < 16) {
    routeRequest q;
    q.id = "e" + std::to_string(reqs.size());
    int a = r.byte() % boxes, b = r.byte() % boxes;
    if (a == b) continue;
    q.from = "b" + std::to_string(a);
    q.to = "b" + std::to_string(b);
    int flags = r.byte();
    q.fromSide = faces[flags % 5];
    q.toSide = faces[(flags / 5) % 5];
    if (flags & 0x80) q.label = "label";
    if (flags & 0x40) q.labelAt = 0.5;
    reqs.push_back(q);
  }
  s.Paths = routeAll(reqs, ends);
  std::vector<Path> first = s.Paths;
  routeFree(s);
  placeLabels(s);
  for (size_t i = 0; i < s.Paths.size(); i++) {
    const Path& p = s.Paths[i];
    if (p.Pts.size() < 2) __builtin_trap();
    if (p.Pts != first[i].Pts && !shapeFault(p.Pts, p.fromSide, p.toSide, p.From, p.To, s).empty()) __builtin_trap();
  }
  return 0;
}
