#include "load_observer.h"

#include <QAction>
#include <QCoreApplication>
#include <QLineEdit>
#include <QProgressBar>

namespace ze4::ui {

WindowLoadObserver::WindowLoadObserver(const Controls& controls, std::function<void()> onEventsRun,
                                       std::function<void(const QString&)> onProblem)
    : c_(controls), onEventsRun_(std::move(onEventsRun)), onProblem_(std::move(onProblem)) {
  sinceEvents_.start();
}

void WindowLoadObserver::SourceCall(std::string_view text) {
  sourceCall_.assign(text);
  sourceCallChanged_ = true;
}

bool WindowLoadObserver::WriteTLMFileChecked() { return c_.WriteTLMFile->isChecked(); }

void WindowLoadObserver::LetEventsRun(std::uint64_t bytesRead, std::uint64_t fileSize) {
  if (sinceEvents_.elapsed() < kEventInterval) return;
  if (fileSize > 0) {
    const auto permille =
        static_cast<int>(std::min<std::uint64_t>(bytesRead, fileSize) * 1000 / fileSize);
    c_.LoadProgress->setValue(permille);
  }
  ShowSourceCall();
  if (onEventsRun_) onEventsRun_();
  QCoreApplication::processEvents();
  sinceEvents_.restart();
}

void WindowLoadObserver::Problem(std::string_view message) {
  if (onProblem_)
    onProblem_(QString::fromLocal8Bit(message.data(), static_cast<qsizetype>(message.size())));
}

void WindowLoadObserver::LoadEnded(const LoadResult& /*result*/) {
  ShowSourceCall();
  c_.LoadProgress->setValue(c_.LoadProgress->maximum());
}

void WindowLoadObserver::ShowSourceCall() {
  if (!sourceCallChanged_) return;
  // The callsign characters are 7-bit; control characters are shown as they are.
  c_.Text3[3]->setText(
      QString::fromLatin1(sourceCall_.data(), static_cast<qsizetype>(sourceCall_.size())));
  c_.Text3[3]->setCursorPosition(0);
  sourceCallChanged_ = false;
}

}  // namespace ze4::ui
