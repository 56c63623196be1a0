#include "layout.h"

#include <QAbstractAxis>
#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QChart>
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

constexpr int kFrameWidth = 3135;

// clang-format off
constexpr FrameSpec kFrames[] = {
    {1, {120, 120, kFrameWidth, 2535}, nullptr},
    {2, {3360, 120, kFrameWidth, 2535}, nullptr},
    {3, {6600, 120, kFrameWidth, 2535}, nullptr},
    {4, {9840, 120, kFrameWidth, 2535}, nullptr},
    {5, {13080, 120, kFrameWidth, 2535}, nullptr},
    {9, {120, 2760, kFrameWidth, 4335}, nullptr},
    {7, {3360, 2760, kFrameWidth, 3975}, nullptr},
    {6, {3360, 6840, kFrameWidth, 3375}, nullptr},
    {8, {120, 7200, kFrameWidth, 1575}, nullptr},
    {10, {120, 8880, kFrameWidth, 1815}, nullptr},
    {12, {120, 10800, kFrameWidth, 1575}, nullptr},
    {14, {3360, 10320, kFrameWidth, 2055}, nullptr},
    {13, {6600, 11040, kFrameWidth, 1335}, nullptr},
    {kGraphFrame, {6600, 2760, 9615, 7095}, "Graph"},
};
// clang-format on

constexpr int kSubheadingLeft = 120;
constexpr int kSubheadingWidth = 735;
constexpr int kLabelHeight = 255;

// The status area, in twips of the client area (the chart: of its frame).
constexpr TwipRect kChartRect{120, 240, 9375, 6735};
constexpr TwipRect kHexDumpRect{6600, 9960, 9615, 855};
// As wide as the label under it: "RTC Time (PDT)" needs a little more than 1215.
constexpr TwipRect kTimeLabelRect{9960, 11040, 1455, 255};
constexpr TwipRect kSeqLabelRect{9960, 11280, 1455, 255};
constexpr TwipRect kSourceLabelRect{9960, 11520, 1095, 255};
constexpr TwipRect kFrameLabelRect{9960, 12120, 615, 255};
constexpr TwipRect kRtcTimeRect{11640, 11040, 2175, 285};
constexpr TwipRect kSeqNoRect{11640, 11280, 975, 285};
// Wide enough for a nine-character callsign of the widest letters.
constexpr TwipRect kSourceCallRect{11640, 11520, 1455, 285};
// Beside the scroll bar, where a count of eight digits has room.
constexpr TwipRect kIndicatorRect{12840, 12120, 1815, 255};
constexpr TwipRect kScrollRect{11640, 12000, 1095, 375};
// Beside the Source Call box, which shows the frames a load examines.
constexpr TwipRect kProgressRect{13200, 11520, 1455, 285};
constexpr TwipRect kImageRect{14760, 10920, 1410, 1365};

// Readouts hold numbers up to nine characters in boxes 41 to 57 pixels
// wide: a condensed face keeps them whole at full size.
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
  font.setPointSizeF(9);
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
// newly shown window, then fits the window again when the frame does not lie
// on the screen (the guess made before the showing was too small). Gives up
// after a few seconds without a frame (no window manager).
class FrameWatcher : public QObject {
 public:
  explicit FrameWatcher(QMainWindow& window) : QObject(&window), window_(window) {
    setObjectName("FrameWatcher");
    window.installEventFilter(this);
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == &window_ && event->type() == QEvent::Show)
      QTimer::singleShot(3000, this, &QObject::deleteLater);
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
    if (outer == window_.geometry()) return;  // no frame yet
    const QScreen* screen = window_.screen();
    if (screen != nullptr && !screen->availableGeometry().contains(outer)) FitToScreen(window_);
    window_.removeEventFilter(this);
    deleteLater();
  }

  QMainWindow& window_;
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
                  TextRole role, const QColor& colour = Qt::black) {
  auto* label = new QLabel(text, parent);
  area.Place(label, rect);
  area.SetRole(label, role);
  Dress(label, colour);
  return label;
}

QLineEdit* MakeBox(ClientArea& area, QWidget* parent, const TwipRect& rect, TextRole role,
                   const QStringList& samples, const QColor& text, const QColor& background) {
  auto* box = new QLineEdit(parent);
  box->setReadOnly(true);
  box->setTextMargins(0, 0, 0, 0);
  box->setContentsMargins(0, 0, 0, 0);
  area.Place(box, rect);
  area.SetRole(box, role, samples);
  Dress(box, text);
  SetBoxBackground(box, background);
  return box;
}

// Whether the hex dump box shows the sample's wrapped lines whole, without
// scrolling, in `font`: laid out as the box lays out its text, at its width
// less the document's margins and the cursor, and no taller than its
// viewport less the margins.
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
    area.Place(frame, f.rect);
    area.SetRole(frame, TextRole::Caption);
    QPalette pal = frame->palette();
    pal.setColor(QPalette::WindowText, kCaptionGrey);
    pal.setColor(QPalette::Text, kCaptionGrey);
    pal.setColor(QPalette::Window, kWindowGrey);
    frame->setPalette(pal);
    c.Frame[static_cast<std::size_t>(f.number)] = frame;
  }
  std::size_t next = 0;
  for (const ChannelGroup& g : ChannelGroups()) {
    if (g.subheading.empty()) continue;
    c.Subheading[next++] = MakeLabel(
        area, c.Frame[static_cast<std::size_t>(g.frame)],
        {kSubheadingLeft, g.subheadingTop, kSubheadingWidth, kLabelHeight},
        QString::fromUtf8(g.subheading.data(), static_cast<qsizetype>(g.subheading.size())),
        TextRole::Caption, kCaptionGrey);
  }
}

void BuildChannelRows(ClientArea& area, Controls& c) {
  const ChannelCatalogue& cat = DefaultCatalogue();
  c.Option2Group = new QButtonGroup(area.Form());
  c.Option2Group->setExclusive(true);
  for (const ChannelGroup& g : ChannelGroups()) {
    QGroupBox* frame = c.Frame[static_cast<std::size_t>(g.frame)];
    for (int ch = g.first; ch <= g.last; ++ch) {
      const auto i = static_cast<std::size_t>(ch);
      const int top = g.firstRowTop + (ch - g.first) * kRowPitchTwips;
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
}

void BuildStatusArea(ClientArea& area, Controls& c) {
  QWidget* form = area.Form();

  auto* chart = new ChannelChart(c.Frame[kGraphFrame]);
  chart->setObjectName("MSChart1");
  area.Place(chart, kChartRect);
  chart->setToolTip("graphical value");
  c.MSChart1 = chart;
  // The axes' labels and the margins around the plot keep their size
  // relative to the chart.
  std::vector<std::pair<QAbstractAxis*, double>> axes;
  for (QAbstractAxis* axis : chart->chart()->axes())
    axes.emplace_back(axis, axis->labelsFont().pointSizeF());
  area.OnZoom([chart, axes, margins = chart->chart()->margins()](const TwipScale& scale) {
    const double zoom = scale.Zoom();
    for (const auto& [axis, points] : axes) {
      QFont font = axis->labelsFont();
      font.setPointSizeF(points * zoom);
      axis->setLabelsFont(font);
    }
    auto px = [zoom](int pixels) { return static_cast<int>(std::lround(pixels * zoom)); };
    chart->chart()->setMargins(
        QMargins(px(margins.left()), px(margins.top()), px(margins.right()), px(margins.bottom())));
  });

  auto* hex = new QPlainTextEdit(form);
  hex->setObjectName("Text4");
  hex->setReadOnly(true);
  hex->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  hex->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  hex->document()->setDocumentMargin(2);
  area.Place(hex, kHexDumpRect);
  SnapshotRecord full;
  full.Payload.fill(0xFF);
  area.SetRole(hex, TextRole::HexDump, {QString::fromStdString(PayloadHex(full))});
  Dress(hex);
  SetBoxBackground(hex, kWindowGrey);
  c.Text4 = hex;

  c.time1 = MakeLabel(area, form, kTimeLabelRect, "RTC Time (PDT)", TextRole::Label);
  c.Label4 = MakeLabel(area, form, kSeqLabelRect, "Snapshot Seqence", TextRole::Label);
  c.Label6 = MakeLabel(area, form, kSourceLabelRect, "Source Call", TextRole::Label);
  c.Label7 = MakeLabel(area, form, kFrameLabelRect, "Frame", TextRole::Label);
  c.Text3[kRtcTimeBox] = MakeBox(area, form, kRtcTimeRect, TextRole::StatusBox, RtcTimeExtremes(),
                                 Qt::black, kWindowGrey);
  c.Text3[kSeqNoBox] =
      MakeBox(area, form, kSeqNoRect, TextRole::StatusBox, SeqNoExtremes(), Qt::black, kWindowGrey);
  c.Text3[kSourceCallBox] = MakeBox(area, form, kSourceCallRect, TextRole::StatusBox,
                                    CallsignExtremes(), kSourceCallBlue, kWindowGrey);
  for (int j = 1; j <= 3; ++j)
    c.Text3[static_cast<std::size_t>(j)]->setObjectName(QString("Text3_%1").arg(j));

  c.Text2 = MakeBox(area, form, kIndicatorRect, TextRole::Indicator, IndicatorExtremes(), Qt::black,
                    kWindowGrey);
  c.Text2->setObjectName("Text2");
  c.Text2->setFrame(false);

  auto* scroll = new QScrollBar(Qt::Horizontal, form);
  scroll->setObjectName("HScroll1");
  area.Place(scroll, kScrollRect);
  scroll->setRange(1, 1);
  scroll->setValue(1);
  scroll->setSingleStep(1);
  scroll->setPageStep(10);
  scroll->setTracking(false);  // a dragged thumb counts once, when released
  scroll->setEnabled(false);
  c.HScroll1 = scroll;

  auto* progress = new QProgressBar(form);
  progress->setObjectName("LoadProgress");
  area.Place(progress, kProgressRect);
  progress->setRange(0, 1000);
  progress->setTextVisible(false);
  progress->setToolTip("Reading the log");
  progress->hide();
  c.LoadProgress = progress;

  auto* image = new QLabel(form);
  image->setObjectName("Image1");
  area.Place(image, kImageRect);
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
  for (const ChannelGroup& g : ChannelGroups()) {
    if (g.frame == number)
      return QString::fromUtf8(g.frameCaption.data(),
                               static_cast<qsizetype>(g.frameCaption.size()));
  }
  return QString();
}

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

TwipRect OptionRect(int top) { return {120, top, 255, 255}; }

TwipRect NameRect(int channel, int top) {
  if (channel >= kLastErrorFirst) return {120, top, 1215, 255};
  return {480, top, 1455, 255};
}

TwipRect ReadoutRect(int channel, int top) {
  if (channel >= kLastErrorFirst) return {1320, top, 1575, 285};
  return {1920, top, IsWideReadout(channel) ? 855 : 615, 285};
}

TwipRect UnitRect(int channel, int top) {
  // The right-aligned units are 60 twips wider than 255, to the right: "mA"
  // needs all of 255 and then touches the readout before it.
  if (channel >= 79 && channel <= 82) return {2520, top, 315, 255};
  // The battery currents' units, beside their wide readouts.
  if (channel == 62 || channel == 63 || channel == 68 || channel == 69)
    return {2820, top, 255, 255};
  if (HasRightAlignedUnit(channel)) return {2760, top, 315, 255};
  return {2640, top, 375, 255};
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
  form_ = new QWidget(this);
  form_->setObjectName("Form1");
  form_->setAutoFillBackground(true);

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

  markStyle_ = std::make_unique<MarkStyle>(QApplication::style()->name());
  form_->setGeometry(QRect(QPoint(0, 0), SizeAt(1.0)));
}

ClientArea::~ClientArea() {
  // The controls go first: the option buttons use markStyle_ until then.
  delete form_;
}

void ClientArea::Place(QWidget* w, const TwipRect& rect) {
  placed_.push_back({w, rect});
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

QSize ClientArea::SizeAt(double zoom) const {
  const TwipScale s = scale_.Zoomed(zoom);
  return QSize(static_cast<int>(std::ceil(s.PxF(kClientWidthTwips) - 1e-6)),
               static_cast<int>(std::ceil(s.PxF(kClientHeightTwips) - 1e-6)));
}

double ClientArea::ZoomFor(const QSize& size) const {
  const TwipScale one = scale_.Zoomed(1.0);
  const double zoom = std::min(size.width() / one.PxF(kClientWidthTwips),
                               size.height() / one.PxF(kClientHeightTwips));
  return std::clamp(zoom, kMinZoom, kMaxZoom);
}

void ClientArea::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const double zoom = ZoomFor(event->size());
  if (!laidOut_ || std::abs(zoom - scale_.Zoom()) > 1e-9) ApplyZoom(zoom);
  QRect formRect(QPoint(0, 0), form_->size());
  formRect.moveCenter(rect().center());
  form_->move(std::max(0, formRect.left()), std::max(0, formRect.top()));
  line_->setGeometry(0, 0, width(), 2);
}

void ClientArea::ApplyZoom(double zoom) {
  laidOut_ = true;
  scale_ = scale_.Zoomed(zoom);
  static_cast<MarkStyle*>(markStyle_.get())->SetZoom(zoom);
  form_->resize(SizeAt(zoom));
  for (const Placed& p : placed_) p.widget->setGeometry(scale_.Rect(p.rect));
  FitFonts();
  for (const auto& resize : onZoom_) resize(scale_);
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
    // The size the zoom asks for, or the largest below it (to within half a
    // per cent) at which every control of the role shows its texts whole;
    // never below half the size asked for.
    const double full = font.pointSizeF() * scale_.Zoom();
    double points = full;
    if (!fitsAt(full)) {
      double low = full / 2, high = full;
      while (high - low > full / 200) {
        const double mid = (low + high) / 2;
        (fitsAt(mid) ? low : high) = mid;
      }
      points = low;
    }
    font.setPointSizeF(points);
    fonts_[static_cast<std::size_t>(r)] = font;
    if (role == TextRole::Label) form_->setFont(font);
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
      std::min((roomWidth - 1) / client.width(), (roomHeight - 1) / client.height());
  return std::clamp(std::min(zoom, 1.0), kMinZoom, 1.0);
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
  const QSize size = client->SizeAt(zoom) + chrome;
  window.resize(size);
  QRect outer(QPoint(0, 0), size.grownBy(frame));
  outer.moveCenter(available.center());
  // On a screen smaller than the smallest window, the title bar stays reachable.
  outer.moveTopLeft(
      QPoint(std::max(available.left(), outer.left()), std::max(available.top(), outer.top())));
  window.move(outer.topLeft());  // a window's position is that of its frame
  if (!window.isVisible() && window.findChild<QObject*>("FrameWatcher") == nullptr)
    new FrameWatcher(window);
}

}  // namespace ze4::ui
