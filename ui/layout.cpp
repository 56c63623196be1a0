#include "layout.h"

#include <QAbstractAxis>
#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QButtonGroup>
#include <QChart>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QProxyStyle>
#include <QRadioButton>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyleOptionFrame>
#include <QTextLayout>
#include <QTimer>
#include <algorithm>
#include <cmath>

#include "catalogue.h"
#include "channel_chart.h"
#include "display.h"
#include "picture.h"

namespace ze4::ui {

// A font's measures, with its widest digit found once.
struct Measure {
  Measure(const QFont& font, const QWidget* device) : fm(font, device) {
    for (char d = '1'; d <= '9'; ++d)
      if (fm.horizontalAdvance(QChar(d)) > fm.horizontalAdvance(widestDigit))
        widestDigit = QChar(d);
  }
  // Every digit of text drawn as the widest digit.
  QString WithWidestDigits(QString text) const {
    for (QChar& ch : text)
      if (ch.isDigit()) ch = widestDigit;
    return text;
  }
  QFontMetricsF fm;
  QChar widestDigit{'0'};
};

namespace {

// Every channel frame has one width: at kMinZoom, where the text is larger
// than the geometry, it holds the longest name, the widest readout and its
// unit in the window's font. Columns and rows are 90 twips apart.
constexpr int kFrameWidth = 3720;
constexpr int kColumn1 = 90;
constexpr int kColumn2 = 3900;
constexpr int kColumn3 = 7710;
constexpr int kColumn4 = 11520;
constexpr int kColumn5 = 15330;
// Columns 3 to 5 under the top row: the chart and the hex dump.
constexpr int kRightWidth = kColumn5 + kFrameWidth - kColumn3;

// Spare width of a wide window: the chart and the hex dump widen, the frames
// above them spread over their width, the status area and the picture keep
// to the middle and the right of what is under them.
constexpr Spare kWidens{0, 1};
constexpr Spare kMovesHalf{0.5, 0};
constexpr Spare kMovesAll{1, 0};

Spare FrameSpare(int number) {
  switch (number) {
    case 4: return kMovesHalf;
    case 5: return kMovesAll;
    case kGraphFrame: return kWidens;
    default: return {};
  }
}

// clang-format off
// Where each channel group sits, in the order of ChannelGroups(): the number
// N of the frame FrameN it is in, and inside that frame the top of its
// subheading (0 when it has none) and of its first channel row, in twips.
struct GroupPlace {
  int frame;
  int subheadingTop;
  int firstRowTop;
};
constexpr GroupPlace kGroupPlaces[] = {
    {1, 0, 360},     {2, 0, 360},  {3, 0, 360},  {4, 0, 360},     {5, 0, 360},
    {7, 360, 600},   {6, 0, 480},  {9, 360, 720}, {9, 2400, 2760}, {7, 2400, 2760},
    {8, 0, 360},     {10, 0, 360}, {12, 0, 360}, {13, 0, 360},    {14, 0, 360},
};
static_assert(std::size(kGroupPlaces) == std::size(kChannelGroups));

constexpr FrameSpec kFrames[] = {
    {1, {kColumn1, 90, kFrameWidth, 2430}, nullptr},
    {2, {kColumn2, 90, kFrameWidth, 2430}, nullptr},
    {3, {kColumn3, 90, kFrameWidth, 2430}, nullptr},
    {4, {kColumn4, 90, kFrameWidth, 2430}, nullptr},
    {5, {kColumn5, 90, kFrameWidth, 2430}, nullptr},
    {9, {kColumn1, 2610, kFrameWidth, 4350}, nullptr},
    {7, {kColumn2, 2610, kFrameWidth, 3870}, nullptr},
    {6, {kColumn2, 6570, kFrameWidth, 3270}, nullptr},
    {8, {kColumn1, 7050, kFrameWidth, 1470}, nullptr},
    {10, {kColumn1, 8610, kFrameWidth, 1710}, nullptr},
    {12, {kColumn1, 10410, kFrameWidth, 1470}, nullptr},
    {14, {kColumn2, 9930, kFrameWidth, 1950}, nullptr},
    {13, {kColumn3, 10650, kFrameWidth, 1230}, nullptr},
    {kGraphFrame, {kColumn3, 2610, kRightWidth, 6375}, "Graph"},
};
// clang-format on

constexpr int kSubheadingLeft = 120;
constexpr int kSubheadingWidth = 735;
constexpr int kLabelHeight = 255;

// The status area, in twips of the form (the chart: of its frame). The hex
// dump has room for five lines at kMinZoom, where its 128 bytes take five
// lines; from about zoom 0.85 on they take four.
constexpr TwipRect kChartRect{120, 240, kRightWidth - 240, 6015};
constexpr TwipRect kHexDumpRect{kColumn3, 9075, kRightWidth, 1485};
// Labels and boxes of the shown beacon, right of the Last Error frame, one
// row each, 15 twips apart so that no box covers its neighbour's border.
// The clock box holds the longest clock followed by the mark of an invalid
// one.
constexpr TwipRect kTimeLabelRect{kColumn4, 10965, 1860, kLabelHeight};
constexpr TwipRect kSeqLabelRect{kColumn4, 11265, 1860, kLabelHeight};
constexpr TwipRect kSourceLabelRect{kColumn4, 11565, 1860, kLabelHeight};
constexpr TwipRect kRtcTimeRect{13410, 10950, 3930, 285};
constexpr TwipRect kSeqNoRect{13410, 11250, 825, 285};
// Wide enough for a nine-character callsign of the widest letters.
constexpr TwipRect kSourceCallRect{13410, 11550, 1740, 285};
// Beside the Source Call box, which shows the frames a load examines.
constexpr TwipRect kProgressRect{15240, 11550, 1500, 285};
constexpr TwipRect kImageRect{17780, 10650, 1270, 1230};

// The navigation strip, in twips of the strip at the layout's width: the
// scroll bar takes every pixel of the window's width that the label and the
// indicator (room for a count of eight digits) leave.
constexpr TwipRect kFrameLabelRect{90, 60, 630, kLabelHeight};
constexpr TwipRect kIndicatorRect{kFormWidthTwips - 90 - 2310, 60, 2310, kLabelHeight};
constexpr TwipRect kScrollRect{780, 30, kIndicatorRect.left - 60 - 780, 300};

// Readouts hold numbers up to nine characters: a condensed face keeps the
// frames narrow enough for five of them across a small screen.
QFont ReadoutFont() {
  QFont font = WindowFont();
  QStringList families{"Arial Narrow", "Liberation Sans Narrow", "Nimbus Sans Narrow",
                       "DejaVu Sans Condensed"};
  families += font.families();
  font.setFamilies(families);
  return font;
}

QFont FixedFont() {
  QFont font;
  font.setFamilies({"Courier New", "Liberation Mono", "DejaVu Sans Mono", "Nimbus Mono PS"});
  font.setStyleHint(QFont::TypeWriter);
  font.setPointSizeF(kTextFloorPoints);
  return font;
}

// Draws the option buttons' round marks in proportion to the zoom, so that
// they stay inside their buttons on a small window.
class MarkStyle : public QProxyStyle {
 public:
  explicit MarkStyle(const QString& base) : QProxyStyle(base) {}
  void SetZoom(double zoom) { zoom_ = zoom; }
  int pixelMetric(PixelMetric metric, const QStyleOption* option,
                  const QWidget* widget) const override {
    const int value = QProxyStyle::pixelMetric(metric, option, widget);
    if (metric == PM_ExclusiveIndicatorWidth || metric == PM_ExclusiveIndicatorHeight)
      return std::max(4, static_cast<int>(std::lround(value * zoom_)));
    return value;
  }

 private:
  double zoom_ = 1.0;
};

// Waits for the window manager to tell the size of the frame it put around a
// newly shown window, then fits the window again with that frame instead of
// the guess made before the showing: a frame larger than the guess would
// push the window off the screen, a smaller one leaves room for a larger
// zoom (or for no scrolling at all). Leaves alone a window that has been
// given another size meanwhile (by the operator or a test), and gives up after
// a few seconds without a frame (no window manager).
class FrameWatcher : public QObject {
 public:
  explicit FrameWatcher(QMainWindow& window)
      : QObject(&window), window_(window), fitted_(window.size()) {
    setObjectName("FrameWatcher");
    window.installEventFilter(this);
  }

  void SetFitted(const QSize& size) { fitted_ = size; }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == &window_ && event->type() == QEvent::Show) {
      // Where the frame is known at once (no move follows the showing).
      QTimer::singleShot(0, this, &FrameWatcher::Check);
      QTimer::singleShot(3000, this, &QObject::deleteLater);
    }
    if (watched == &window_ && window_.isVisible() &&
        (event->type() == QEvent::Move || event->type() == QEvent::Resize)) {
      // Checked once events have settled: the frame comes with the move.
      QTimer::singleShot(0, this, &FrameWatcher::Check);
    }
    return false;
  }

 private:
  void Check() {
    const QRect outer = window_.frameGeometry();
    if (done_ || outer == window_.geometry()) return;  // done, or no frame yet
    done_ = true;
    window_.removeEventFilter(this);
    if (window_.size() == fitted_ &&
        !(window_.windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)))
      FitToScreen(window_);
    deleteLater();
  }

  QMainWindow& window_;
  QSize fitted_;  // the size the window was given before its showing
  bool done_ = false;
};

// Gives a child widget its text colour, so that what a frame sets for its
// caption does not spill onto its contents.
void Dress(QWidget* w, const QColor& text = Qt::black) {
  QPalette pal = w->palette();
  pal.setColor(QPalette::WindowText, text);
  pal.setColor(QPalette::Text, text);
  w->setPalette(pal);
}

QLabel* MakeLabel(ClientArea& area, QWidget* parent, const TwipRect& rect, const QString& text,
                  TextRole role, const QColor& colour = Qt::black, Spare spare = {}) {
  auto* label = new QLabel(text, parent);
  area.Place(label, rect, spare);
  area.SetRole(label, role);
  Dress(label, colour);
  return label;
}

QLineEdit* MakeBox(ClientArea& area, QWidget* parent, const TwipRect& rect, TextRole role,
                   const QStringList& samples, const QColor& text, const QColor& background,
                   Spare spare = {}) {
  auto* box = new QLineEdit(parent);
  box->setReadOnly(true);
  box->setTextMargins(0, 0, 0, 0);
  box->setContentsMargins(0, 0, 0, 0);
  area.Place(box, rect, spare);
  area.SetRole(box, role, samples);
  Dress(box, text);
  SetBoxBackground(box, background);
  return box;
}

// Whether the hex dump box shows the sample's wrapped lines whole, without
// scrolling, in `font`: laid out as the box lays out its text, at its width
// less the document's margins and the cursor, and no taller than its
// viewport less the margins. The box never shows scroll bars, so its viewport
// is all of its inside whatever it showed before.
bool HexDumpFits(const QPlainTextEdit* box, const QFont& font, const QStringList& samples) {
  const double margin = box->document()->documentMargin();
  const QRect view = box->contentsRect();
  const double width = view.width() - 2 * margin - 1;
  const double height = view.height() - 2 * margin - 1;
  QFontMetricsF fm(font, box);
  QChar widest('0');
  for (QChar ch : QStringLiteral("123456789ABCDEF"))
    if (fm.horizontalAdvance(ch) > fm.horizontalAdvance(widest)) widest = ch;
  for (QString text : samples) {
    for (QChar& ch : text)
      if (ch.isLetterOrNumber()) ch = widest;
    QTextLayout layout(text, font, const_cast<QPlainTextEdit*>(box));
    QTextOption option(Qt::AlignLeft);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    double y = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
      line.setLeadingIncluded(true);
      line.setLineWidth(width);
      if (line.naturalTextWidth() > width) return false;
      y += line.height();
    }
    layout.endLayout();
    if (y > height) return false;
  }
  return true;
}

void BuildMenus(QMainWindow& window, Controls& c) {
  QMenuBar* bar = window.menuBar();
  c.MnuFile = bar->addMenu("&File");
  c.MnuFile->setObjectName("MnuFile");
  c.MenuFileOpen = c.MnuFile->addAction("&Open");
  c.MenuFileOpen->setObjectName("MenuFileOpen");
  c.MenuFileOpen->setShortcut(QKeySequence::Open);
  c.MenuFileExportCsv = c.MnuFile->addAction("&Export CSV...");
  c.MenuFileExportCsv->setObjectName("MenuFileExportCsv");
  c.MenuFileExportCsv->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_E));
  c.MenuFileExportCsv->setEnabled(false);
  c.MnuFile->addSeparator();
  c.MenuFileExit = c.MnuFile->addAction("E&xit");
  c.MenuFileExit->setObjectName("MenuFileExit");
  c.MenuFileExit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));

  // View: how the channels charted are drawn, each layout checked on its own
  // or neither (the channels on one plot). An archive adds its own entries.
  c.MnuView = bar->addMenu("&View");
  c.MnuView->setObjectName("MnuView");
  c.MenuViewStacked = c.MnuView->addAction("&Stacked");
  c.MenuViewStacked->setObjectName("MenuViewStacked");
  c.MenuViewXY = c.MnuView->addAction("X-&Y");
  c.MenuViewXY->setObjectName("MenuViewXY");
  c.MenuViewXY->setEnabled(false);  // until two channels are charted
  auto* layouts = new QActionGroup(c.MnuView);
  layouts->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
  for (QAction* layout : {c.MenuViewStacked, c.MenuViewXY}) {
    layout->setCheckable(true);
    layouts->addAction(layout);
  }

  c.MnuSettings = bar->addMenu("&Settings");
  c.MnuSettings->setObjectName("MnuSettings");
  c.WriteTLMFile = c.MnuSettings->addAction("&Write TLM File");
  c.WriteTLMFile->setObjectName("WriteTLMFile");
  c.WriteTLMFile->setCheckable(true);
  c.WriteTLMFile->setChecked(true);

  c.MnuInfo = bar->addAction("&Info");
  c.MnuInfo->setObjectName("MnuInfo");
  c.MnuInfo->setShortcut(QKeySequence(Qt::Key_F1));
}

void BuildFrames(ClientArea& area, Controls& c) {
  for (const FrameSpec& f : kFrames) {
    auto* frame = new QGroupBox(FrameCaption(f.number), area.Form());
    frame->setObjectName(QString("Frame%1").arg(f.number));
    area.Place(frame, f.rect, FrameSpare(f.number));
    area.SetRole(frame, TextRole::Caption);
    QPalette pal = frame->palette();
    pal.setColor(QPalette::WindowText, kCaptionGrey);
    pal.setColor(QPalette::Text, kCaptionGrey);
    pal.setColor(QPalette::Window, kWindowGrey);
    frame->setPalette(pal);
    c.Frame[static_cast<std::size_t>(f.number)] = frame;
  }
  std::size_t next = 0;
  const auto groups = ChannelGroups();
  for (std::size_t i = 0; i < groups.size(); ++i) {
    const ChannelGroup& g = groups[i];
    if (g.subheading.empty()) continue;
    c.Subheading[next++] = MakeLabel(
        area, c.Frame[static_cast<std::size_t>(kGroupPlaces[i].frame)],
        {kSubheadingLeft, kGroupPlaces[i].subheadingTop, kSubheadingWidth, kLabelHeight},
        QString::fromUtf8(g.subheading.data(), static_cast<qsizetype>(g.subheading.size())),
        TextRole::Caption, kCaptionGrey);
  }
}

void BuildChannelRows(ClientArea& area, Controls& c) {
  const ChannelCatalogue& cat = DefaultCatalogue();
  c.Option2Group = new QButtonGroup(area.Form());
  c.Option2Group->setExclusive(true);
  const auto groups = ChannelGroups();
  for (std::size_t k = 0; k < groups.size(); ++k) {
    const ChannelGroup& g = groups[k];
    QGroupBox* frame = c.Frame[static_cast<std::size_t>(kGroupPlaces[k].frame)];
    for (int ch = g.first; ch <= g.last; ++ch) {
      const auto i = static_cast<std::size_t>(ch);
      const int top = kGroupPlaces[k].firstRowTop + (ch - g.first) * kRowPitchTwips;
      if (ch < kValueCount) {
        auto* mark = new QRadioButton(frame);
        mark->setObjectName(QString("Option2_%1").arg(ch));
        area.Place(mark, OptionRect(top));
        mark->setToolTip(QString::fromStdString(cat[i].Label));
        c.Option2Group->addButton(mark, ch);
        c.Option2[i] = mark;
      }
      c.Label1[i] = MakeLabel(area, frame, NameRect(ch, top), QString::fromStdString(cat[i].Label),
                              TextRole::Label);
      c.Label1[i]->setObjectName(QString("Label1_%1").arg(ch));
      QStringList widest = ReadoutExtremes(ch, '.') + ReadoutExtremes(ch, ',');
      widest.removeDuplicates();
      c.Text1[i] = MakeBox(area, frame, ReadoutRect(ch, top), TextRole::Readout, widest, Qt::black,
                           kReadoutWhite);
      c.Text1[i]->setObjectName(QString("Text1_%1").arg(ch));
      if (ch < kValueCount) {
        c.Label2[i] = MakeLabel(area, frame, UnitRect(ch, top), QString::fromStdString(cat[i].Unit),
                                TextRole::Label);
        c.Label2[i]->setObjectName(QString("Label2_%1").arg(ch));
        if (HasRightAlignedUnit(ch)) c.Label2[i]->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
      }
    }
  }
  // Readouts are taller than a row, so each box's bottom edge lies over the
  // top edge of the box below. The upper box is drawn last: otherwise the
  // lower one would cover the bottom of its digits, while the lower box's
  // digits sit below the overlap.
  for (int ch = kChannelCount - 1; ch >= 0; --ch) c.Text1[static_cast<std::size_t>(ch)]->raise();
}

void BuildStatusArea(ClientArea& area, Controls& c) {
  QWidget* form = area.Form();

  auto* chart = new ChannelChart(c.Frame[kGraphFrame]);
  chart->setObjectName("MSChart1");
  area.Place(chart, kChartRect, kWidens);
  chart->setToolTip("graphical value");
  c.MSChart1 = chart;
  // The axes' labels are never smaller than the window's other text and
  // grow with it above zoom 1; the margins around the plot scale with the
  // zoom.
  std::vector<std::pair<QAbstractAxis*, double>> axes;
  for (QAbstractAxis* axis : chart->chart()->axes())
    axes.emplace_back(axis, axis->labelsFont().pointSizeF());
  area.OnZoom([chart, axes, margins = chart->BaseMargins()](const TwipScale& scale) {
    const double zoom = scale.Zoom();
    for (const auto& [axis, points] : axes) {
      QFont font = axis->labelsFont();
      font.setPointSizeF(std::max(points, kTextFloorPoints) * std::max(1.0, zoom));
      axis->setLabelsFont(font);
    }
    auto px = [zoom](int pixels) { return static_cast<int>(std::lround(pixels * zoom)); };
    chart->SetBaseMargins(
        QMargins(px(margins.left()), px(margins.top()), px(margins.right()), px(margins.bottom())));
    // The frame's caption (the legend of several channels, "Voltage [V],
    // Temperature [C]") reaches below the chart's top edge: the chart draws
    // nothing over its descenders.
    const int captionBottom = QFontMetrics(chart->parentWidget()->font()).height() + 1;
    chart->KeepTopClear(captionBottom - chart->y());
  });

  auto* hex = new QPlainTextEdit(form);
  hex->setObjectName("Text4");
  hex->setReadOnly(true);
  hex->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  hex->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  // Its font always fits all 128 bytes: a scroll bar would only narrow the
  // text and wrap it into more lines than were measured.
  hex->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  hex->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  hex->document()->setDocumentMargin(2);
  area.Place(hex, kHexDumpRect, kWidens);
  SnapshotRecord full;
  full.Payload.fill(0xFF);
  area.SetRole(hex, TextRole::HexDump, {QString::fromStdString(PayloadHex(full))});
  Dress(hex);
  SetBoxBackground(hex, kWindowGrey);
  c.Text4 = hex;

  c.time1 = MakeLabel(area, form, kTimeLabelRect, "RTC Time (PDT)", TextRole::Label, Qt::black,
                      kMovesHalf);
  c.Label4 = MakeLabel(area, form, kSeqLabelRect, "Snapshot Seqence", TextRole::Label, Qt::black,
                       kMovesHalf);
  c.Label6 = MakeLabel(area, form, kSourceLabelRect, "Source Call", TextRole::Label, Qt::black,
                       kMovesHalf);
  QStringList clocks = RtcTimeExtremes();
  for (const QString& clock : RtcTimeExtremes()) clocks << clock + kClockInvalidMark;
  c.Text3[kRtcTimeBox] = MakeBox(area, form, kRtcTimeRect, TextRole::StatusBox, clocks, Qt::black,
                                 kWindowGrey, kMovesHalf);
  c.Text3[kSeqNoBox] = MakeBox(area, form, kSeqNoRect, TextRole::StatusBox, SeqNoExtremes(),
                               Qt::black, kWindowGrey, kMovesHalf);
  c.Text3[kSourceCallBox] = MakeBox(area, form, kSourceCallRect, TextRole::StatusBox,
                                    CallsignExtremes(), kSourceCallBlue, kWindowGrey, kMovesHalf);
  for (int j = 1; j <= 3; ++j)
    c.Text3[static_cast<std::size_t>(j)]->setObjectName(QString("Text3_%1").arg(j));

  // The navigation strip, outside the scrolled form.
  QWidget* strip = area.Navigation();
  c.Label7 = MakeLabel(area, strip, kFrameLabelRect, "Frame", TextRole::Label);
  c.Text2 = MakeBox(area, strip, kIndicatorRect, TextRole::Indicator, IndicatorExtremes(),
                    Qt::black, kWindowGrey, kMovesAll);
  c.Text2->setObjectName("Text2");
  c.Text2->setFrame(false);

  auto* scroll = new QScrollBar(Qt::Horizontal, strip);
  scroll->setObjectName("HScroll1");
  area.Place(scroll, kScrollRect, kWidens);
  scroll->setRange(1, 1);
  scroll->setValue(1);
  scroll->setSingleStep(1);
  scroll->setPageStep(10);
  scroll->setTracking(false);  // a dragged thumb counts once, when released
  scroll->setEnabled(false);
  c.HScroll1 = scroll;

  auto* progress = new QProgressBar(form);
  progress->setObjectName("LoadProgress");
  area.Place(progress, kProgressRect, kMovesHalf);
  progress->setRange(0, 1000);
  progress->setTextVisible(false);
  progress->setToolTip("Reading the log");
  progress->hide();
  c.LoadProgress = progress;

  auto* image = new QLabel(form);
  image->setObjectName("Image1");
  area.Place(image, kImageRect, kMovesAll);
  image->setFrameShape(QFrame::Box);
  image->setLineWidth(1);
  image->setScaledContents(true);
  area.OnZoom([image](const TwipScale&) {
    image->setPixmap(SpacecraftPicture(image->contentsRect().size(), image->devicePixelRatioF()));
  });
  c.Image1 = image;
}

}  // namespace

QFont WindowFont(bool bold, double points) {
  QFont font;
  font.setFamilies({"MS Sans Serif", "Microsoft Sans Serif", "Arial", "Liberation Sans",
                    "Nimbus Sans", "Helvetica", "DejaVu Sans"});
  font.setStyleHint(QFont::SansSerif);
  font.setPointSizeF(points);
  font.setBold(bold);
  return font;
}

std::span<const FrameSpec> FrameTable() { return kFrames; }

QString FrameCaption(int number) {
  for (const FrameSpec& f : kFrames)
    if (f.number == number && f.caption != nullptr) return QString::fromUtf8(f.caption);
  const auto groups = ChannelGroups();
  for (std::size_t i = 0; i < groups.size(); ++i) {
    if (kGroupPlaces[i].frame == number)
      return QString::fromUtf8(groups[i].frameCaption.data(),
                               static_cast<qsizetype>(groups[i].frameCaption.size()));
  }
  return QString();
}

int GroupFrame(std::size_t group) { return kGroupPlaces[group].frame; }

bool IsWideReadout(int channel) {
  // clang-format off
  switch (channel) {
    case 58: case 59: case 64: case 65:  // battery protection and status bytes
    case 62: case 63: case 68: case 69:  // battery currents, down to -29196.29 and -8192.00
    case 70: case 71: case 72: case 73:  // CDH status
    case 78:                             // payload status
      return true;
    default:
      return (channel >= 74 && channel <= 77) || (channel >= 83 && channel <= 92);
  }
  // clang-format on
}

bool HasRightAlignedUnit(int channel) {
  return (channel >= 74 && channel <= 83) || channel == 62 || channel == 63 || channel == 68 ||
         channel == 69;
}

// The columns of a channel row, in twips of its frame: the option button,
// the name, the readout (narrow, or wide for up to nine characters) and the
// unit just after it. At kMinZoom the name column holds "Magnetorquer Curr"
// and the narrow readout "-1234.56" in the window's font.
namespace {
constexpr int kNameLeft = 420;
constexpr int kNameWidth = 1845;
constexpr int kReadoutLeft = 2295;
constexpr int kNarrowReadout = 795;
constexpr int kWideReadout = 960;
constexpr int kUnitGap = 30;
constexpr int kUnitWidth = 345;
}  // namespace

TwipRect OptionRect(int top) { return {120, top, 255, 255}; }

TwipRect NameRect(int channel, int top) {
  if (channel >= kLastErrorFirst) return {120, top, 1380, kLabelHeight};
  return {kNameLeft, top, kNameWidth, kLabelHeight};
}

TwipRect ReadoutRect(int channel, int top) {
  if (channel >= kLastErrorFirst) return {1530, top, 2070, 285};
  return {kReadoutLeft, top, IsWideReadout(channel) ? kWideReadout : kNarrowReadout, 285};
}

TwipRect UnitRect(int channel, int top) {
  const TwipRect readout = ReadoutRect(channel, top);
  return {readout.left + readout.width + kUnitGap, top, kUnitWidth, kLabelHeight};
}

void SetBoxBackground(QWidget* box, const QColor& colour) {
  QPalette pal = box->palette();
  if (pal.color(QPalette::Base) == colour) return;
  pal.setColor(QPalette::Base, colour);
  box->setPalette(pal);
}

QRect LineEditTextRect(const QWidget* widget) {
  const auto* box = qobject_cast<const QLineEdit*>(widget);
  if (box == nullptr) return widget->contentsRect();
  QStyleOptionFrame option;
  option.initFrom(box);
  option.rect = box->rect();
  option.lineWidth =
      box->hasFrame() ? box->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, box) : 0;
  option.midLineWidth = 0;
  option.state |= QStyle::State_Sunken;
  if (box->isReadOnly()) option.state |= QStyle::State_ReadOnly;
  option.features = QStyleOptionFrame::None;
  QRect r = box->style()->subElementRect(QStyle::SE_LineEditContents, &option, box);
  r = r.marginsRemoved(box->textMargins());
  return r.adjusted(2, 1, -2, -1);
}

// ---- ClientArea ----

ClientArea::ClientArea(const TwipScale& scale, QWidget* parent)
    : QWidget(parent), scale_(scale.Zoomed(1.0)) {
  setObjectName("ClientArea");
  setAutoFillBackground(true);

  scroller_ = new QScrollArea(this);
  scroller_->setObjectName("FormScroller");
  scroller_->setFrameShape(QFrame::NoFrame);
  scroller_->setWidgetResizable(false);
  scroller_->setAlignment(Qt::AlignCenter);
  scroller_->setBackgroundRole(QPalette::Window);
  form_ = new QWidget;
  form_->setObjectName("Form1");
  form_->setAutoFillBackground(true);
  scroller_->setWidget(form_);

  strip_ = new QWidget(this);
  strip_->setObjectName("Navigation");

  auto* line = new QFrame(this);
  line->setObjectName("Line1");
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  line_ = line;

  baseFonts_[static_cast<std::size_t>(TextRole::Label)] = WindowFont();
  baseFonts_[static_cast<std::size_t>(TextRole::Caption)] = WindowFont(true);
  baseFonts_[static_cast<std::size_t>(TextRole::Readout)] = ReadoutFont();
  baseFonts_[static_cast<std::size_t>(TextRole::StatusBox)] = WindowFont(true);
  baseFonts_[static_cast<std::size_t>(TextRole::Indicator)] = WindowFont();
  baseFonts_[static_cast<std::size_t>(TextRole::HexDump)] = FixedFont();
  fonts_ = baseFonts_;
  form_->setFont(baseFonts_[static_cast<std::size_t>(TextRole::Label)]);
  strip_->setFont(baseFonts_[static_cast<std::size_t>(TextRole::Label)]);

  markStyle_ = std::make_unique<MarkStyle>(QApplication::style()->name());
  form_->resize(FormSizeAt(1.0));
}

ClientArea::~ClientArea() {
  // The controls go first: the option buttons use markStyle_ until then.
  delete scroller_;
}

void ClientArea::Place(QWidget* w, const TwipRect& rect, Spare spare) {
  placed_.push_back({w, rect, spare});
  w->setGeometry(scale_.Rect(rect));
  if (auto* mark = qobject_cast<QRadioButton*>(w)) mark->setStyle(markStyle_.get());
}

void ClientArea::SetRole(QWidget* w, TextRole role, QStringList samples) {
  fitted_.push_back({w, role, std::move(samples)});
  w->setFont(fonts_[static_cast<std::size_t>(role)]);
}

void ClientArea::OnZoom(std::function<void(const TwipScale&)> resize) {
  resize(scale_);
  onZoom_.push_back(std::move(resize));
}

QFont ClientArea::RoleFont(TextRole role) const { return fonts_[static_cast<std::size_t>(role)]; }

QSize ClientArea::FormSizeAt(double zoom) const {
  const TwipScale s = scale_.Zoomed(zoom);
  return QSize(static_cast<int>(std::ceil(s.PxF(kFormWidthTwips) - 1e-6)),
               static_cast<int>(std::ceil(s.PxF(kFormHeightTwips) - 1e-6)));
}

QSize ClientArea::SizeAt(double zoom) const {
  return FormSizeAt(zoom) + QSize(0, scale_.Zoomed(zoom).Px(kNavigationHeightTwips));
}

QSize ClientArea::minimumSizeHint() const {
  // Room for the navigation strip's label, indicator and a short scroll bar,
  // and a few rows of the form above it.
  const TwipScale s = scale_.Zoomed(kMinZoom);
  return QSize(s.Px(kFormWidthTwips / 4), s.Px(kNavigationHeightTwips + kFormHeightTwips / 4));
}

double ClientArea::FitZoom(const QSize& size) const {
  const TwipScale one = scale_.Zoomed(1.0);
  double zoom = std::min(size.width() / one.PxF(kFormWidthTwips),
                         size.height() / one.PxF(kFormHeightTwips + kNavigationHeightTwips));
  zoom = std::min(zoom, kMaxZoom);
  // Rounding each part up may overshoot the area by a pixel: step down until
  // the pixels fit, so that no scroll bar shows for a pixel.
  for (int i = 0; i < 100 && zoom >= kMinZoom; ++i) {
    const QSize need = SizeAt(zoom);
    if (need.width() <= size.width() && need.height() <= size.height()) break;
    zoom -= 0.0005;
  }
  return zoom;
}

double ClientArea::ZoomFor(const QSize& size) const {
  return std::clamp(FitZoom(size), kMinZoom, kMaxZoom);
}

void ClientArea::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  Relayout(event->size());
}

void ClientArea::Relayout(const QSize& size) {
  const double fit = FitZoom(size);
  scrolls_ = fit < kMinZoom;
  const double zoom = std::clamp(fit, kMinZoom, kMaxZoom);
  const bool rezoom = !laidOut_ || std::abs(zoom - scale_.Zoom()) > 1e-9;
  laidOut_ = true;
  scale_ = scale_.Zoomed(zoom);
  static_cast<MarkStyle*>(markStyle_.get())->SetZoom(zoom);

  const int stripHeight = scale_.Px(kNavigationHeightTwips);
  const QSize form = FormSizeAt(zoom);
  // Scroll bars only on a window too small for the layout: at any other size
  // the form fits, and a bar shown for a rounding pixel would cover it.
  const Qt::ScrollBarPolicy bars = scrolls_ ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff;
  scroller_->setHorizontalScrollBarPolicy(bars);
  scroller_->setVerticalScrollBarPolicy(bars);
  scroller_->setGeometry(0, 0, size.width(), std::max(0, size.height() - stripHeight));
  strip_->setGeometry(0, std::max(0, size.height() - stripHeight), size.width(), stripHeight);
  // A scrolling form has the width the vertical scroll bar leaves.
  int room = size.width();
  if (scrolls_ && form.height() > size.height() - stripHeight)
    room -= scroller_->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, scroller_);
  spare_ = std::max(0, room - form.width());
  stripSpare_ = size.width() - form.width();
  form_->resize(form.width() + spare_, form.height());
  line_->setGeometry(0, 0, size.width(), 2);
  line_->raise();
  PlaceAll();
  if (rezoom) {
    FitFonts();
    for (const auto& resize : onZoom_) resize(scale_);
  }
}

void ClientArea::PlaceAll() {
  for (const Placed& p : placed_) {
    QRect r = scale_.Rect(p.rect);
    const int spare = p.widget->parentWidget() == strip_ ? stripSpare_ : spare_;
    r.translate(static_cast<int>(std::lround(spare * p.spare.move)), 0);
    r.setWidth(std::max(0, r.width() + static_cast<int>(std::lround(spare * p.spare.grow))));
    p.widget->setGeometry(r);
  }
}

bool ClientArea::Fits(const Fitted& f, const QFont& font, const Measure& m) const {
  if (const auto* hex = qobject_cast<const QPlainTextEdit*>(f.widget))
    return HexDumpFits(hex, font, f.samples);
  if (const auto* box = qobject_cast<const QLineEdit*>(f.widget)) {
    const QRect room = LineEditTextRect(box);
    for (const QString& sample : f.samples) {
      const QString text = m.WithWidestDigits(sample);
      if (std::ceil(m.fm.horizontalAdvance(text)) > room.width()) return false;
      if (m.fm.tightBoundingRect(text).height() > room.height()) return false;
    }
    return true;
  }
  if (const auto* label = qobject_cast<const QLabel*>(f.widget)) {
    const QString text = label->text();
    if (text.isEmpty()) return true;
    const QRect room = label->contentsRect();
    return std::ceil(m.fm.horizontalAdvance(text)) <= room.width() &&
           m.fm.tightBoundingRect(text).height() <= room.height();
  }
  return true;  // frames: their captions have the frame's whole width
}

void ClientArea::FitFonts() {
  for (int r = 0; r < kTextRoleCount; ++r) {
    const auto role = static_cast<TextRole>(r);
    QFont font = baseFonts_[static_cast<std::size_t>(r)];
    auto fitsAt = [&](double points) {
      font.setPointSizeF(points);
      const Measure measure(font, form_);
      return std::all_of(fitted_.begin(), fitted_.end(),
                         [&](const Fitted& f) { return f.role != role || Fits(f, font, measure); });
    };
    // The size the zoom asks for (never below the floor), or, where the
    // rounding of the geometry leaves a control a pixel short, the largest
    // size below it (to within half a per cent) at which every control of
    // the role shows its texts whole, but not below the floor. The layout
    // tables give every control room for its texts at the floor.
    const double floor = font.pointSizeF();
    const double full = floor * std::max(1.0, scale_.Zoom());
    double points = full;
    if (full > floor && !fitsAt(full)) {
      double low = floor, high = full;
      while (high - low > full / 200) {
        const double mid = (low + high) / 2;
        (fitsAt(mid) ? low : high) = mid;
      }
      points = low;
    }
    font.setPointSizeF(points);
    fonts_[static_cast<std::size_t>(r)] = font;
    if (role == TextRole::Label) {
      form_->setFont(font);
      strip_->setFont(font);
    }
  }
  for (const Fitted& f : fitted_) {
    const QFont& font = fonts_[static_cast<std::size_t>(f.role)];
    if (f.widget->font() != font) f.widget->setFont(font);
  }
}

// ---- The window ----

void BuildMainWindow(QMainWindow& window, const TwipScale& scale, Controls& c) {
  window.setFont(WindowFont());
  QPalette pal = window.palette();
  pal.setColor(QPalette::Window, kWindowGrey);
  window.setPalette(pal);

  auto* client = new ClientArea(scale, &window);
  window.setCentralWidget(client);
  c.Client = client;

  BuildMenus(window, c);
  BuildFrames(*client, c);
  BuildChannelRows(*client, c);
  BuildStatusArea(*client, c);
  c.Line1 = client->findChild<QFrame*>("Line1", Qt::FindDirectChildrenOnly);
}

double StartZoom(const QRect& available, const QMargins& frame, const QSize& chrome,
                 const QSize& client) {
  if (client.isEmpty()) return 1.0;
  const double roomWidth = available.width() - frame.left() - frame.right() - chrome.width();
  const double roomHeight = available.height() - frame.top() - frame.bottom() - chrome.height();
  // A pixel less than the exact ratio, so that rounding the client area up
  // cannot push the window over the edge.
  const double zoom =
      std::min({(roomWidth - 1) / client.width(), (roomHeight - 1) / client.height(), 1.0});
  return zoom >= kMinZoom ? zoom : 0.0;
}

void FitToScreen(QMainWindow& window) {
  auto* client = dynamic_cast<ClientArea*>(window.centralWidget());
  const QScreen* screen = window.screen();
  if (client == nullptr || screen == nullptr) return;
  const QRect available = screen->availableGeometry();
  // Before the first showing, a frame with a tall title bar is assumed.
  QMargins frame(8, 40, 8, 8);
  if (window.isVisible()) {
    const QRect outer = window.frameGeometry();
    const QRect inner = window.geometry();
    frame = QMargins(inner.left() - outer.left(), inner.top() - outer.top(),
                     outer.right() - inner.right(), outer.bottom() - inner.bottom());
  }
  const QSize chrome = window.sizeHint() - client->sizeHint();
  const double zoom = StartZoom(available, frame, chrome, client->SizeAt(1.0));
  QRect outer;
  if (zoom > 0) {
    const QSize size = client->SizeAt(zoom) + chrome;
    window.resize(size);
    outer = QRect(QPoint(0, 0), size.grownBy(frame));
    outer.moveCenter(available.center());
  } else {
    // Too small a screen for the whole layout: the window takes the free
    // area and its form scrolls, from its top-left.
    outer = available;
    window.resize(available.size().shrunkBy(frame).expandedTo(window.minimumSizeHint()));
  }
  // The title bar stays reachable.
  outer.moveTopLeft(
      QPoint(std::max(available.left(), outer.left()), std::max(available.top(), outer.top())));
  window.move(outer.topLeft());  // a window's position is that of its frame
  if (!window.isVisible()) {
    auto* watcher = window.findChild<FrameWatcher*>("FrameWatcher");
    if (watcher == nullptr)
      new FrameWatcher(window);
    else
      watcher->SetFitted(window.size());
  }
}

}  // namespace ze4::ui
