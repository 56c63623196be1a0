// The window's answer to HUP (a closed terminal or session), INT and TERM:
// the signal asks for a stop (stop_request.h), which ends any write waiting on
// a stalled reader, and `onStop` runs on the window's thread as soon as the
// event loop gets there, even in the middle of a load. The program closes
// its window there, as the close button does, and ends by the signal after
// the event loop (StopSignals::EndBy).
#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <functional>
#include <memory>

#include "stop_request.h"

namespace ze4::ui {

class StopOnSignals : public QObject {
  Q_OBJECT

 public:
  explicit StopOnSignals(std::function<void()> onStop, QObject* parent = nullptr);
  ~StopOnSignals() override;

 private:
  void WakeUp();

  int wakeUp_[2] = {-1, -1};  // the handler writes a byte to [1]
  std::function<void()> onStop_;
  std::unique_ptr<StopSignals> signals_;
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace ze4::ui
