// The main window's layout as data: frames, channel rows and the status area,
// all in twips, and the one loop that turns them into widgets.
#pragma once

#include <QColor>
#include <QFont>
#include <span>

#include "controls.h"
#include "twips.h"

class QMainWindow;
class QWidget;

namespace ze4::ui {

inline const char* const kWindowCaption = "Tolvane ZE-4 Telemetry Decoder";
inline constexpr int kClientWidthTwips = 16320;
inline constexpr int kClientHeightTwips = 12510;
inline constexpr int kRowPitchTwips = 240;

// Colours of the window.
inline const QColor kWindowGrey{0xE0, 0xE0, 0xE0};
inline const QColor kCaptionGrey{0x80, 0x80, 0x80};
inline const QColor kSourceCallBlue{0x00, 0x00, 0xC0};
inline const QColor kReadoutWhite{0xFF, 0xFF, 0xFF};
inline const QColor kPickedYellow{0xFF, 0xFF, 0xC0};

struct FrameSpec {
  int number;  // FrameN
  const char* caption;
  TwipRect rect;
};

// Consecutive channels in one frame, one row per channel.
struct RowBlock {
  int frame;
  int first;
  int last;
  int firstTop;  // top of the first row inside the frame
};

struct SubheadingSpec {
  int frame;
  const char* text;
  int left;
  int top;
};

std::span<const FrameSpec> FrameTable();
std::span<const RowBlock> RowTable();
std::span<const SubheadingSpec> SubheadingTable();

// Where the controls of channel row `channel` sit inside its frame when the
// row's top is `top` (all in twips). The unit label and the option button do
// not exist for channels 93..95.
TwipRect OptionRect(int top);
TwipRect NameRect(int channel, int top);
TwipRect ReadoutRect(int channel, int top);
TwipRect UnitRect(int channel, int top);
bool IsWideReadout(int channel);
bool HasRightAlignedUnit(int channel);

// Creates every control of the main window inside `window` (menu bar,
// central area of the fixed client size) and records them in `c`.
void BuildMainWindow(QMainWindow& window, const TwipScale& scale, Controls& c);

// The window's sans-serif font (8.25 points unless told): the first of the
// usual Windows faces or their metric twins found on the system.
QFont WindowFont(bool bold = false, double points = 8.25);

// Sets the background of a read-only text box.
void SetBoxBackground(QWidget* box, const QColor& colour);

}  // namespace ze4::ui
