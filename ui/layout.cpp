#include "layout.h"

#include <QAction>
#include <QButtonGroup>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QRadioButton>
#include <QScrollBar>

#include "channel_chart.h"
#include "decoder/catalogue.h"
#include "picture.h"

namespace ze4::ui {

namespace {

constexpr int kFrameWidth = 3135;

// clang-format off
constexpr FrameSpec kFrames[] = {
    {1, "-Y Axis", {120, 120, kFrameWidth, 2535}},
    {2, "-X Axis", {3360, 120, kFrameWidth, 2535}},
    {3, "+Y Axis", {6600, 120, kFrameWidth, 2535}},
    {4, "+X Axis", {9840, 120, kFrameWidth, 2535}},
    {5, "-Z Axis", {13080, 120, kFrameWidth, 2535}},
    {9, "Battery", {120, 2760, kFrameWidth, 4335}},
    {7, "CDH", {3360, 2760, kFrameWidth, 3975}},
    {6, "Power", {3360, 6840, kFrameWidth, 3375}},
    {8, "Comm", {120, 7200, kFrameWidth, 1575}},
    {10, "Payload", {120, 8880, kFrameWidth, 1815}},
    {12, "Timers", {120, 10800, kFrameWidth, 1575}},
    {14, "I2C Statistics", {3360, 10320, kFrameWidth, 2055}},
    {13, "Last Error in the Log", {6600, 11040, kFrameWidth, 1335}},
    {11, "Graph", {6600, 2760, 9615, 7095}},
};

constexpr RowBlock kRows[] = {
    {1, 0, 7, 360},    {2, 8, 15, 360},   {3, 16, 23, 360},  {4, 24, 31, 360},
    {5, 32, 39, 360},  {9, 58, 63, 720},  {9, 64, 69, 2760}, {7, 40, 46, 600},
    {7, 70, 73, 2760}, {6, 47, 57, 480},  {8, 74, 77, 360},  {10, 78, 82, 360},
    {12, 83, 86, 360}, {14, 87, 92, 360}, {13, 93, 95, 360},
};

constexpr SubheadingSpec kSubheadings[] = {
    {9, "Batt A", 120, 360},
    {9, "Batt B", 120, 2400},
    {7, "Data", 120, 360},
    {7, "Status", 120, 2400},
};
// clang-format on

// Readouts hold numbers up to seven characters in boxes 41 pixels wide: a
// condensed face keeps them whole.
QFont ReadoutFont() {
  QFont font = WindowFont();
  QStringList families{"Arial Narrow", "Liberation Sans Narrow", "Nimbus Sans Narrow"};
  families += font.families();
  font.setFamilies(families);
  return font;
}

QFont FixedFont() {
  QFont font;
  font.setFamilies({"Courier New", "Liberation Mono", "Nimbus Mono PS", "DejaVu Sans Mono"});
  font.setStyleHint(QFont::TypeWriter);
  font.setPointSizeF(9);
  return font;
}

// Gives a child widget its own font and text colour, so that what a frame
// sets for its caption does not spill onto its contents.
void Dress(QWidget* w, const QFont& font, const QColor& text = Qt::black) {
  w->setFont(font);
  QPalette pal = w->palette();
  pal.setColor(QPalette::WindowText, text);
  pal.setColor(QPalette::Text, text);
  w->setPalette(pal);
}

QLabel* MakeLabel(QWidget* parent, const QRect& rect, const QString& text, const QFont& font,
                  const QColor& colour = Qt::black) {
  auto* label = new QLabel(text, parent);
  label->setGeometry(rect);
  Dress(label, font, colour);
  return label;
}

QLineEdit* MakeBox(QWidget* parent, const QRect& rect, const QFont& font, const QColor& text,
                   const QColor& background) {
  auto* box = new QLineEdit(parent);
  box->setReadOnly(true);
  box->setGeometry(rect);
  box->setTextMargins(0, 0, 0, 0);
  box->setContentsMargins(0, 0, 0, 0);
  Dress(box, font, text);
  SetBoxBackground(box, background);
  return box;
}

void BuildMenus(QMainWindow& window, Controls& c) {
  QMenuBar* bar = window.menuBar();
  c.MnuFile = bar->addMenu("File");
  c.MnuFile->setObjectName("MnuFile");
  c.MenuFileOpen = c.MnuFile->addAction("Open");
  c.MenuFileOpen->setObjectName("MenuFileOpen");
  c.MenuFileOpen->setShortcut(QKeySequence::Open);
  c.MenuFileExportCsv = c.MnuFile->addAction("Export CSV...");
  c.MenuFileExportCsv->setObjectName("MenuFileExportCsv");
  c.MenuFileExportCsv->setEnabled(false);
  c.MnuFile->addSeparator();
  c.MenuFileExit = c.MnuFile->addAction("Exit");
  c.MenuFileExit->setObjectName("MenuFileExit");
  c.MenuFileExit->setShortcut(QKeySequence::Quit);

  c.MnuSettings = bar->addMenu("Settings");
  c.MnuSettings->setObjectName("MnuSettings");
  c.WriteTLMFile = c.MnuSettings->addAction("Write TLM File");
  c.WriteTLMFile->setObjectName("WriteTLMFile");
  c.WriteTLMFile->setCheckable(true);
  c.WriteTLMFile->setChecked(true);

  c.MnuInfo = bar->addAction("Info");
  c.MnuInfo->setObjectName("MnuInfo");
}

void BuildFrames(QWidget* central, const TwipScale& scale, Controls& c) {
  const QFont captionFont = WindowFont(true);
  for (const FrameSpec& f : kFrames) {
    auto* frame = new QGroupBox(f.caption, central);
    frame->setObjectName(QString("Frame%1").arg(f.number));
    frame->setGeometry(scale.Rect(f.rect));
    frame->setFont(captionFont);
    QPalette pal = frame->palette();
    pal.setColor(QPalette::WindowText, kCaptionGrey);
    pal.setColor(QPalette::Text, kCaptionGrey);
    pal.setColor(QPalette::Window, kWindowGrey);
    frame->setPalette(pal);
    c.Frame[static_cast<std::size_t>(f.number)] = frame;
  }
  int next = 0;
  for (const SubheadingSpec& s : kSubheadings) {
    QLabel* label =
        MakeLabel(c.Frame[static_cast<std::size_t>(s.frame)], scale.Rect(s.left, s.top, 735, 255),
                  s.text, captionFont, kCaptionGrey);
    c.Subheading[static_cast<std::size_t>(next++)] = label;
  }
}

void BuildChannelRows(const TwipScale& scale, Controls& c) {
  const QFont font = WindowFont();
  const QFont readoutFont = ReadoutFont();
  const ChannelCatalogue& cat = DefaultCatalogue();
  c.Option2Group = new QButtonGroup(c.Frame[1]->parentWidget());
  c.Option2Group->setExclusive(true);
  for (const RowBlock& block : kRows) {
    QGroupBox* frame = c.Frame[static_cast<std::size_t>(block.frame)];
    for (int ch = block.first; ch <= block.last; ++ch) {
      const auto i = static_cast<std::size_t>(ch);
      const int top = block.firstTop + (ch - block.first) * kRowPitchTwips;
      if (ch < kValueCount) {
        auto* mark = new QRadioButton(frame);
        mark->setObjectName(QString("Option2_%1").arg(ch));
        mark->setGeometry(scale.Rect(OptionRect(top)));
        mark->setToolTip(QString::fromStdString(cat[i].Label));
        c.Option2Group->addButton(mark, ch);
        c.Option2[i] = mark;
      }
      c.Label1[i] = MakeLabel(frame, scale.Rect(NameRect(ch, top)), QString(), font);
      c.Label1[i]->setObjectName(QString("Label1_%1").arg(ch));
      c.Text1[i] =
          MakeBox(frame, scale.Rect(ReadoutRect(ch, top)), readoutFont, Qt::black, kReadoutWhite);
      c.Text1[i]->setObjectName(QString("Text1_%1").arg(ch));
      if (ch < kValueCount) {
        c.Label2[i] = MakeLabel(frame, scale.Rect(UnitRect(ch, top)), QString(), font);
        c.Label2[i]->setObjectName(QString("Label2_%1").arg(ch));
        if (HasRightAlignedUnit(ch)) c.Label2[i]->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
      }
    }
  }
}

void BuildStatusArea(QWidget* central, const TwipScale& scale, Controls& c) {
  const QFont font = WindowFont();
  const QFont bold = WindowFont(true);

  auto* chart = new ChannelChart(c.Frame[11]);
  chart->setObjectName("MSChart1");
  chart->setGeometry(scale.Rect(120, 240, 9375, 6735));
  chart->setToolTip("graphical value");
  c.MSChart1 = chart;

  auto* hex = new QPlainTextEdit(central);
  hex->setObjectName("Text4");
  hex->setReadOnly(true);
  hex->setGeometry(scale.Rect(6600, 9960, 9615, 855));
  hex->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  hex->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  Dress(hex, FixedFont());
  SetBoxBackground(hex, kWindowGrey);
  c.Text4 = hex;

  c.time1 = MakeLabel(central, scale.Rect(9960, 11040, 1215, 255), "RTC Time (PDT)", font);
  c.Label4 = MakeLabel(central, scale.Rect(9960, 11280, 1455, 255), "Snapshot Seqence", font);
  c.Label6 = MakeLabel(central, scale.Rect(9960, 11520, 1095, 255), "Source Call", font);
  c.Label7 = MakeLabel(central, scale.Rect(9960, 12120, 495, 255), "Frame", font);
  c.Text3[1] = MakeBox(central, scale.Rect(11640, 11040, 2175, 285), bold, Qt::black, kWindowGrey);
  c.Text3[2] = MakeBox(central, scale.Rect(11640, 11280, 975, 285), bold, Qt::black, kWindowGrey);
  c.Text3[3] =
      MakeBox(central, scale.Rect(11640, 11520, 975, 285), bold, kSourceCallBlue, kWindowGrey);
  for (int j = 1; j <= 3; ++j)
    c.Text3[static_cast<std::size_t>(j)]->setObjectName(QString("Text3_%1").arg(j));

  c.Text2 = MakeBox(central, scale.Rect(10680, 12120, 735, 195), font, Qt::black, kWindowGrey);
  c.Text2->setObjectName("Text2");
  c.Text2->setFrame(false);

  auto* scroll = new QScrollBar(Qt::Horizontal, central);
  scroll->setObjectName("HScroll1");
  scroll->setGeometry(scale.Rect(11640, 12000, 1095, 375));
  scroll->setRange(1, 1);
  scroll->setValue(1);
  scroll->setSingleStep(1);
  scroll->setPageStep(10);
  scroll->setTracking(false);  // a dragged thumb counts once, when released
  scroll->setEnabled(false);
  c.HScroll1 = scroll;

  auto* progress = new QProgressBar(central);
  progress->setObjectName("LoadProgress");
  progress->setGeometry(scale.Rect(12840, 12000, 1815, 375));
  progress->setRange(0, 1000);
  progress->setTextVisible(false);
  progress->setToolTip("Reading the log");
  progress->hide();
  c.LoadProgress = progress;

  auto* image = new QLabel(central);
  image->setObjectName("Image1");
  image->setGeometry(scale.Rect(14760, 10920, 1410, 1365));
  image->setFrameShape(QFrame::Box);
  image->setLineWidth(1);
  image->setPixmap(SpacecraftPicture(image->contentsRect().size(), image->devicePixelRatioF()));
  image->setScaledContents(true);
  c.Image1 = image;

  auto* line = new QFrame(central);
  line->setObjectName("Line1");
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  line->setGeometry(0, 0, scale.Px(16560), 2);
  c.Line1 = line;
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
std::span<const RowBlock> RowTable() { return kRows; }
std::span<const SubheadingSpec> SubheadingTable() { return kSubheadings; }

bool IsWideReadout(int channel) {
  // clang-format off
  switch (channel) {
    case 58: case 59: case 64: case 65:  // battery protection and status bytes
    case 70: case 71: case 72: case 73:  // CDH status
    case 78:                             // payload status
      return true;
    default:
      return (channel >= 74 && channel <= 77) || (channel >= 83 && channel <= 92);
  }
  // clang-format on
}

bool HasRightAlignedUnit(int channel) { return (channel >= 74 && channel <= 83); }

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
  if (channel >= 79 && channel <= 82) return {2520, top, 255, 255};
  if (HasRightAlignedUnit(channel)) return {2760, top, 255, 255};
  return {2640, top, 375, 255};
}

void SetBoxBackground(QWidget* box, const QColor& colour) {
  QPalette pal = box->palette();
  if (pal.color(QPalette::Base) == colour) return;
  pal.setColor(QPalette::Base, colour);
  box->setPalette(pal);
}

void BuildMainWindow(QMainWindow& window, const TwipScale& scale, Controls& c) {
  window.setFont(WindowFont());
  QPalette pal = window.palette();
  pal.setColor(QPalette::Window, kWindowGrey);
  window.setPalette(pal);

  auto* central = new QWidget(&window);
  central->setObjectName("Form1");
  central->setFixedSize(scale.Px(kClientWidthTwips), scale.Px(kClientHeightTwips));
  central->setAutoFillBackground(true);
  window.setCentralWidget(central);

  BuildMenus(window, c);
  BuildFrames(central, scale, c);
  BuildChannelRows(scale, c);
  BuildStatusArea(central, scale, c);
}

}  // namespace ze4::ui
