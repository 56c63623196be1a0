#include "navigation.h"

#include <QLineEdit>
#include <QScrollBar>
#include <algorithm>
#include <limits>

#include "display.h"
#include "main_window.h"

namespace ze4::ui {

std::optional<int> NavigationTarget(int key, int position, int minimum, int maximum) {
  long long target = position;
  switch (key) {
    case Qt::Key_Left: target -= 1; break;
    case Qt::Key_Right: target += 1; break;
    case Qt::Key_PageUp: target -= 10; break;
    case Qt::Key_PageDown: target += 10; break;
    case Qt::Key_Home: target = minimum; break;
    case Qt::Key_End: target = maximum; break;
    default: return std::nullopt;
  }
  return static_cast<int>(std::clamp<long long>(target, minimum, std::max(minimum, maximum)));
}

// Runs for every completed change of the scroll position: arrow and page
// clicks, a released thumb, keys, and the range change at the end of a load.
void MainWindow::OnScroll(int position) {
  c_.Text2->setText(IndicatorText(position, loader_.SnapshotCount()));
  c_.Text2->setCursorPosition(0);
  ShowSnapshot(position);
}

bool MainWindow::Navigate(int key) {
  QScrollBar* scroll = c_.HScroll1;
  if (!scroll->isEnabled() || loader_.SnapshotCount() < 1) return false;
  const std::optional<int> target =
      NavigationTarget(key, scroll->value(), scroll->minimum(), scroll->maximum());
  if (!target) return false;
  scroll->setValue(*target);
  return true;
}

// While a load runs, the scroll bar reaches every snapshot decoded so far. Its
// range only grows here and never drops below the current position, so a
// load does not move the position; the end of the load sets the final range.
void MainWindow::GrowNavigationDuringLoad() {
  const long long count = loader_.SnapshotCount();
  if (count < 1) return;
  QScrollBar* scroll = c_.HScroll1;
  const long long top = std::min<long long>(std::max<long long>(count, scroll->value()),
                                            std::numeric_limits<int>::max());
  if (scroll->maximum() != top) scroll->setMaximum(static_cast<int>(top));
  scroll->setEnabled(true);
}

}  // namespace ze4::ui
