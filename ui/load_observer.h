// The window's side of a load: turns the loader's callbacks into what the
// window shows, and lets the window's events run while the loader works.
// Failures are not shown while the load runs (a dialog would hold it up):
// the loader's result carries them, and the window tells them once, after
// the load.
#pragma once

#include <QElapsedTimer>
#include <QString>
#include <functional>
#include <string>

#include "controls.h"
#include "loader.h"
#include "row_summary.h"

namespace ze4::ui {

// The latest source callsign of a load or a live session: kept here per
// frame, written to the Source Call box only when the window next shows it,
// so a frame costs no widget update. Once a beacon is on screen the box shows
// that beacon's sender instead, so the window shows it only while none is.
class PendingSourceCall {
 public:
  void Set(std::string_view text) {
    text_.assign(text);
    changed_ = true;
  }
  // Writes the text into the Source Call box when it changed since last shown.
  void ShowIn(const Controls& c);
  // Forgets a sender not yet shown (that of an earlier session's last frame).
  void Clear() {
    text_.clear();
    changed_ = false;
  }

 private:
  std::string text_;
  bool changed_ = false;
};

class WindowLoadObserver final : public LoadObserver {
 public:
  // Events run at most this often while a load works (milliseconds).
  static constexpr int kEventInterval = 40;

  struct Hooks {
    // The log opened and its snapshots are about to replace the old ones.
    std::function<void()> started;
    // Called each time before the events run, with the bytes read so far of
    // the log's size (to show what depends on the snapshots decoded so far).
    std::function<void(std::uint64_t bytesRead, std::uint64_t fileSize)> eventsRun;
    // True while a snapshot is on screen: the Source Call box is then its
    // sender's, not the last frame's.
    std::function<bool()> beaconOnScreen;
  };

  // The load starts the chart's summary afresh.
  WindowLoadObserver(const Controls& controls, RowSummary& summary, Hooks hooks);

  void LoadStarted(const std::string& logPath, std::uint64_t fileSize) override;
  void SourceCall(std::string_view text) override;
  bool WriteReport() override;
  void LetEventsRun(std::uint64_t bytesRead, std::uint64_t fileSize) override;
  bool StopRequested() override { return stopFlag_ != nullptr && *stopFlag_; }
  void LoadEnded(const LoadResult& result) override;

  // The load ends at once when *flag turns true (the window is closing).
  void SetStopFlag(const bool* flag) { stopFlag_ = flag; }

 private:
  const Controls& c_;
  RowSummary& summary_;
  Hooks hooks_;
  QElapsedTimer sinceEvents_;
  PendingSourceCall sourceCall_;  // shown when events run and at the end
  const bool* stopFlag_ = nullptr;

  void ShowSourceCall();  // the last frame's sender, unless a beacon is on screen
};

}  // namespace ze4::ui
