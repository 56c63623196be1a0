// Prints the window's latency in a live session: the time from a beacon's
// arrival on the socket (the scripted KISS server handing its last byte to
// the loopback connection) to its values written into the window's readouts
// (the hex dump, the last readout the display writes). Median and worst, at a
// modem's pace (a beacon every 100 ms) and under a burst (beacons in steps of
// 100, as fast as the socket takes them; under a burst the display shows the
// latest beacon at each refresh, and the latency is that beacon's).
//
// Usage: ze4_live_ui_bench WORK_FOLDER
// Run with QT_QPA_PLATFORM=offscreen when there is no display.
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "kiss_server.h"
#include "main_window.h"

namespace {

using Clock = std::chrono::steady_clock;
using ze4::testing::BeaconFrames;
using ze4::testing::ConnectionScript;
using ze4::testing::ScriptedKissServer;
using ze4::testing::ServerStep;

struct Shown {
  long long seq;
  Clock::time_point at;
};

// Plays steps of `perStep` beacons with `pauseMs` between them; returns false on failure.
bool Run(const char* name, int steps, int perStep, int pauseMs, const std::string& folder) {
  ConnectionScript script;
  for (int i = 0; i < steps; ++i) {
    script.push_back(
        ServerStep::Send(BeaconFrames(perStep, static_cast<std::uint32_t>(i * perStep))));
    if (pauseMs > 0) script.push_back(ServerStep::Pause(pauseMs));
  }
  ScriptedKissServer server;
  if (!server.Start({script})) return false;

  ze4::ui::MainWindow window;
  window.SetMessagePresenter([](QWidget*, const QString& text) {
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
  });
  window.Ui().WriteTLMFile->setChecked(true);
  window.show();
  std::vector<Shown> shown;
  QObject::connect(window.Ui().Text4, &QPlainTextEdit::textChanged, [&] {
    shown.push_back({window.Ui().Text3[2]->text().toLongLong(), Clock::now()});
  });
  ze4::ui::ModemSettings settings;
  settings.host = "127.0.0.1";
  settings.port = static_cast<quint16>(server.Port());
  settings.folder = QString::fromStdString(folder);
  if (!window.StartLiveSession(settings)) return false;
  const long long total = static_cast<long long>(steps) * perStep;
  QElapsedTimer limit;
  limit.start();
  while (window.Loader().SnapshotCount() < total || shown.empty() ||
         shown.back().seq != total - 1) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    if (limit.elapsed() > 120000) {
      std::printf("  %-34s timed out at %lld of %lld beacons\n", name,
                  window.Loader().SnapshotCount(), total);
      return false;
    }
  }
  window.DisconnectModem();

  const auto sent = server.SendTimes();
  std::vector<double> ms;
  for (const Shown& s : shown) {
    const auto step = static_cast<std::size_t>(s.seq / perStep);
    if (step < sent.size())
      ms.push_back(std::chrono::duration<double, std::milli>(s.at - sent[step]).count());
  }
  std::sort(ms.begin(), ms.end());
  const double seconds = static_cast<double>(limit.elapsed()) / 1000;
  std::printf("  %-34s %lld beacons in %.2f s, %zu displayed: median %.2f ms, worst %.2f ms\n",
              name, total, seconds, ms.size(), ms[ms.size() / 2], ms.back());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s WORK_FOLDER\n", argv[0]);
    return 2;
  }
  QApplication app(argc, argv);
  const std::string folder = std::string(argv[1]) + "/live-ui";
  std::filesystem::create_directories(folder);
  std::printf("window, live session: beacon on the socket -> its values on screen\n");
  bool ok = Run("modem pace (one per 100 ms)", 50, 1, 100, folder);
  ok = Run("burst (100 per step, no pause)", 200, 100, 0, folder) && ok;
  std::filesystem::remove_all(folder);
  return ok ? 0 : 1;
}
