// The window with a flat archive of 200,000 members: showing it, selecting
// every row, selecting every row of one kind; and with 200,000 members in a
// deep folder tree: showing it, changing the folder shown, typing into the
// filter and sorting by a column; extracting 200,000 small members from the
// window (extract-selected of every row, extract-all) side by side with the
// `vexor extract` process on the same archive. Peak memory of
// showing an archive is the rise of the process's peak (reset before).
// Runs without a display.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QFile>
#include <QEventLoop>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <unistd.h>

#include "app/main_form.hpp"
#include "bench/peak_memory.hpp"
#include "catalogue/large_table.hpp"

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

// 200,000 members five folders deep: 20 top folders of 10 of 10 of 10, 10
// members in each deepest folder, and one flat folder of 100,000 members.
void fillDeep(vx::ArchiveState& state) {
  state.archivePath = "/archives/deep.pak";
  state.label = "PAK";
  state.entries.resize(kMembers);
  for (int i = 0; i < kMembers; ++i) {
    std::string& name = state.entries[static_cast<std::size_t>(i)].Name;
    if (i < kMembers / 2) {
      name = "FLAT\\F" + std::to_string(i) + ".TGA";
    } else {
      const int k = i / 10;
      name = "GAME" + std::to_string(k % 20) + "\\LEVEL" + std::to_string(k / 20 % 10) + "\\AREA" +
             std::to_string(k / 200 % 10) + "\\PART" + std::to_string(k / 2000 % 10) + "\\M" + std::to_string(i) +
             (i % 2 ? ".WAV" : ".BMP");
    }
  }
}

void BM_FillAllDeepTree(benchmark::State& run) {
  vx::app::TMainForm1 form;
  double peakMiB = 0;
  for (auto _ : run) {
    run.PauseTiming();
    form.Cls();
    fillDeep(form.state());
    const bool reset = vx::bench::ResetPeak();
    const long start = vx::bench::StatusKiB("VmRSS");
    run.ResumeTiming();
    form.FillAll();
    benchmark::DoNotOptimize(form.listModel()->rowCount());
    if (reset) peakMiB = std::max(peakMiB, static_cast<double>(vx::bench::StatusKiB("VmHWM") - start) / 1024.0);
  }
  run.counters["peak_MiB"] = peakMiB;
  run.counters["folders"] = form.tree().size();
}
BENCHMARK(BM_FillAllDeepTree)->Unit(benchmark::kMillisecond);

// Alternates between the flat folder of 100,000 members and a deep folder of
// ten, as a click in the tree does.
void BM_FolderChange(benchmark::State& run) {
  vx::app::TMainForm1 form;
  fillDeep(form.state());
  form.FillAll();
  const int flat = form.tree().nodeOfFolder("FLAT\\");
  const int deep = form.tree().nodeOfFolder("GAME3\\LEVEL1\\AREA0\\PART5\\");
  if (flat == vx::FolderTree::kNone || deep == vx::FolderTree::kNone) {
    run.SkipWithError("the folders were not found in the tree");
    return;
  }
  bool toFlat = true;
  for (auto _ : run) {
    form.TreeView1->setCurrentIndex(form.treeModel()->indexOfNode(toFlat ? flat : deep));
    benchmark::DoNotOptimize(form.listModel()->rowCount());
    if (toFlat && form.listModel()->rowCount() != kMembers / 2) run.SkipWithError("the flat folder was not shown");
    toFlat = !toFlat;
  }
}
BENCHMARK(BM_FolderChange)->Unit(benchmark::kMillisecond);

// Shows the window (offscreen) with the deep archive in it.
void showDeep(vx::app::TMainForm1& form) {
  form.show();
  QApplication::processEvents();
  fillDeep(form.state());
  form.FillAll();
  QApplication::processEvents();
}

// The same folder change in a shown window, painting included.
void BM_ShownFolderChange(benchmark::State& run) {
  vx::app::TMainForm1 form;
  showDeep(form);
  const int flat = form.tree().nodeOfFolder("FLAT\\");
  const int deep = form.tree().nodeOfFolder("GAME3\\LEVEL1\\AREA0\\PART5\\");
  if (flat == vx::FolderTree::kNone || deep == vx::FolderTree::kNone) {
    run.SkipWithError("the folders were not found in the tree");
    return;
  }
  bool toFlat = true;
  for (auto _ : run) {
    form.TreeView1->setCurrentIndex(form.treeModel()->indexOfNode(toFlat ? flat : deep));
    QApplication::processEvents();
    toFlat = !toFlat;
  }
}
BENCHMARK(BM_ShownFolderChange)->Unit(benchmark::kMillisecond);

// Typing into the filter of a shown window (offscreen, painting included)
// over the deep archive: each keystroke searches all 200,000 members again,
// marks the folders holding matches and lists the matches. The keystrokes
// of one text are timed in turn, then the field is cleared (untimed).
const char* const kTypedTexts[] = {"m123457.wav", "*.wav", "game7\\level3\\*", "f9999"};

void BM_ShownFilterKeystroke(benchmark::State& run) {
  vx::app::TMainForm1 form;
  showDeep(form);
  const QString typed = QString::fromUtf8(kTypedTexts[run.range(0)]);
  int length = 0;
  for (auto _ : run) {
    if (length == typed.size()) {
      run.PauseTiming();
      form.applyFilter(QString());
      QApplication::processEvents();
      length = 0;
      run.ResumeTiming();
    }
    form.applyFilter(typed.left(++length));
    QApplication::processEvents();
  }
  form.applyFilter(typed);
  run.SetLabel(kTypedTexts[run.range(0)]);
  run.counters["matches"] = form.listModel()->rowCount();
}
BENCHMARK(BM_ShownFilterKeystroke)->DenseRange(0, std::size(kTypedTexts) - 1)->Unit(benchmark::kMillisecond);

// A click on a header of the shown flat folder of 100,000 members: sorting
// by the column (alternately up and down), keeping the selection, painting.
void BM_ShownSortClick(benchmark::State& run) {
  vx::app::TMainForm1 form;
  showDeep(form);
  for (std::size_t i = 0; i < form.state().entries.size(); ++i)
    form.state().entries[i].Size = static_cast<std::int32_t>((i * 2654435761u) % 5000000);
  form.TreeView1->setCurrentIndex(form.treeModel()->indexOfNode(form.tree().nodeOfFolder("FLAT\\")));
  form.ListView1->selectionModel()->select(form.listModel()->index(5, 0),
                                           QItemSelectionModel::Select | QItemSelectionModel::Rows);
  QApplication::processEvents();
  const int column = static_cast<int>(run.range(0));
  bool descending = false;
  for (auto _ : run) {
    form.ListView1->sortByColumn(column, descending ? Qt::DescendingOrder : Qt::AscendingOrder);
    QApplication::processEvents();
    descending = !descending;
  }
  run.counters["rows"] = form.listModel()->rowCount();
}
BENCHMARK(BM_ShownSortClick)->DenseRange(0, vx::column::kCount - 1)->Unit(benchmark::kMillisecond);

// ---- extraction: the window beside the command line ----

namespace fs = std::filesystem;

// A GRP of 200,000 members of 64..191 bytes, made once per run.
const fs::path& smallMembersArchive() {
  static const fs::path path = [] {
    fs::path dir = fs::temp_directory_path() / ("vexor-window-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    fs::path file = dir / "small.grp";
    std::string head = "KenSilverman";
    std::string data;
    head.append(reinterpret_cast<const char*>(&kMembers), 4);
    for (int i = 0; i < kMembers; ++i) {
      char name[12] = {};
      std::snprintf(name, sizeof name, "M%d.DAT", i);
      const std::uint32_t size = 64 + static_cast<std::uint32_t>(i % 128);
      head.append(name, 12);
      head.append(reinterpret_cast<const char*>(&size), 4);
      data.append(size, static_cast<char>('a' + i % 26));
    }
    std::ofstream(file, std::ios::binary) << head << data;
    return file;
  }();
  return path;
}

fs::path freshFolder(const char* name) {
  fs::path folder = smallMembersArchive().parent_path() / name;
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

// A window showing the archive, whose folder dialog answers `folder` and
// whose closing report is not shown.
struct ExtractingWindow {
  vx::app::TMainForm1 form;
  QString folder;
  ExtractingWindow() {
    form.setBoxHook([](vx::app::TMainForm1::Box, const QString&) {});
    form.setFolderChooser([this](const QString&) { return std::optional<QString>(folder); });
    form.Extraction1->ui().showReport = [](vx::app::JobReportDialog&) {};
    form.FileListBox1Click(QString::fromStdString(smallMembersArchive().string()));
  }
  // Runs an extraction command to its end, as the user waits for it.
  void run(void (vx::app::TMainForm1::*command)()) {
    QEventLoop loop;
    bool ended = false;
    QObject::connect(form.Extraction1, &vx::app::ExtractionController::finished, &loop, [&] {
      ended = true;
      loop.quit();
    });
    (form.*command)();
    if (!ended && form.Extraction1->running()) loop.exec();
  }
};

void windowExtraction(benchmark::State& run, void (vx::app::TMainForm1::*command)(), bool selectAll) {
  ExtractingWindow w;
  if (selectAll) w.form.N13Click();
  int written = 0;
  for (auto _ : run) {
    run.PauseTiming();
    w.folder = QString::fromStdString(freshFolder("window").string());
    run.ResumeTiming();
    w.run(command);
    written = w.form.Extraction1->lastReport().written;
  }
  run.counters["written"] = written;
}

void BM_WindowExtractSelected(benchmark::State& run) { windowExtraction(run, &vx::app::TMainForm1::N8Click, true); }
BENCHMARK(BM_WindowExtractSelected)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_WindowExtractAll(benchmark::State& run) { windowExtraction(run, &vx::app::TMainForm1::N11Click, false); }
BENCHMARK(BM_WindowExtractAll)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// `vexor extract` on the same archive: everything (--flat '*' with
// range 1, the tree without).
void BM_CliExtract(benchmark::State& run) {
  const fs::path vexor = fs::path(QCoreApplication::applicationDirPath().toStdString()).parent_path() / "vexor";
  const bool flat = run.range(0) == 1;
  for (auto _ : run) {
    run.PauseTiming();
    fs::path folder = freshFolder("cli");
    run.ResumeTiming();
    std::string command = "'" + vexor.string() + "' extract '" + smallMembersArchive().string() + "' -o '" +
                          folder.string() + "'" + (flat ? " --flat '*'" : "") + " >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) run.SkipWithError("vexor extract failed");
  }
}
BENCHMARK(BM_CliExtract)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  vx::KeepFreedMemory();  // as the program does at its start
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  // A shown window loads the language library and reads its settings at its
  // first showing; with either missing it would wait in a message box.
  const QString buildFolder = QCoreApplication::applicationDirPath() + "/..";
  if (qEnvironmentVariableIsEmpty("VEXOR_PLUGIN_DIR")) qputenv("VEXOR_PLUGIN_DIR", (buildFolder + "/Plugins").toUtf8());
  QFile settings(QCoreApplication::applicationDirPath() + "/vexorextractor.ini");
  if (!settings.exists() && settings.open(QIODevice::WriteOnly)) settings.write("[Main Options]\r\nLanguage=1\r\n");
  settings.close();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  std::filesystem::remove_all(std::filesystem::temp_directory_path() / ("vexor-window-bench-" + std::to_string(::getpid())), ec);
  return 0;
}
