// Building the folder tree and listing folders of a large archive.

#include <benchmark/benchmark.h>

#include "catalogue/tree.hpp"

namespace {

// `count` members spread over 100 folders of 10 subfolders each.
vx::ArchiveState largeArchive(int count) {
  vx::ArchiveState state;
  state.archivePath = "/archives/big.pak";
  state.entries.resize(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    state.entries[static_cast<std::size_t>(i)].Name = "DATA" + std::to_string(i % 100) + "\\SUB" +
                                                      std::to_string(i % 10) + "\\FILE" + std::to_string(i) + ".TXT";
  }
  return state;
}

void BM_BuildTree(benchmark::State& run) {
  vx::ArchiveState state = largeArchive(static_cast<int>(run.range(0)));
  for (auto _ : run) {
    vx::FolderTree tree;
    tree.build(state);
    benchmark::DoNotOptimize(tree.size());
  }
  run.SetItemsProcessed(run.iterations() * run.range(0));
}
BENCHMARK(BM_BuildTree)->Arg(200000)->Unit(benchmark::kMillisecond);

// Every cell text of a flat folder of 200,000 members.
void BM_FlatListCells(benchmark::State& run) {
  vx::ArchiveState state;
  state.archivePath = "/archives/flat.grp";
  state.entries.resize(200000);
  for (std::size_t i = 0; i < state.entries.size(); ++i) state.entries[i].Name = "M" + std::to_string(i) + ".WAV";
  vx::FolderTree tree;
  tree.build(state);
  for (auto _ : run) {
    std::size_t total = 0;
    for (int index : tree.FillList(""))
      for (int c = 0; c < vx::column::kCount; ++c) total += vx::memberCell(state, index, c).size();
    benchmark::DoNotOptimize(total);
  }
}
BENCHMARK(BM_FlatListCells)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
