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

// Converts twips to device-independent pixels for one screen and one zoom:
// 15 twips are one pixel at 96 logical dots per inch and zoom 1, 7.5 at 192
// dots per inch or at zoom 2.
class TwipScale {
 public:
  explicit TwipScale(double logicalDpi, double zoom = 1.0);
  // Scale of the primary screen (96 dpi when there is none) at zoom 1.
  static TwipScale OfPrimaryScreen();

  // The same screen at another zoom.
  TwipScale Zoomed(double zoom) const { return TwipScale(dpi_, zoom); }

  int Px(int twips) const;
  double PxF(double twips) const { return twips * dpi_ * zoom_ / 1440.0; }
  QRect Rect(const TwipRect& r) const;
  QRect Rect(int left, int top, int width, int height) const {
    return Rect(TwipRect{left, top, width, height});
  }
  double Dpi() const { return dpi_; }
  double Zoom() const { return zoom_; }

 private:
  double dpi_;
  double zoom_;
};

}  // namespace ze4::ui
