/*
 * Brings HUP, INT and TERM to onStop on this object's thread: StopSignals writes to the pipe's
 * write end, a QSocketNotifier watches the read end, and WakeUp empties the pipe before calling
 * onStop.
 */
#include "stop_on_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>

namespace ze4::ui {

StopOnSignals::StopOnSignals(std::function<void()> onStop, QObject* parent)
    : QObject(parent), onStop_(std::move(onStop)) {
  // If the pipe fails, both ends stay -1, no notifier is made and onStop is never called.
  if (::pipe2(wakeUp_, O_CLOEXEC | O_NONBLOCK) != 0) wakeUp_[0] = wakeUp_[1] = -1;
  signals_ = std::make_unique<StopSignals>(std::vector<int>{SIGHUP, SIGINT, SIGTERM}, wakeUp_[1]);
  if (wakeUp_[0] >= 0) {
    notifier_ = std::make_unique<QSocketNotifier>(wakeUp_[0], QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &StopOnSignals::WakeUp);
  }
}

StopOnSignals::~StopOnSignals() {
  notifier_.reset();
  signals_.reset();  // the handlers go before the pipe they write to
  for (const int fd : wakeUp_) {
    if (fd >= 0) ::close(fd);
  }
}

void StopOnSignals::WakeUp() {
  char bytes[64];
  while (::read(wakeUp_[0], bytes, sizeof bytes) > 0) {
  }
  if (onStop_) onStop_();
}

}  // namespace ze4::ui
