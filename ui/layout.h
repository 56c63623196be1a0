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
class QScrollArea;
class QStyle;

namespace ze4::ui {

struct Measure;

inline const char* const kWindowCaption = "Tolvane ZE-4 Telemetry Decoder";
// The form: every frame, the chart and the status area.
inline constexpr int kFormWidthTwips = 19140;
inline constexpr int kFormHeightTwips = 11970;
// The navigation strip under the form: "Frame", the scroll bar and the
// indicator. It stays in view when the form scrolls.
inline constexpr int kNavigationHeightTwips = 360;
inline constexpr int kRowPitchTwips = 240;

// The zooms of the layout's geometry: down to kMinZoom of its size, up to
// three times its size. Below kMinZoom the rows would be too low for text
// of kTextFloorPoints, so a smaller window scrolls the form instead; a window
// wider than the layout's shape gives its spare width to the chart.
inline constexpr double kMinZoom = 0.77;
inline constexpr double kMaxZoom = 3.0;
// No text of the layout is drawn smaller than this (the window's font at
// the layout's own size): below zoom 1 the text keeps it, above it grows with
// the zoom.
inline constexpr double kTextFloorPoints = 8.25;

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
// The number N of the frame FrameN that shows channel group `group` (an
// index into ChannelGroups()).
int GroupFrame(std::size_t group);

// Where the controls of channel row `channel` sit inside its frame when the
// row's top is `top` (all in twips). The unit label and the option button do
// not exist for channels 93..95.
TwipRect OptionRect(int top);
TwipRect NameRect(int channel, int top);
TwipRect ReadoutRect(int channel, int top);
TwipRect UnitRect(int channel, int top);
bool IsWideReadout(int channel);
bool HasRightAlignedUnit(int channel);

// The kinds of text in the window. Each kind has one font: kTextFloorPoints
// up to zoom 1, growing with the zoom above it. Where rounding at some zoom
// leaves a control too little room for its whole text, the kind's font is
// made a little smaller for all of its controls alike, never below the floor.
enum class TextRole {
  Label,      // channel names, units and the status area's labels
  Caption,    // frame captions and subheadings
  Readout,    // Text1
  StatusBox,  // Text3
  Indicator,  // Text2
  HexDump,    // Text4
};
inline constexpr int kTextRoleCount = 6;

// How a control takes a share of the spare width of a window wider than the
// layout's shape: it moves right by `move` of it and widens by `grow` of it.
struct Spare {
  double move = 0;
  double grow = 0;
};

// The main window's client area: the form (object name Form1), with every
// control at its place from the layout tables, in a scroll area, and the
// navigation strip under it. Both are scaled by one zoom: the largest at which
// the whole area fits, between kMinZoom and kMaxZoom. An area too small for
// kMinZoom keeps that zoom and scrolls the form, the strip staying in view.
// Spare width beyond the layout's shape goes to the chart; spare height
// centres the form.
class ClientArea : public QWidget {
 public:
  ClientArea(const TwipScale& scale, QWidget* parent = nullptr);
  ~ClientArea() override;

  QWidget* Form() const { return form_; }
  QWidget* Navigation() const { return strip_; }
  QScrollArea* Scroller() const { return scroller_; }

  // Puts w, a child of the form, of a frame or of the navigation strip, at
  // rect (twips relative to its parent), now and at every zoom.
  void Place(QWidget* w, const TwipRect& rect, Spare spare = {});
  // Gives w the font of role. A line edit must show each of `samples` whole
  // (a digit counting as the widest digit), a label its own text, the hex
  // dump `samples` as wrapped lines without scrolling.
  void SetRole(QWidget* w, TextRole role, QStringList samples = {});
  // Runs after every change of zoom, for what is drawn to size (pictures,
  // chart fonts); also runs once when registered.
  void OnZoom(std::function<void(const TwipScale&)> resize);

  double Zoom() const { return scale_.Zoom(); }
  const TwipScale& Scale() const { return scale_; }
  // Whether the area is too small for the layout at kMinZoom, so that the
  // form scrolls.
  bool Scrolls() const { return scrolls_; }
  // The width the chart has been given beyond the layout's shape, in pixels.
  int SpareWidth() const { return spare_; }
  // The font role has at the current zoom.
  QFont RoleFont(TextRole role) const;
  // The area's size that shows the layout at exactly `zoom`, strip included.
  QSize SizeAt(double zoom) const;
  // The zoom the layout takes in an area of `size`: the largest at which it
  // fits whole, but not below kMinZoom nor above kMaxZoom.
  double ZoomFor(const QSize& size) const;

  QSize sizeHint() const override { return SizeAt(1.0); }
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  struct Placed {
    QWidget* widget;
    TwipRect rect;
    Spare spare;
  };
  struct Fitted {
    QWidget* widget;
    TextRole role;
    QStringList samples;
  };

  QSize FormSizeAt(double zoom) const;
  double FitZoom(const QSize& size) const;  // may be below kMinZoom
  void Relayout(const QSize& size);
  void ApplyZoom(double zoom);
  void PlaceAll();
  void FitFonts();
  bool Fits(const Fitted& f, const QFont& font, const Measure& measure) const;

  TwipScale scale_;  // at the current zoom
  bool laidOut_ = false;
  bool scrolls_ = false;
  int spare_ = 0;       // spare width given to the form's controls
  int stripSpare_ = 0;  // the strip's width beyond the layout's (negative when narrower)
  QScrollArea* scroller_ = nullptr;
  QWidget* form_ = nullptr;
  QWidget* strip_ = nullptr;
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
// largest that fits; 0 when it does not fit even at kMinZoom (the window then
// takes the free area and scrolls its form). `frame` is what the window
// manager adds around the window, `chrome` what the window adds around its
// client area (menu bar, status bar), `client` the client area at zoom 1.
double StartZoom(const QRect& available, const QMargins& frame, const QSize& chrome,
                 const QSize& client);

// Sizes `window` for StartZoom on its screen and centres it on the screen's
// free area, or, when it scrolls, gives it the free area from its top-left.
// Before the window has been shown, the window manager's frame is not known
// and a generous one is assumed; the window is fitted again once it is known.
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
