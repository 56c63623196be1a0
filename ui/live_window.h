// The main window's part of a live session: the menu commands, the status
// bar, and the display that follows the beacons as they arrive. The
// MainWindow members that use these live in live_window.cpp.
#pragma once

#include <QAction>
#include <QElapsedTimer>
#include <QStringList>
#include <QTimer>
#include <memory>
#include <string>

#include "controls.h"
#include "live_session.h"
#include "load_observer.h"
#include "loader.h"

namespace ze4::ui {

// What the loader tells the window during a live session. The source call of
// each frame is kept and shown when the display is refreshed, so a burst of
// frames costs no widget updates.
class WindowStreamObserver final : public LoadObserver {
 public:
  explicit WindowStreamObserver(const Controls& controls) : c_(controls) {}
  void SourceCall(std::string_view text) override;
  bool WriteReport() override;
  void Problem(std::string_view message) override;

  void ShowSourceCall() { sourceCall_.ShowIn(c_); }
  void ForgetSourceCall() { sourceCall_.Clear(); }
  QStringList TakeProblems();

 private:
  const Controls& c_;
  PendingSourceCall sourceCall_;
  QStringList problems_;
};

struct LiveParts {
  explicit LiveParts(const Controls& c) : observer(c) {}

  // The display is refreshed at most this often while beacons pour in, the
  // chart of the selected channel less often (milliseconds).
  static constexpr int kRefreshMs = 40;
  static constexpr int kChartMs = 300;

  WindowStreamObserver observer;
  QAction* connect = nullptr;     // File > Connect to Modem...
  QAction* disconnect = nullptr;  // File > Disconnect
  // The session is what the window shows (from its start until a log's load
  // replaces it): the status bar and the title are the session's.
  bool onScreen = false;
  // What the window last said about its work during the session (an
  // export's progress or outcome), shown after the session's status.
  QString note;
  QTimer refresh;
  QTimer chart;
  QElapsedTimer sinceRefresh;
  QElapsedTimer sinceChart;
  long long shownCount = 0;  // snapshots the navigation reached at the last refresh
  bool closing = false;      // the window is closing: no message boxes
  ModemAsker askModem = AskModemDialog;
  QuestionAsker askQuestion = AskYesNoBox;
  ModemSettings lastSettings;
  std::unique_ptr<LiveSession> session;  // last: it goes first, while the rest is still there
};

}  // namespace ze4::ui
