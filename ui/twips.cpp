#include "twips.h"

#include <QGuiApplication>
#include <QScreen>
#include <cmath>

namespace ze4::ui {

TwipScale::TwipScale(double logicalDpi, double zoom)
    : dpi_(logicalDpi > 0 ? logicalDpi : 96.0), zoom_(zoom > 0 ? zoom : 1.0) {}

TwipScale TwipScale::OfPrimaryScreen() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  return TwipScale(screen != nullptr ? screen->logicalDotsPerInch() : 96.0);
}

int TwipScale::Px(int twips) const { return static_cast<int>(std::lround(PxF(twips))); }

QRect TwipScale::Rect(const TwipRect& r) const {
  // Convert the edges rather than the sizes, so that neighbouring controls
  // keep their shared edges after rounding.
  const int left = Px(r.left);
  const int top = Px(r.top);
  return QRect(left, top, Px(r.left + r.width) - left, Px(r.top + r.height) - top);
}

}  // namespace ze4::ui
