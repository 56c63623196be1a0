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

void WindowLoadObserver::SourceCall(std::string_view text) {
  sourceCall_.assign(text);
  sourceCallChanged_ = true;
}

bool WindowLoadObserver::WriteTLMFileChecked() { return c_.WriteTLMFile->isChecked(); }

void WindowLoadObserver::BeaconDecoded(long long k, const SnapshotRecord& rec) {
  summary_.Add(k, rec);
}

void WindowLoadObserver::LetEventsRun(std::uint64_t bytesRead, std::uint64_t fileSize) {
  if (sinceEvents_.elapsed() < kEventInterval) return;
  ShowSourceCall();
  if (hooks_.eventsRun) hooks_.eventsRun(bytesRead, fileSize);
  QCoreApplication::processEvents();
  sinceEvents_.restart();
}

void WindowLoadObserver::LoadEnded(const LoadResult& /*result*/) { ShowSourceCall(); }

void WindowLoadObserver::ShowSourceCall() {
  if (!sourceCallChanged_) return;
  // The callsign characters are 7-bit; control characters are shown as they are.
  c_.Text3[3]->setText(
      QString::fromLatin1(sourceCall_.data(), static_cast<qsizetype>(sourceCall_.size())));
  c_.Text3[3]->setCursorPosition(0);
  sourceCallChanged_ = false;
}

}  // namespace ze4::ui
