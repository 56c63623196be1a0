// Prints the window's figures on generated logs, headless:
//   - a load of 100,000 beacons from File > Open to the chart drawn, with the
//     report, against ze4-tlm decoding the same log with its report;
//   - switching channels over 1,000,000 snapshots, click to chart drawn;
//     beside it, adding a channel (Ctrl+click) and switching to stacked
//     plots and to X-Y, each to the chart drawn;
//   - the window's memory growth per kept beacon, and ShowSnapshot of single
//     snapshots of that large load;
//   - Edit > Find Beacon over that large load: Find Next testing every
//     beacon, and Mark All to the chart drawn with its marks;
//   - saving the chart of that large load as a PNG;
//   - Export CSV of 200,000 beacons, and the window's longest pause meanwhile.
//
// Usage: ze4_ui_bench ZE4_TLM_PATH WORK_FOLDER [BEACONS] [PLOT_SNAPSHOTS] [EXPORT_SNAPSHOTS]
// Run with QT_QPA_PLATFORM=offscreen when there is no display.
#include <fcntl.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QRadioButton>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "channel_chart.h"
#include "conversions.h"
#include "genlog.h"
#include "main_window.h"
#include "tlm_report.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

double Best(std::vector<double> v) { return *std::min_element(v.begin(), v.end()); }
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Resident memory of this process. What it has freed (the stores of the
// loads run without the window) is handed back first, so that the figure is
// what the window holds.
long ResidentKb() {
  malloc_trim(0);
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

bool WriteLog(const std::string& path, std::uint64_t beacons) {
  ze4::gen::LogOptions options;
  options.beacons = beacons;
  const ze4::gen::GeneratedLog log = ze4::gen::GenerateLog(options);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(log.bytes.data()),
            static_cast<std::streamsize>(log.bytes.size()));
  return static_cast<bool>(out);
}

// Wall time of one run of argv as a child process (its output discarded).
// posix_spawn rather than fork: a fork would leave this process's pages
// copy-on-write, and the window's next load would pay for that.
double RunCommand(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  const auto start = Clock::now();
  pid_t pid = 0;
  int status = 0;
  if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0 ||
      waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::printf("  (%s failed)\n", argv[0].c_str());
  }
  const double seconds = Seconds(start);
  posix_spawn_file_actions_destroy(&actions);
  return seconds;
}

bool SameFile(const std::string& a, const std::string& b) {
  std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
  const std::string sa((std::istreambuf_iterator<char>(fa)), {}),
      sb((std::istreambuf_iterator<char>(fb)), {});
  return !sa.empty() && sa == sb;
}

// A click on the mark of `channel` until the chart shows it on screen: the
// click's handler, the chart's queued scene update, and the paint.
// With Ctrl held, the click adds the channel to those charted.
double ClickToChartDrawn(ze4::ui::MainWindow& window, int channel,
                         Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  QRadioButton* mark = window.Ui().Option2[static_cast<std::size_t>(channel)];
  QWidget* viewport = window.Ui().MSChart1->viewport();
  QCoreApplication::processEvents();
  const auto start = Clock::now();
  QTest::mouseClick(mark, Qt::LeftButton, modifiers);
  QCoreApplication::processEvents();
  viewport->repaint();
  return Seconds(start);
}

// A View menu command (Stacked, X-Y) until the chart shows its effect.
double TriggerToChartDrawn(ze4::ui::MainWindow& window, QAction* action) {
  QWidget* viewport = window.Ui().MSChart1->viewport();
  QCoreApplication::processEvents();
  const auto start = Clock::now();
  action->trigger();
  QCoreApplication::processEvents();
  viewport->repaint();
  return Seconds(start);
}

// Export CSV until the window says it ended; pause: the longest time the
// window's event loop went without running meanwhile.
double TimeExport(ze4::ui::MainWindow& window, double& pause) {
  QEventLoop loop;
  QObject::connect(&window, &ze4::ui::MainWindow::ExportFinished, &loop, &QEventLoop::quit);
  QTimer ticker;
  auto last = Clock::now();
  pause = 0;
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    pause = std::max(pause, Seconds(last));
    last = Clock::now();
  });
  const auto start = Clock::now();
  ticker.start(5);
  last = Clock::now();
  window.Ui().MenuFileExportCsv->trigger();
  loop.exec();
  return Seconds(start);
}

// File > Open of log through to the chart painted.
double LoadAndDraw(ze4::ui::MainWindow& window, const QString& log) {
  const auto start = Clock::now();
  window.OpenPath(log);
  QCoreApplication::processEvents();
  (void)window.Ui().MSChart1->grab();  // paints the chart now
  return Seconds(start);
}

// The loader and the report alone, in this process, for comparison.
double CoreLoad(const std::string& log, const std::string& reportPath) {
  struct Quiet : ze4::LoadObserver {
    bool WriteReport() override { return true; }
  } observer;
  const auto start = Clock::now();
  ze4::BeaconLoader loader;
  ze4::TlmReport report(ze4::LocaleDecimalSeparator());
  report.SetOutputPath(reportPath);
  loader.LoadBeaconLog(log, observer, {&report, {}});
  return Seconds(start);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: %s ZE4_TLM_PATH WORK_FOLDER [BEACONS] [PLOT_SNAPSHOTS] "
                 "[EXPORT_SNAPSHOTS]\n",
                 argv[0]);
    return 2;
  }
  const std::string tool = argv[1];
  const std::string work = argv[2];
  const std::uint64_t beacons = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 100000;
  const std::uint64_t plotSnapshots = argc > 4 ? std::strtoull(argv[4], nullptr, 10) : 1000000;
  const std::uint64_t exportSnapshots = argc > 5 ? std::strtoull(argv[5], nullptr, 10) : 200000;
  constexpr int kRuns = 5;

  QApplication app(argc, argv);
  ze4::ui::MainWindow window;
  window.SetMessagePresenter(
      [](QWidget*, const QString& text) { std::printf("  message: %s\n", qPrintable(text)); });
  window.show();
  QCoreApplication::processEvents();

  // Load to chart, against the command-line tool, same log, same run.
  const std::string log = work + "/ui_bench.kss";
  if (!WriteLog(log, beacons)) {
    std::fprintf(stderr, "cannot write %s\n", log.c_str());
    return 1;
  }
  const long rssBefore = ResidentKb();
  std::vector<double> windowTimes, toolTimes, coreTimes;
  // Each report is hundreds of megabytes: every run starts with the page
  // cache written back, so no run pays for the one before it, and with its
  // report removed, so that every run writes a new file (replacing a large
  // file makes the file system write it out at once, a cost that varies).
  const auto freshStart = [](const std::string& report) {
    std::remove(report.c_str());
    ::sync();
  };
  for (int i = 0; i < kRuns; ++i) {
    freshStart(work + "/ui_bench_tool.tlm");
    toolTimes.push_back(RunCommand({tool, "-o", work + "/ui_bench_tool.tlm", log}));
    freshStart(work + "/ui_bench.tlm");
    windowTimes.push_back(LoadAndDraw(window, QString::fromStdString(log)));
    freshStart(work + "/ui_bench_core.tlm");
    coreTimes.push_back(CoreLoad(log, work + "/ui_bench_core.tlm"));
  }
  const long rssAfter = ResidentKb();
  const long long count = window.Loader().SnapshotCount();
  std::printf("load %llu beacons, report on, File > Open to chart drawn (best of %d):\n",
              static_cast<unsigned long long>(count), kRuns);
  std::printf("  window   %8.1f ms (first run, store growing from empty: %.1f ms)\n",
              Best(windowTimes) * 1e3, windowTimes.front() * 1e3);
  std::printf("  ze4-tlm  %8.1f ms (decode with report, as a process)\n", Best(toolTimes) * 1e3);
  std::printf("  loader   %8.1f ms (the same load in this process, no window, fresh store)\n",
              Best(coreTimes) * 1e3);
  std::printf("  ratio    %8.2f   (target under 1.5)\n", Best(windowTimes) / Best(toolTimes));
  std::printf("  reports identical: %s\n",
              SameFile(work + "/ui_bench.tlm", work + "/ui_bench_tool.tlm") ? "yes" : "NO");
  std::printf(
      "memory growth per snapshot after %lld snapshots: %.0f bytes (payload kept %d bytes; target "
      "at most 256)\n",
      count, (rssAfter - rssBefore) * 1024.0 / static_cast<double>(std::max(1LL, count)),
      ze4::kPayloadBytes);

  // Picking a channel over a large load: a click on its mark until the chart
  // is drawn on screen.
  const std::string big = work + "/ui_bench_big.kss";
  if (!WriteLog(big, plotSnapshots)) return 1;
  window.Ui().WriteTLMFile->setChecked(false);
  const auto bigStart = Clock::now();
  window.OpenPath(QString::fromStdString(big));
  const double bigLoad = Seconds(bigStart);
  const long rssBig = ResidentKb();
  const long long bigCount = window.Loader().SnapshotCount();
  // Each channel first picked (its records read once), then picked again.
  std::vector<double> switchTimes, againTimes;
  const int channels[] = {61, 83, 92, 5, 47, 60, 9, 0, 16, 28};
  for (int ch : channels) switchTimes.push_back(ClickToChartDrawn(window, ch));
  for (int ch : channels) againTimes.push_back(ClickToChartDrawn(window, ch));
  std::printf(
      "channel switch over %lld snapshots, click to chart drawn: median %.1f ms, worst %.1f ms "
      "(target under 150); picked again: median %.1f ms\n",
      bigCount, Median(switchTimes) * 1e3,
      *std::max_element(switchTimes.begin(), switchTimes.end()) * 1e3, Median(againTimes) * 1e3);
  // Channels side by side, beside the switch: three channels added to one
  // (each charted for the first time, its records read once as a first
  // switch reads them), then stacked plots and X-Y switched on, each from
  // the click to the chart drawn.
  std::vector<double> addTimes, stackTimes, xyTimes;
  const int added[][3] = {{10, 11, 12}, {13, 14, 15}, {17, 18, 19}};
  for (const auto& three : added) {
    ClickToChartDrawn(window, 61);  // one channel alone again
    for (int ch : three) addTimes.push_back(ClickToChartDrawn(window, ch, Qt::ControlModifier));
    stackTimes.push_back(TriggerToChartDrawn(window, window.Ui().MenuViewStacked));
    xyTimes.push_back(TriggerToChartDrawn(window, window.Ui().MenuViewXY));
    TriggerToChartDrawn(window, window.Ui().MenuViewXY);  // back to one plot
  }
  std::printf(
      "channels side by side over %lld snapshots, to chart drawn (target: no slower than a "
      "switch): add a channel (Ctrl+click) median %.1f ms, worst %.1f ms; stacked median %.1f "
      "ms; X-Y median %.1f ms\n",
      bigCount, Median(addTimes) * 1e3, *std::max_element(addTimes.begin(), addTimes.end()) * 1e3,
      Median(stackTimes) * 1e3, Median(xyTimes) * 1e3);
  ClickToChartDrawn(window, 0);
  std::printf(
      "  (that load, report off: %.0f ms; memory growth per kept beacon: %.0f bytes, target at "
      "most 256)\n",
      bigLoad * 1e3, (rssBig - rssBefore) * 1024.0 / static_cast<double>(std::max(1LL, bigCount)));
  std::vector<double> showTimes;
  for (long long k = 1; k <= bigCount; k += std::max(1LL, bigCount / 50)) {
    const auto start = Clock::now();
    window.ShowSnapshot(k);
    showTimes.push_back(Seconds(start));
  }
  if (!showTimes.empty()) {
    std::printf("ShowSnapshot among %lld snapshots: median %.3f ms, best %.3f ms\n", bigCount,
                Median(showTimes) * 1e3, Best(showTimes) * 1e3);
  }
  // Edit > Find Beacon over the big load: Find Next that finds nothing (every
  // beacon tested), and Mark All of about every other beacon to the chart
  // drawn with its marks.
  {
    const QString none =
        QStringLiteral("\"Battery Batt A/Voltage\" < -1000 and \"Battery Batt A/Current\" < 0");
    const QString half = QStringLiteral("\"-Y Axis/Solar Panel Volts\" > 3.5");
    std::vector<double> nextTimes, markTimes;
    long long marked = 0;
    for (int i = 0; i < kRuns; ++i) {
      window.Ui().HScroll1->setValue(1);
      auto start = Clock::now();
      const ze4::ui::FindResult nothing = window.Find(none, ze4::ui::FindStep::Next);
      nextTimes.push_back(Seconds(start));
      if (!nothing.problem) std::printf("  (Find Next found %s)\n", qPrintable(nothing.text));
      start = Clock::now();
      window.Find(half, ze4::ui::FindStep::MarkAll);
      (void)window.Ui().MSChart1->grab();  // paints the chart and its marks now
      markTimes.push_back(Seconds(start));
      marked = static_cast<long long>(window.Ui().MSChart1->FoundRows().size());
      window.ClearFoundMarks();
    }
    std::printf(
        "Find Next over %lld snapshots, none matching (2 channels): best %.1f ms; Mark All of "
        "%lld to the chart drawn: best %.1f ms (target well under 1000)\n",
        bigCount, Best(nextTimes) * 1e3, marked, Best(markTimes) * 1e3);
  }
  // Saving the chart as a picture over the whole big load, the chart zoomed
  // out: every column of the 1600x1000 picture holds many beacons.
  {
    ze4::ui::ChannelChart* chart = window.Ui().MSChart1;
    chart->ShowRows(1, bigCount);
    const QString png = QString::fromStdString(work + "/ui_bench_chart.png");
    std::vector<double> saveTimes;
    for (int i = 0; i < 3; ++i) {
      const auto start = Clock::now();
      if (!chart->SavePng(png)) {
        std::printf("  (saving %s failed)\n", qPrintable(png));
        break;
      }
      saveTimes.push_back(Seconds(start));
    }
    if (!saveTimes.empty()) {
      std::printf("Save chart as PNG over %lld snapshots (%dx%d): best %.0f ms\n", bigCount,
                  chart->PictureSize().width(), chart->PictureSize().height(),
                  Best(saveTimes) * 1e3);
    }
    QFile::remove(png);
  }
  // A channel switch with limits in force that the channels leave tens of
  // thousands of times: the chart draws each run beyond as a band.
  {
    const std::string limitsFile = work + "/ui_bench.limits";
    std::ofstream(limitsFile) << "0 - 4.5 - 4.9\n13 3 6 2.9 7\n";
    QString error;
    if (!window.SetLimitsFile(QString::fromStdString(limitsFile), &error)) {
      std::printf("  (limits not taken: %s)\n", qPrintable(error));
    } else {
      window.Ui().MSChart1->ShowRows(1, bigCount);
      std::vector<double> limitTimes;
      std::size_t runs = 0;
      for (int i = 0; i < kRuns; ++i) {
        for (const int ch : {13, 0}) {
          limitTimes.push_back(ClickToChartDrawn(window, ch));
          runs = std::max(runs, window.Ui().MSChart1->LimitMarksSet().runs.size());
        }
      }
      std::printf(
          "channel switch over %lld snapshots with limits in force (up to %zu runs beyond on the "
          "channel): median %.1f ms\n",
          bigCount, runs, Median(limitTimes) * 1e3);
      window.SetLimitsFile(QString(), &error);
    }
    std::remove(limitsFile.c_str());
  }
  std::remove(big.c_str());

  // Export CSV of a mid-sized load, with the window's longest pause meanwhile.
  const std::string mid = work + "/ui_bench_export.kss";
  if (!WriteLog(mid, exportSnapshots)) return 1;
  window.OpenPath(QString::fromStdString(mid));
  const QString csv = QString::fromStdString(work + "/ui_bench_export.csv");
  window.SetSaveFileAsker(
      [&csv](QWidget*, const QString&, const QString&, const QString&) { return csv; });
  std::vector<double> exportTimes, pauses;
  for (int i = 0; i < 3; ++i) {
    ::sync();
    double pause = 0;
    exportTimes.push_back(TimeExport(window, pause));
    pauses.push_back(pause);
  }
  std::printf(
      "Export CSV of %lld beacons: best %.0f ms (%.1f MB); longest pause of the window meanwhile: "
      "%.0f ms\n",
      window.Loader().SnapshotCount(), Best(exportTimes) * 1e3,
      static_cast<double>(QFileInfo(csv).size()) / 1e6,
      *std::max_element(pauses.begin(), pauses.end()) * 1e3);
  std::printf("  %s\n", qPrintable(window.StatusText()));
  QFile::remove(csv);
  std::remove(mid.c_str());
  return 0;
}
