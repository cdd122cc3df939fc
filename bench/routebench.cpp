// Routing of generated architecture grids: routeFree (the searched second
// pass) and label placement over scenes of 10 to 400 boxes with about 1.3
// edges per box. The scene is generated outside the timed region.
#include <benchmark/benchmark.h>

#include <vector>

#include "archgrid.h"
#include "diagram/labels.h"
#include "diagram/route.h"

namespace {

using namespace qiv::diagram;

// How many routes of a grid start with a fault and so are searched varies
// from one generated grid to the next; iterations cycle through four grids
// of each size so the figure is their mean.
constexpr int kGrids = 4;

std::vector<Scene> grids(int nodes) {
  std::vector<Scene> out;
  for (int k = 0; k < kGrids; k++) {
    archgrid::spec sp;
    sp.nodes = nodes;
    sp.seed = static_cast<uint64_t>(k + 1);
    out.push_back(archgrid::generate(sp));
  }
  return out;
}

void BM_RouteGrid(benchmark::State& state) {
  const std::vector<Scene> base = grids(static_cast<int>(state.range(0)));
  size_t k = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Scene s = base[k++ % base.size()];
    state.ResumeTiming();
    routeFree(s);
    placeLabels(s);
    benchmark::DoNotOptimize(s.Paths.data());
  }
  state.counters["edges"] = static_cast<double>(base[0].Paths.size());
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_RouteGrid)->Arg(10)->Arg(50)->Arg(100)->Arg(200)->Arg(400)->Unit(benchmark::kMillisecond)->Complexity();

// The whole first half of the page's geometry: first routes, then the search.
void BM_RouteAllAndFree(benchmark::State& state) {
  archgrid::spec sp;
  sp.nodes = static_cast<int>(state.range(0));
  uint64_t k = 0;
  for (auto _ : state) {
    sp.seed = k++ % kGrids + 1;
    Scene s = archgrid::generate(sp);
    routeFree(s);
    placeLabels(s);
    benchmark::DoNotOptimize(s.Paths.data());
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_RouteAllAndFree)
    ->Arg(10)
    ->Arg(50)
    ->Arg(100)
    ->Arg(200)
    ->Arg(400)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

}  // namespace

BENCHMARK_MAIN();
