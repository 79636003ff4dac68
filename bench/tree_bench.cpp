// Building the folder tree and listing folders of a large archive.

#include <benchmark/benchmark.h>

#include "catalogue/member_filter.hpp"
#include "catalogue/member_order.hpp"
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

// One keystroke of the filter over 200,000 members: the whole archive is
// searched again, and the folders holding matches are counted.
const char* const kTyped[] = {"f", "file1", "file19999", "sub3\\", "*.txt", "data7\\*", "file*5.t?t", "nothing"};

void BM_FilterKeystroke(benchmark::State& run) {
  vx::ArchiveState state = largeArchive(200000);
  vx::FolderTree tree;
  tree.build(state);
  const char* typed = kTyped[run.range(0)];
  std::size_t found = 0;
  for (auto _ : run) {
    std::vector<int> matches = vx::FilterMembers(state, vx::MemberPattern(typed, state.codePage()));
    std::vector<int> perNode = vx::MatchesPerNode(tree, matches);
    found = matches.size();
    benchmark::DoNotOptimize(perNode.data());
  }
  run.SetLabel(typed);
  run.counters["matches"] = static_cast<double>(found);
}
BENCHMARK(BM_FilterKeystroke)->DenseRange(0, std::size(kTyped) - 1)->Unit(benchmark::kMillisecond);

// Sorting the rows of a flat folder of 200,000 members by each column.
void BM_SortColumn(benchmark::State& run) {
  vx::ArchiveState state = largeArchive(200000);
  for (std::size_t i = 0; i < state.entries.size(); ++i) {
    vx::TUps& e = state.entries[i];
    e.Size = static_cast<std::int32_t>((i * 2654435761u) % 1000000);
    e.PackedSize = e.Size / 2;
    e.Offset = static_cast<std::int32_t>(i * 100);
    e.Name = vx::memberCaption(e.Name);  // one folder: names differ at once
    if (i % 3 == 0) e.Name.back() = 'V';
  }
  std::vector<int> shuffled(state.entries.size());
  for (std::size_t i = 0; i < shuffled.size(); ++i) shuffled[i] = static_cast<int>((i * 7919) % shuffled.size());
  const vx::MemberOrder order{static_cast<int>(run.range(0)), false};
  for (auto _ : run) {
    run.PauseTiming();
    std::vector<int> rows = shuffled;
    run.ResumeTiming();
    vx::SortMembers(state, rows, order);
    benchmark::DoNotOptimize(rows.data());
  }
}
BENCHMARK(BM_SortColumn)->DenseRange(-1, vx::column::kCount - 1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
