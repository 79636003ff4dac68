// The window with a flat archive of 200,000 members: showing it, selecting
// every row, selecting every row of one kind. Runs without a display.

#include <benchmark/benchmark.h>

#include <QApplication>

#include "app/main_form.hpp"

namespace {

constexpr int kMembers = 200000;

void fill(vx::ArchiveState& state) {
  state.archivePath = "/archives/flat.grp";
  state.label = "GRP";
  state.entries.resize(kMembers);
  for (int i = 0; i < kMembers; ++i) {
    std::string& name = state.entries[static_cast<std::size_t>(i)].Name;
    name = "M";
    name += std::to_string(i);
    name += i % 2 ? ".WAV" : ".BMP";
  }
}

void BM_FillAll(benchmark::State& run) {
  vx::app::TMainForm1 form;
  for (auto _ : run) {
    form.Cls();
    fill(form.state());
    form.FillAll();
    benchmark::DoNotOptimize(form.listModel()->rowCount());
  }
}
BENCHMARK(BM_FillAll)->Unit(benchmark::kMillisecond);

void BM_SelectAllRows(benchmark::State& run) {
  vx::app::TMainForm1 form;
  fill(form.state());
  form.FillAll();
  for (auto _ : run) {
    form.ListView1->clearSelection();
    form.N13Click();
  }
}
BENCHMARK(BM_SelectAllRows)->Unit(benchmark::kMillisecond);

void BM_SelectRowsOfOneKind(benchmark::State& run) {
  vx::app::TMainForm1 form;
  fill(form.state());
  form.FillAll();
  for (auto _ : run) {
    form.ListView1->clearSelection();
    form.ListView1->selectionModel()->select(form.listModel()->index(0, 0),
                                             QItemSelectionModel::Select | QItemSelectionModel::Rows);
    form.N14Click();  // every other row: 100,000 separate ranges
  }
}
BENCHMARK(BM_SelectRowsOfOneKind)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
