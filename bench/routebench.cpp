// Routing of generated architecture grids: routeFree (the searched second
// pass) and label placement over scenes of 10 to 200 boxes with about 1.3
// edges per box. The scene is generated outside the timed region.
#include <benchmark/benchmark.h>

#include "archgrid.h"
#include "diagram/labels.h"
#include "diagram/route.h"

namespace {

using namespace qiv::diagram;

void BM_RouteGrid(benchmark::State& state) {
  archgrid::spec sp;
  sp.nodes = static_cast<int>(state.range(0));
  sp.seed = 7;
  const Scene base = archgrid::generate(sp);
  for (auto _ : state) {
    state.PauseTiming();
    Scene s = base;
    state.ResumeTiming();
    routeFree(s);
    placeLabels(s);
    benchmark::DoNotOptimize(s.Paths.data());
  }
  state.counters["edges"] = static_cast<double>(base.Paths.size());
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_RouteGrid)->Arg(10)->Arg(50)->Arg(100)->Arg(200)->Unit(benchmark::kMillisecond)->Complexity();

// The whole first half of the page's geometry: first routes, then the search.
void BM_RouteAllAndFree(benchmark::State& state) {
  archgrid::spec sp;
  sp.nodes = static_cast<int>(state.range(0));
  sp.seed = 7;
  for (auto _ : state) {
    Scene s = archgrid::generate(sp);
    routeFree(s);
    placeLabels(s);
    benchmark::DoNotOptimize(s.Paths.data());
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_RouteAllAndFree)->Arg(10)->Arg(50)->Arg(100)->Arg(200)->Unit(benchmark::kMillisecond)->Complexity();

}  // namespace

BENCHMARK_MAIN();
