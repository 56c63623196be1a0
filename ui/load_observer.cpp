/*
 * Turns the loader's callbacks into window updates. A load clears the chart's summary at its
 * start. Each frame's sender is held in a PendingSourceCall and written to the Source Call box
 * only when events run or the load ends, and never while a beacon is on screen. Events run at most
 * once per kEventInterval milliseconds.
 */
#include "load_observer.h"

#include <QAction>
#include <QCoreApplication>
#include <QLineEdit>

namespace ze4::ui {

WindowLoadObserver::WindowLoadObserver(const Controls& controls, RowSummary& summary, Hooks hooks)
    : c_(controls), summary_(summary), hooks_(std::move(hooks)) {
  sinceEvents_.start();
}

void WindowLoadObserver::LoadStarted(const std::string& /*logPath*/, std::uint64_t /*fileSize*/) {
  summary_.Clear();
  if (hooks_.started) hooks_.started();
}

void WindowLoadObserver::SourceCall(std::string_view text) { sourceCall_.Set(text); }

bool WindowLoadObserver::WriteReport() { return c_.WriteTLMFile->isChecked(); }

void WindowLoadObserver::LetEventsRun(std::uint64_t bytesRead, std::uint64_t fileSize) {
  // Inside the 40 ms interval nothing is shown or processed, so a fast load pays only this check
  // per call.
  if (sinceEvents_.elapsed() < kEventInterval) return;
  ShowSourceCall();
  if (hooks_.eventsRun) hooks_.eventsRun(bytesRead, fileSize);
  QCoreApplication::processEvents();
  // Restarted after processEvents, so the time spent handling events does not count toward the
  // next interval.
  sinceEvents_.restart();
}

void WindowLoadObserver::LoadEnded(const LoadResult& /*result*/) { ShowSourceCall(); }

void WindowLoadObserver::ShowSourceCall() {
  if (hooks_.beaconOnScreen && hooks_.beaconOnScreen()) return;
  sourceCall_.ShowIn(c_);
}

void PendingSourceCall::ShowIn(const Controls& c) {
  if (!changed_) return;
  // The callsign characters are 7-bit; control characters are shown as they are.
  QLineEdit* box = c.Text3[kSourceCallBox];
  box->setText(QString::fromLatin1(text_.data(), static_cast<qsizetype>(text_.size())));
  box->setCursorPosition(0);
  // A later ShowIn with no new Set leaves the box as it is.
  changed_ = false;
}

}  // namespace ze4::ui
