/*
 * Drops any event whose delivery throws std::bad_alloc and queues the out-of-memory handler to run
 * later from the event loop.
 */
#include "guarded_application.h"

#include <QTimer>
#include <new>

namespace ze4::ui {

bool GuardedApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (const std::bad_alloc&) {
    if (onOutOfMemory_ && !reported_) {
      // Set before queuing, so repeated failures before the handler runs queue it only once.
      reported_ = true;
      try {
        QTimer::singleShot(0, this, [this] {
          reported_ = false;
          onOutOfMemory_();
        });
      } catch (const std::bad_alloc&) {
        reported_ = false;  // not even that: the next failure tries again
      }
    }
    return false;
  }
}

}  // namespace ze4::ui
