// The main window on its real widgets: layout and start state, a load of a
// fixture log, the display formats, navigation and channel selection.
#include <QAction>
#include <QButtonGroup>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include "catalogue.h"
#include "channel_chart.h"
#include "display.h"
#include "fixture.h"
#include "layout.h"
#include "main_window.h"
#include "navigation.h"

using namespace ze4;
using namespace ze4::ui;

namespace {

// Reads the Base role of the palette, the colour the window changes to mark the picked readout;
// tests compare it with kPickedYellow and kReadoutWhite.
QColor Background(const QWidget* w) { return w->palette().color(QPalette::Base); }

// Counts checked channel marks across all of Option2, so a test can tell "none" (before a load)
// from "exactly one" from more than one.
int MarksSet(const Controls& c) {
  int n = 0;
  for (const QRadioButton* b : c.Option2) n += b->isChecked() ? 1 : 0;
  return n;
}

}  // namespace

// Each test function gets a new MainWindow from init and loses it in cleanup, so no selection,
// position or loaded log carries from one test into the next; fixture logs share one temporary
// directory for the whole run.
class WindowTest : public QObject {
  Q_OBJECT

 private:
  // Holds every fixture log written by Log; it lives as long as the test object, so the paths
  // handed to OpenPath stay valid.
  QTemporaryDir dir_;
  std::unique_ptr<MainWindow> window_;

  // Shorthand for the window's table of controls, used by every check below.
  const Controls& C() const { return window_->Ui(); }

  // A fixture that cannot be written stops the whole run with qFatal rather than failing one row,
  // since every later step would open a missing file.
  QString Log(const QString& name, const QByteArray& bytes) {
    const QString path = dir_.filePath(name);
    if (!uitest::WriteFile(path, bytes)) qFatal("cannot write fixture %s", qPrintable(path));
    return path;
  }

  // The file name carries the beacon count, so two loads of the same size in one test rewrite the
  // same file; the load must report Ok for the test to go on.
  void Load(int beacons) {
    window_->OpenPath(Log(QString("fixture%1.kss").arg(beacons), uitest::FixtureLog(beacons)));
    QVERIFY(window_->LastLoad().Ok());
  }

 private slots:
  // The message presenter is replaced so that any message box the window would show fails the test
  // at once instead of waiting for a click.
  void init() {
    window_ = std::make_unique<MainWindow>();
    window_->Ui().WriteTLMFile->setChecked(false);  // no reports next to the fixtures
    window_->SetMessagePresenter(
        [](QWidget*, const QString& text) { QFAIL(qPrintable("unexpected message: " + text)); });
    window_->show();
    // Waiting until the window is exposed makes geometry, focus and key delivery behave as they do
    // on screen, which the layout and key tests depend on.
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
  }
  void cleanup() { window_.reset(); }

  // A twip is 1/1440 inch, so at 96 dpi 15 twips make one pixel and 16320 twips make 1088. Rect
  // scales the edges, not the size: at 96 dpi and zoom 0.6 the top is 2760*0.04 = 110.4 -> 110 and
  // the bottom (2760+285)*0.04 = 121.8 -> 122, giving height 12 where 285*0.04 alone would give
  // 11.
  void twipsFollowTheScreensDpi() {
    QCOMPARE(TwipScale(96).Px(15), 1);
    QCOMPARE(TwipScale(96).Px(16320), 1088);
    QCOMPARE(TwipScale(192).Px(16320), 2176);
    QCOMPARE(TwipScale(144).Rect(120, 120, 3135, 2535), QRect(12, 12, 314, 254));
    QCOMPARE(TwipScale(96, 2.0).Px(16320), 2176);
    QCOMPARE(TwipScale(96, 0.6).Rect(1920, 2760, 855, 285), QRect(77, 110, 34, 12));
  }

  void startState() {
    QCOMPARE(window_->windowTitle(), QString("Tolvane ZE-4 Telemetry Decoder"));
    // A maximum width above the minimum width shows the window can be resized.
    QVERIFY(window_->maximumSize().width() > window_->minimumSize().width());  // resizable
    const TwipScale scale = TwipScale::OfPrimaryScreen();
    QCOMPARE(C().Client->Form()->size(),
             QSize(scale.Px(kFormWidthTwips), scale.Px(kFormHeightTwips)));

    const ChannelCatalogue& cat = DefaultCatalogue();
    // Channels from kValueCount up have no unit label, so Label2 is checked only below it; every
    // readout must start empty and read-only.
    for (int i = 0; i < kChannelCount; ++i) {
      const auto ch = static_cast<std::size_t>(i);
      QCOMPARE(C().Label1[ch]->text(), QString::fromStdString(cat[ch].Label));
      if (i < kValueCount) QCOMPARE(C().Label2[ch]->text(), QString::fromStdString(cat[ch].Unit));
      QVERIFY2(C().Text1[ch]->text().isEmpty(), qPrintable(QString("Text1(%1)").arg(i)));
      QVERIFY(C().Text1[ch]->isReadOnly());
    }
    QCOMPARE(C().Label1[93]->text(), QString("Date"));
    QCOMPARE(C().Label1[94]->text(), QString("Error Code"));
    QCOMPARE(C().Label1[95]->text(), QString("Error Address"));
    // Text3 is used from index 1; boxes 1 to 3 hold the clock, sequence number and source call.
    for (int j = 1; j <= 3; ++j) QVERIFY(C().Text3[static_cast<std::size_t>(j)]->text().isEmpty());
    QVERIFY(C().Text2->text().isEmpty());
    QVERIFY(C().Text4->toPlainText().isEmpty());
    QVERIFY(!C().HScroll1->isEnabled());
    QCOMPARE(C().HScroll1->minimum(), 1);
    QCOMPARE(C().HScroll1->value(), 1);
    QCOMPARE(MarksSet(C()), 0);
    QVERIFY(C().WriteTLMFile->isCheckable());
    // Captions as shown, the mnemonics' marks taken out.
    QCOMPARE(C().MenuFileOpen->text().remove('&'), QString("Open"));
    QCOMPARE(C().MenuFileExit->text().remove('&'), QString("Exit"));
    QCOMPARE(C().WriteTLMFile->text().remove('&'), QString("Write TLM File"));
    QCOMPARE(C().MnuInfo->text().remove('&'), QString("Info"));
    QCOMPARE(C().MSChart1->toolTip(), QString("graphical value"));
    QCOMPARE(C().MSChart1->RowCount(), 0LL);
    // The source call box has its own dark blue text before any load.
    QCOMPARE(C().Text3[3]->palette().color(QPalette::Text), QColor(0, 0, 0xC0));
  }

  // Every frame, and one row of each kind, where the layout table puts it
  // (at zoom 1, where the window opens on a large screen). Where a box needs
  // more room than the table gave it, the row says where it went.
  void layoutPositions_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("twips");
    QTest::newRow("Frame1") << "Frame1" << QRect(90, 90, 3720, 2430);
    QTest::newRow("Frame9") << "Frame9" << QRect(90, 2610, 3720, 4350);
    QTest::newRow("Frame11") << "Frame11" << QRect(7710, 2610, 11340, 6375);
    QTest::newRow("Frame13") << "Frame13" << QRect(7710, 10650, 3720, 1230);
    QTest::newRow("Frame14") << "Frame14" << QRect(3900, 9930, 3720, 1950);
    QTest::newRow("first row") << "Option2_0" << QRect(120, 360, 255, 255);
    // Rows sit 240 twips apart from the first at 720, so the fourth row starts at 720 + 3*240.
    QTest::newRow("narrow readout") << "Text1_61" << QRect(2295, 720 + 3 * 240, 795, 285);
    QTest::newRow("wide readout") << "Text1_64" << QRect(2295, 2760, 960, 285);
    // A widened readout of 960 twips pushes its unit from 3120 (2295 + 795 + 30) to 3285 (2295 +
    // 960 + 30).
    QTest::newRow("battery current, widened") << "Text1_62" << QRect(2295, 720 + 4 * 240, 960, 285);
    QTest::newRow("its unit, moved") << "Label2_62" << QRect(3285, 720 + 4 * 240, 345, 255);
    QTest::newRow("Batt B name") << "Label1_69" << QRect(420, 2760 + 5 * 240, 1845, 255);
    QTest::newRow("unit") << "Label2_47" << QRect(3120, 480, 345, 255);
    QTest::newRow("unit after a wide readout") << "Label2_83" << QRect(3285, 360, 345, 255);
    QTest::newRow("unit, right-aligned") << "Label2_80" << QRect(3120, 840, 345, 255);
    QTest::newRow("status row") << "Text1_73" << QRect(2295, 2760 + 3 * 240, 960, 285);
    QTest::newRow("last error name") << "Label1_94" << QRect(120, 600, 1380, 255);
    QTest::newRow("last error readout") << "Text1_95" << QRect(1530, 840, 2070, 285);
    QTest::newRow("chart") << "MSChart1" << QRect(120, 240, 11100, 6015);
    QTest::newRow("hex dump") << "Text4" << QRect(7710, 9075, 11340, 1485);
    QTest::newRow("clock") << "Text3_1" << QRect(13410, 10950, 3930, 285);
    QTest::newRow("sequence number") << "Text3_2" << QRect(13410, 11250, 825, 285);
    QTest::newRow("source call, widened") << "Text3_3" << QRect(13410, 11550, 1740, 285);
    // The navigation strip's controls, in twips of the strip.
    QTest::newRow("indicator, at the strip's right") << "Text2" << QRect(16740, 60, 2310, 255);
    QTest::newRow("scroll bar, across the strip") << "HScroll1" << QRect(780, 30, 15900, 300);
    QTest::newRow("picture") << "Image1" << QRect(17780, 10650, 1270, 1230);
  }
  // The widget is found by objectName, so each name in the table must match the name the window
  // sets; the expected pixels come through the same Rect scaling the window uses.
  void layoutPositions() {
    QFETCH(QString, name);
    QFETCH(QRect, twips);
    const auto* w = window_->findChild<QWidget*>(name);
    QVERIFY2(w != nullptr, qPrintable(name));
    const TwipScale scale = TwipScale::OfPrimaryScreen();
    QCOMPARE(w->geometry(), scale.Rect(twips.x(), twips.y(), twips.width(), twips.height()));
  }

  void frameCaptions() {
    // Index 0 is empty because frames are numbered from 1; the table covers frames 1 to 14, which
    // kFrameCount must not exceed.
    const char* captions[] = {nullptr,         "-Y Axis",
                              "-X Axis",       "+Y Axis",
                              "+X Axis",       "-Z Axis",
                              "Power",         "CDH",
                              "Comm",          "Battery",
                              "Payload",       "Graph",
                              "Timers",        "Last Error in the Log",
                              "I2C Statistics"};
    for (int f = 1; f <= kFrameCount; ++f)
      QCOMPARE(C().Frame[static_cast<std::size_t>(f)]->title(), QString(captions[f]));
    QVERIFY(C().Frame[1]->font().bold());
    QCOMPARE(C().Frame[1]->palette().color(QPalette::WindowText), QColor(0x80, 0x80, 0x80));
    QVERIFY(!C().Label1[0]->font().bold());  // the caption's font stays on the caption
  }

  // Status channels show eight binary digits (5 -> 00000101), counts show a plain integer,
  // measures show two decimals with no grouping.
  void displayFormats_data() {
    QTest::addColumn<int>("channel");
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("status byte") << 58 << 5.0 << "00000101";
    QTest::newRow("status zero") << 78 << 0.0 << "00000000";
    QTest::newRow("status 255") << 74 << 255.0 << "11111111";
    QTest::newRow("count") << 72 << 123.0 << "123";
    QTest::newRow("24-bit timer") << 83 << 16777215.0 << "16777215";
    QTest::newRow("i2c count") << 92 << 65535.0 << "65535";
    QTest::newRow("measure") << 0 << 2.5 << "2.50";
    QTest::newRow("no thousands separator") << 63 << 1234.5 << "1234.50";
    QTest::newRow("negative measure") << 61 << -1.0 << "-1.00";
  }
  // Each row is checked with both decimal separators; binary and integer texts hold no '.', so the
  // replace leaves them unchanged and one expected text serves both.
  void displayFormats() {
    QFETCH(int, channel);
    QFETCH(double, value);
    QFETCH(QString, text);
    SnapshotRecord rec;
    rec.Values[static_cast<std::size_t>(channel)] = value;
    QCOMPARE(ReadoutText(channel, rec, '.'), text);
    QCOMPARE(ReadoutText(channel, rec, ','), QString(text).replace('.', ','));
  }

  // Channels 93 to 95 come from the ErrLog fields, not from Values; the date is shown as stored,
  // without padding its fields.
  void lastErrorFields() {
    SnapshotRecord rec;
    rec.ErrLogCode = -2;
    rec.ErrLogDate.Set("09/5/12 7:8:9");
    rec.ErrLogAddress.Set("0BADF00D");
    QCOMPARE(ReadoutText(93, rec, '.'), QString("09/5/12 7:8:9"));
    QCOMPARE(ReadoutText(94, rec, '.'), QString("-2"));
    QCOMPARE(ReadoutText(95, rec, '.'), QString("0BADF00D"));
  }

  // The fixture's sequence numbers start at 261, so snapshot k has number 260 + k; the first
  // snapshot is shown and channel 0 is picked.
  void loadShowsFirstSnapshotAndChartsChannel0() {
    Load(17);
    QCOMPARE(C().Text2->text(), QString("#1 / 17"));
    QCOMPARE(C().Text3[1]->text(), QString("09/27/12 17:05:03"));
    QCOMPARE(C().Text3[2]->text(), QString("261"));
    QCOMPARE(C().Text3[3]->text(), QString("Q7KZ"));  // the beacon's sender, not the last frame's
    const std::pair<int, const char*> readouts[] = {
        {0, "0.02"},   {3, "2.00"},           {58, "00000101"}, {60, "2.50"},
        {61, "20.00"}, {72, "123"},           {78, "00000000"}, {83, "1000000"},
        {87, "7"},     {93, "09/5/12 7:8:9"}, {94, "-2"},       {95, "0BADF00D"}};
    for (const auto& [channel, text] : readouts)
      QCOMPARE(C().Text1[static_cast<std::size_t>(channel)]->text(), QString(text));
    const QString hex = C().Text4->toPlainText();
    // The dump shows the 128 info bytes as "XX " each: 128 * 3 = 384 characters.
    QCOMPARE(hex.size(), 384);
    QVERIFY(hex.startsWith("00 05 01 09 1B 0C 11 05 03 "));

    QVERIFY(C().HScroll1->isEnabled());
    QCOMPARE(C().HScroll1->maximum(), 17);
    QVERIFY(C().Option2[0]->isChecked());
    QCOMPARE(MarksSet(C()), 1);
    QCOMPARE(Background(C().Text1[0]), kPickedYellow);
    QCOMPARE(Background(C().Text1[1]), kReadoutWhite);
    // The chart frame's title is the picked channel's label with its unit in brackets.
    QCOMPARE(C().Frame[11]->title(), QString("Solar Panel Volts   [V]"));

    const ChannelChart* chart = C().MSChart1;
    QCOMPARE(chart->RowCount(), 17LL);
    QCOMPARE(chart->Points().size(), 17);
    // Each point has the snapshot's index as x and channel 0 of that snapshot, read back from the
    // loader, as y; the row label is its sequence number.
    for (int k = 1; k <= 17; ++k) {
      QCOMPARE(chart->RowLabel(k), QString::number(260 + k));
      const QPointF p = chart->Points().at(k - 1);
      QCOMPARE(p.x(), double(k));
      QCOMPARE(p.y(), window_->Loader().Snapshot(k).Values[0]);
    }
    const QStringList labels = chart->RowAxisLabels();
    QVERIFY(!labels.isEmpty());
    QCOMPARE(labels.first(), QString("261"));
    QCOMPARE(labels.last(), QString("277"));
  }

  // From position 1 a single step goes to 2, a page step of 10 goes to 12, and ToMaximum goes to
  // 17; the sequence box follows at 260 + position.
  void scrollBarSteps() {
    Load(17);
    C().HScroll1->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    QCOMPARE(C().Text2->text(), QString("#2 / 17"));
    QCOMPARE(C().Text3[2]->text(), QString("262"));
    C().HScroll1->triggerAction(QAbstractSlider::SliderPageStepAdd);
    QCOMPARE(C().Text2->text(), QString("#12 / 17"));
    QCOMPARE(C().Text3[2]->text(), QString("272"));
    C().HScroll1->triggerAction(QAbstractSlider::SliderToMaximum);
    QCOMPARE(C().Text2->text(), QString("#17 / 17"));
    QCOMPARE(C().Text3[3]->text(), QString("Q7KZ"));
  }

  void keysStep_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("expected");
    // From position 5: Right 6, Left 4, PageDown 5 + 10 = 15, PageUp 5 - 10 clamped to 1, End 17,
    // Home 1.
    QTest::newRow("right") << int(Qt::Key_Right) << 6;
    QTest::newRow("left") << int(Qt::Key_Left) << 4;
    QTest::newRow("page down") << int(Qt::Key_PageDown) << 15;
    QTest::newRow("page up") << int(Qt::Key_PageUp) << 1;
    QTest::newRow("end") << int(Qt::Key_End) << 17;
    QTest::newRow("home") << int(Qt::Key_Home) << 1;
  }
  void keysStep() {
    QFETCH(int, key);
    QFETCH(int, expected);
    Load(17);
    C().HScroll1->setValue(5);
    // Whichever control has the focus: a readout, a mark, the hex dump.
    for (QWidget* target :
         {static_cast<QWidget*>(C().Text1[10]), static_cast<QWidget*>(C().Option2[3]),
          static_cast<QWidget*>(C().Text4)}) {
      // Reset on each pass, because the previous key already moved the position.
      C().HScroll1->setValue(5);
      target->setFocus();
      // Line edits, radio buttons and text edits would normally take arrows, Home and End for
      // themselves; the test requires these keys to move the snapshot whichever of them has the
      // focus.
      QTest::keyClick(target, Qt::Key(key));
      QCOMPARE(C().HScroll1->value(), expected);
      QCOMPARE(C().Text2->text(), QString("#%1 / 17").arg(expected));
      QCOMPARE(C().Text3[2]->text(), QString::number(260 + expected));
    }
  }

  void navigationTargetsStayInRange() {
    // Going by these rows the arguments are key, position, first and last: moves are clamped into
    // the range, and a key with no meaning gives no target.
    QCOMPARE(NavigationTarget(Qt::Key_Left, 1, 1, 17).value_or(-1), 1);
    QCOMPARE(NavigationTarget(Qt::Key_PageDown, 12, 1, 17).value_or(-1), 17);
    QCOMPARE(NavigationTarget(Qt::Key_End, 1, 1, 1).value_or(-1), 1);
    QVERIFY(!NavigationTarget(Qt::Key_A, 3, 1, 17).has_value());
  }

  // Before any load the scroll bar is disabled, so an arrow key leaves it at 1 and the indicator
  // stays empty.
  void keysDoNothingBeforeALoad() {
    C().Text1[5]->setFocus();
    QTest::keyClick(C().Text1[5], Qt::Key_Right);
    QCOMPARE(C().HScroll1->value(), 1);
    QVERIFY(C().Text2->text().isEmpty());
  }

  // Clicking a mark moves the one mark, the yellow highlight, the chart title and the chart data
  // to that channel; 20.0 is channel 61 of the first fixture snapshot, shown as "20.00" after a
  // load.
  void selectingAChannelKeepsOneMark() {
    Load(17);
    QTest::mouseClick(C().Option2[61], Qt::LeftButton);
    QVERIFY(C().Option2[61]->isChecked());
    QCOMPARE(MarksSet(C()), 1);
    QCOMPARE(window_->SelectedChannel(), 61);
    for (int j = 0; j < kValueCount; ++j) {
      QCOMPARE(Background(C().Text1[static_cast<std::size_t>(j)]),
               j == 61 ? kPickedYellow : kReadoutWhite);
    }
    QCOMPARE(C().Frame[11]->title(), QString("Temperature   [C]"));
    QCOMPARE(C().MSChart1->Points().at(0).y(), 20.0);

    // A mark in another frame: still exactly one.
    QTest::mouseClick(C().Option2[84], Qt::LeftButton);
    QCOMPARE(MarksSet(C()), 1);
    QVERIFY(C().Option2[84]->isChecked());
    // A channel with no unit shows empty brackets.
    QCOMPARE(C().Frame[11]->title(), QString("Sensor Snapshot   []"));
    QCOMPARE(Background(C().Text1[61]), kReadoutWhite);
    QCOMPARE(Background(C().Text1[93]),
             kReadoutWhite);  // the last-error readouts are never coloured
  }

  // Each load resets the pick to channel 0, whatever was picked before.
  void nextLoadPicksChannel0Again() {
    Load(17);
    QTest::mouseClick(C().Option2[61], Qt::LeftButton);
    Load(17);
    QVERIFY(C().Option2[0]->isChecked());
    QCOMPARE(MarksSet(C()), 1);
    QCOMPARE(Background(C().Text1[0]), kPickedYellow);
    QCOMPARE(Background(C().Text1[61]), kReadoutWhite);
    QCOMPARE(C().Frame[11]->title(), QString("Solar Panel Volts   [V]"));
  }

  // The position survives a load when it lies in the new range, else it comes
  // down to the new last snapshot; window and indicator agree either way.
  void positionAcrossLoads_data() {
    QTest::addColumn<int>("position");
    QTest::addColumn<int>("second");
    QTest::addColumn<QString>("indicator");
    QTest::addColumn<QString>("seqNo");
    QTest::newRow("kept") << 3 << 5 << "#3 / 5"
                          << "263";
    QTest::newRow("brought into range") << 10 << 5 << "#5 / 5"
                                        << "265";
    // Text with no frame in it loads as zero snapshots: the indicator shows "- / 0" and the
    // sequence box is cleared.
    QTest::newRow("empty log") << 10 << 0 << "- / 0"
                               << "";
  }
  // Position 3 fits a 5-snapshot log and stays; position 10 does not and becomes 5; chart rows and
  // points always match the new count.
  void positionAcrossLoads() {
    QFETCH(int, position);
    QFETCH(int, second);
    QFETCH(QString, indicator);
    QFETCH(QString, seqNo);
    Load(17);
    C().HScroll1->setValue(position);
    window_->OpenPath(Log(
        "second.kss", second > 0 ? uitest::FixtureLog(second) : QByteArray("no frames at all")));
    QCOMPARE(window_->Loader().SnapshotCount(), static_cast<long long>(second));
    QCOMPARE(C().Text2->text(), indicator);
    QCOMPARE(C().Text3[2]->text(), seqNo);  // with no snapshot, nothing of the previous log
    QCOMPARE(C().MSChart1->RowCount(), static_cast<long long>(second));
    QCOMPARE(C().MSChart1->Points().size(), second);
  }

  // An empty log is not reported as an error, since the presenter would fail the test; the scroll
  // bar is enabled with range 1 to 1, so End cannot move it.
  void emptyFirstLoad() {
    window_->OpenPath(Log("empty.kss", QByteArray()));
    QCOMPARE(C().Text2->text(), QString("- / 0"));  // no beacon shown, none loaded
    QVERIFY(C().HScroll1->isEnabled());
    QCOMPARE(C().HScroll1->minimum(), 1);
    QCOMPARE(C().HScroll1->maximum(), 1);
    QVERIFY(C().Text1[0]->text().isEmpty());  // no figures that could pass for data
    QVERIFY(C().Text1[58]->text().isEmpty());
    QCOMPARE(C().MSChart1->Points().size(), 0);
    QVERIFY(C().Text3[3]->text().isEmpty());  // no frame was examined
    C().Text1[3]->setFocus();
    QTest::keyClick(C().Text1[3], Qt::Key_End);
    QCOMPARE(C().HScroll1->value(), 1);
  }

  // A clock whose bytes make no date is shown as it reads, marked; the
  // bounds of each field are where the mark starts.
  void invalidClockIsMarked_data() {
    // Valid ranges implied by the rows: month 1-12, day 1-31, hour 0-23, minute and second 0-59,
    // and any year byte; fields are padded to two digits but wider values such as 255 are shown in
    // full.
    QTest::addColumn<QList<int>>("clock");  // month, day, year, hour, minute, second
    QTest::addColumn<QString>("shown");
    const QString invalid = kClockInvalidMark;
    // clang-format off
    QTest::newRow("a date")        << QList<int>{9, 27, 12, 17, 5, 3}     << "09/27/12 17:05:03";
    QTest::newRow("last moments")  << QList<int>{12, 31, 255, 23, 59, 59} << "12/31/255 23:59:59";
    QTest::newRow("first moments") << QList<int>{1, 1, 0, 0, 0, 0}       << "01/01/00 00:00:00";
    QTest::newRow("month 0")       << QList<int>{0, 27, 12, 17, 5, 3}     << "00/27/12 17:05:03" + invalid;
    QTest::newRow("month 13")      << QList<int>{13, 27, 12, 17, 5, 3}    << "13/27/12 17:05:03" + invalid;
    QTest::newRow("day 0")         << QList<int>{9, 0, 12, 17, 5, 3}      << "09/00/12 17:05:03" + invalid;
    QTest::newRow("day 32")        << QList<int>{9, 32, 12, 17, 5, 3}     << "09/32/12 17:05:03" + invalid;
    QTest::newRow("hour 24")       << QList<int>{9, 27, 12, 24, 5, 3}     << "09/27/12 24:05:03" + invalid;
    QTest::newRow("minute 60")     << QList<int>{9, 27, 12, 17, 60, 3}    << "09/27/12 17:60:03" + invalid;
    QTest::newRow("second 60")     << QList<int>{9, 27, 12, 17, 5, 60}    << "09/27/12 17:05:60" + invalid;
    QTest::newRow("all 255")       << QList<int>{255, 255, 255, 255, 255, 255}
                                   << "255/255/255 255:255:255" + invalid;
    // clang-format on
  }
  // The log is one beacon with a patched clock followed by a normal second beacon, so moving to
  // snapshot 2 shows the mark being cleared.
  void invalidClockIsMarked() {
    QFETCH(QList<int>, clock);
    QFETCH(QString, shown);
    QByteArray info = uitest::BeaconInfo(1);
    // info[0] holds frame position 18, so the clock at positions 21 to 26 is at indices 3 to 8, in
    // the order month, day, year, hour, minute, second.
    for (int i = 0; i < 6; ++i) info[21 - 18 + i] = static_cast<char>(clock[i]);
    window_->OpenPath(Log(
        "clock.kss", uitest::KissFrame(uitest::Ax25("Q7KZ", "Q7KZ", info)) + uitest::Beacon(2)));
    QCOMPARE(C().Text3[kRtcTimeBox]->text(), shown);
    C().HScroll1->setValue(2);  // the next beacon's good clock loses the mark
    QCOMPARE(C().Text3[kRtcTimeBox]->text(), QString("09/27/12 17:05:03"));
  }
};

// QTEST_MAIN builds the application object and runs every private slot; the moc include is needed
// because Q_OBJECT is declared in this .cpp file.
QTEST_MAIN(WindowTest)
#include "window_test.moc"
