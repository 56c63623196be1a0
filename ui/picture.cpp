#include "picture.h"

#include <QPainter>
#include <QSvgRenderer>

// The resource sits in this static library; registering it here makes sure
// the linker keeps it.
static void InitPictureResource() { Q_INIT_RESOURCE(ze4_decoder); }

namespace ze4::ui {

namespace {

QSvgRenderer& Renderer() {
  static QSvgRenderer* renderer = [] {
    InitPictureResource();
    return new QSvgRenderer(QStringLiteral(":/ze4-decoder.svg"));
  }();
  return *renderer;
}

}  // namespace

QPixmap SpacecraftPicture(QSize size, qreal devicePixelRatio) {
  if (size.isEmpty()) size = QSize(64, 64);
  QPixmap pixmap(size * devicePixelRatio);
  pixmap.setDevicePixelRatio(devicePixelRatio);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  Renderer().render(&painter, QRectF(QPointF(0, 0), QSizeF(size)));
  return pixmap;
}

QIcon SpacecraftIcon() {
  QIcon icon;
  for (int side : {16, 24, 32, 48, 64, 128, 256})
    icon.addPixmap(SpacecraftPicture(QSize(side, side)));
  return icon;
}

}  // namespace ze4::ui
