// The stages after routing on generated architecture grids of 10 to 200
// boxes: the scene checks at showcase, and the page (SVG and HTML) that a
// delivery writes. The routed scene is built outside the timed region.
#include <benchmark/benchmark.h>

#include "archgrid.h"
#include "diagram/checks.h"
#include "diagram/labels.h"
#include "diagram/page.h"
#include "diagram/route.h"

namespace {

using namespace qiv::diagram;

Scene routed(int nodes) {
  archgrid::spec sp;
  sp.nodes = nodes;
  sp.seed = 1;
  Scene s = archgrid::generate(sp);
  routeFree(s);
  placeLabels(s);
  return s;
}

void BM_CheckScene(benchmark::State& state) {
  const Scene s = routed(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(checkScene(s, Level::showcase));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_CheckScene)->Arg(10)->Arg(50)->Arg(200)->Unit(benchmark::kMicrosecond)->Complexity();

void BM_RenderHTML(benchmark::State& state) {
  const Scene s = routed(static_cast<int>(state.range(0)));
  size_t bytes = 0;
  for (auto _ : state) {
    std::string page = renderHTML(s);
    bytes = page.size();
    benchmark::DoNotOptimize(page);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_RenderHTML)->Arg(10)->Arg(50)->Arg(200)->Unit(benchmark::kMicrosecond)->Complexity();

}  // namespace

BENCHMARK_MAIN();
