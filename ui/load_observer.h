// The window's side of a load: turns the loader's callbacks into what the
// window shows, and lets the window's events run while the loader works.
#pragma once

#include <QElapsedTimer>
#include <QString>
#include <functional>
#include <string>

#include "controls.h"
#include "decoder/loader.h"

namespace ze4::ui {

class WindowLoadObserver final : public LoadObserver {
 public:
  // Events run at most this often while a load works (milliseconds).
  static constexpr int kEventInterval = 40;

  // onEventsRun is called each time before the events run (to update what
  // depends on the snapshots decoded so far); onProblem shows one failure.
  WindowLoadObserver(const Controls& controls, std::function<void()> onEventsRun,
                     std::function<void(const QString&)> onProblem);

  void SourceCall(std::string_view text) override;
  bool WriteTLMFileChecked() override;
  void LetEventsRun(std::uint64_t bytesRead, std::uint64_t fileSize) override;
  bool StopRequested() override { return stopFlag_ != nullptr && *stopFlag_; }
  void Problem(std::string_view message) override;

  // The load ends at once when *flag turns true (the window is closing).
  void SetStopFlag(const bool* flag) { stopFlag_ = flag; }
  void LoadEnded(const LoadResult& result) override;

 private:
  void ShowSourceCall();

  const Controls& c_;
  std::function<void()> onEventsRun_;
  std::function<void(const QString&)> onProblem_;
  QElapsedTimer sinceEvents_;
  // The latest source callsign: kept here per frame, written to the box only
  // when events run and at the end, so a frame costs no widget update.
  std::string sourceCall_;
  bool sourceCallChanged_ = false;
  const bool* stopFlag_ = nullptr;
};

}  // namespace ze4::ui
