// The picture of the spacecraft (data/ze4-decoder.svg, built into the
// program as a resource), for the main window, the Info dialog and the icon.
#pragma once

#include <QIcon>
#include <QPixmap>
#include <QSize>

namespace ze4::ui {

// The picture stretched to `size` (logical pixels) for a screen of the given
// device pixel ratio.
QPixmap SpacecraftPicture(QSize size, qreal devicePixelRatio = 1.0);

// The window icon, in the usual icon sizes.
QIcon SpacecraftIcon();

}  // namespace ze4::ui
