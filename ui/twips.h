// Window geometry is written in twips (1/1440 inch) in the layout tables and
// turned into pixels here, and only here.
#pragma once

#include <QRect>

namespace ze4::ui {

struct TwipRect {
  int left;
  int top;
  int width;
  int height;
};

// Converts twips to device-independent pixels for one screen: 15 twips are
// one pixel at 96 logical dots per inch, 7.5 at 192.
class TwipScale {
 public:
  explicit TwipScale(double logicalDpi);
  // Scale of the primary screen (96 dpi when there is none).
  static TwipScale OfPrimaryScreen();

  int Px(int twips) const;
  QRect Rect(const TwipRect& r) const;
  QRect Rect(int left, int top, int width, int height) const {
    return Rect(TwipRect{left, top, width, height});
  }
  double Dpi() const { return dpi_; }

 private:
  double dpi_;
};

}  // namespace ze4::ui
