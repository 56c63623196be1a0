// The application object of the window: a QApplication that does not let
// memory running out end the program. An allocation that fails inside an
// event handler (the window's own or Qt's: a dialog, a picture, a chart)
// throws std::bad_alloc; Qt would let it end the program and with it every
// beacon on screen. Here the event is dropped instead and the window is told,
// so it can free its memory reserve and say so.
#pragma once

#include <QApplication>
#include <functional>

namespace ze4::ui {

class GuardedApplication : public QApplication {
 public:
  GuardedApplication(int& argc, char** argv) : QApplication(argc, argv) {}

  // Called (from the event loop, after the failed event) each time memory ran
  // out in an event handler.
  void SetOutOfMemoryHandler(std::function<void()> handler) { onOutOfMemory_ = std::move(handler); }

  bool notify(QObject* receiver, QEvent* event) override;

 private:
  std::function<void()> onOutOfMemory_;
  bool reported_ = false;  // a handler call is pending
};

}  // namespace ze4::ui
