// The main window's layout as data: frames, channel rows and the status area,
// all in twips, and the client area that turns them into widgets and scales
// them, fonts included, with the window.
#pragma once

#include <QColor>
#include <QFont>
#include <QMargins>
#include <QRect>
#include <QStringList>
#include <QWidget>
#include <array>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "controls.h"
#include "twips.h"

class QMainWindow;
class QStyle;

namespace ze4::ui {

struct Measure;

inline const char* const kWindowCaption = "Tolvane ZE-4 Telemetry Decoder";
inline constexpr int kClientWidthTwips = 16320;
inline constexpr int kClientHeightTwips = 12510;
inline constexpr int kRowPitchTwips = 240;

// The zooms of the layout: down to 0.6 of its size on small screens, up to
// three times its size on large ones. Beyond, the window shows the layout at
// the nearest of these with grey margins.
inline constexpr double kMinZoom = 0.6;
inline constexpr double kMaxZoom = 3.0;

// Colours of the window.
inline const QColor kWindowGrey{0xE0, 0xE0, 0xE0};
inline const QColor kCaptionGrey{0x80, 0x80, 0x80};
inline const QColor kSourceCallBlue{0x00, 0x00, 0xC0};
inline const QColor kReadoutWhite{0xFF, 0xFF, 0xFF};
inline const QColor kPickedYellow{0xFF, 0xFF, 0xC0};

struct FrameSpec {
  int number;  // FrameN
  TwipRect rect;
  const char* caption;  // null: the caption of the channel groups shown in it
};

std::span<const FrameSpec> FrameTable();
// The caption of FrameN as the window opens.
QString FrameCaption(int number);

// Where the controls of channel row `channel` sit inside its frame when the
// row's top is `top` (all in twips). The unit label and the option button do
// not exist for channels 93..95.
TwipRect OptionRect(int top);
TwipRect NameRect(int channel, int top);
TwipRect ReadoutRect(int channel, int top);
TwipRect UnitRect(int channel, int top);
bool IsWideReadout(int channel);
bool HasRightAlignedUnit(int channel);

// The kinds of text in the window. Each kind has one font, which grows and
// shrinks with the zoom and, where a control of that kind could not show its
// whole text, is made smaller for all of them alike.
enum class TextRole {
  Label,      // channel names, units and the status area's labels
  Caption,    // frame captions and subheadings
  Readout,    // Text1
  StatusBox,  // Text3
  Indicator,  // Text2
  HexDump,    // Text4
};
inline constexpr int kTextRoleCount = 6;

// The main window's client area. It holds the form (object name Form1) with
// every control at its place from the layout tables, scaled by one zoom:
// the largest that fits the area, between kMinZoom and kMaxZoom. The form is
// centred; when the area's shape differs from the layout's, the margins are
// the window's grey.
class ClientArea : public QWidget {
 public:
  ClientArea(const TwipScale& scale, QWidget* parent = nullptr);
  ~ClientArea() override;

  QWidget* Form() const { return form_; }

  // Puts w, a child of the form or of a frame, at rect (twips relative to its
  // parent), now and at every zoom.
  void Place(QWidget* w, const TwipRect& rect);
  // Gives w the font of role. A line edit must show each of `samples` whole
  // (a digit counting as the widest digit), a label its own text, the hex
  // dump `samples` as wrapped lines without scrolling.
  void SetRole(QWidget* w, TextRole role, QStringList samples = {});
  // Runs after every change of zoom, for what is drawn to size (pictures,
  // chart fonts); also runs once when registered.
  void OnZoom(std::function<void(const TwipScale&)> resize);

  double Zoom() const { return scale_.Zoom(); }
  const TwipScale& Scale() const { return scale_; }
  // The font role has at the current zoom.
  QFont RoleFont(TextRole role) const;
  // The area's size that shows the layout at exactly `zoom`.
  QSize SizeAt(double zoom) const;
  // The zoom the layout takes in an area of `size`.
  double ZoomFor(const QSize& size) const;

  QSize sizeHint() const override { return SizeAt(1.0); }
  QSize minimumSizeHint() const override { return SizeAt(kMinZoom); }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  struct Placed {
    QWidget* widget;
    TwipRect rect;
  };
  struct Fitted {
    QWidget* widget;
    TextRole role;
    QStringList samples;
  };

  void ApplyZoom(double zoom);
  void FitFonts();
  bool Fits(const Fitted& f, const QFont& font, const Measure& measure) const;

  TwipScale scale_;  // at the current zoom
  bool laidOut_ = false;
  QWidget* form_ = nullptr;
  QWidget* line_ = nullptr;
  std::vector<Placed> placed_;
  std::vector<Fitted> fitted_;
  std::array<QFont, kTextRoleCount> baseFonts_;
  std::array<QFont, kTextRoleCount> fonts_;
  std::vector<std::function<void(const TwipScale&)>> onZoom_;
  std::unique_ptr<QStyle> markStyle_;  // option buttons' indicators sized with the zoom
};

// Creates every control of the main window inside `window` (menu bar and the
// client area as central widget) and records them in `c`.
void BuildMainWindow(QMainWindow& window, const TwipScale& scale, Controls& c);

// The zoom at which a window opens on a screen whose free area is
// `available`: 1 when the whole window fits there, frame included, else the
// largest that fits, but not below kMinZoom. `frame` is what the window
// manager adds around the window, `chrome` what the window adds around its
// client area (menu bar, status bar), `client` the client area at zoom 1.
double StartZoom(const QRect& available, const QMargins& frame, const QSize& chrome,
                 const QSize& client);

// Sizes `window` for StartZoom on its screen and centres it on the screen's
// free area. Before the window has been shown, the window manager's frame is
// not known and a generous one is assumed; call again once it is known.
void FitToScreen(QMainWindow& window);

// The window's sans-serif font (8.25 points unless told): the first of the
// usual Windows faces or their metric twins found on the system.
QFont WindowFont(bool bold = false, double points = 8.25);

// Sets the background of a read-only text box.
void SetBoxBackground(QWidget* box, const QColor& colour);

// The part of a line edit that shows its text: inside its frame and the
// margins the line edit keeps (2 pixels left and right, 1 above and below).
QRect LineEditTextRect(const QWidget* lineEdit);

}  // namespace ze4::ui
