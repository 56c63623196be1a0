// Edit > Find Beacon... on the real window and its dialog: a condition typed
// as an operator types it, Find Next and Find Previous from the beacon on
// screen (and nothing found), Mark All on the chart, and the marks going
// when the condition changes, when they are cleared and when the dialog
// closes; over a log, and over an archive's timeline on both X axes.
#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>
#include <sstream>

#include "channel_chart.h"
#include "display.h"
#include "find_dialog.h"
#include "fixture.h"
#include "main_window.h"
#include "tlm_tool.h"

using namespace ze4;
using namespace ze4::ui;
using namespace ze4::uitest;

namespace {

// Channel 72 (CDH Status/Reset Count) reads 200 in these beacons, 123 in the others.
const QList<int> kResets = {4, 9, 11, 15, 23};

// n fixture beacons, beacon k sent k seconds after the first; kResets' carry
// 200 resets; beacon `noDate`'s clock is no date (month 13).
QByteArray FindLog(int n, int noDate = 0) {
  QByteArray log;
  for (int k = 1; k <= n; ++k) {
    QByteArray info = BeaconInfo(k);
    info[25 - 18] = static_cast<char>(5 + k / 60);  // minute
    info[26 - 18] = static_cast<char>(k % 60);      // second
    if (kResets.contains(k)) info[103 - 18] = static_cast<char>(200);
    if (k == noDate) info[21 - 18] = 13;
    log += KissFrame(Ax25("Q7KZ", "Q7KZ", info));
  }
  return log;
}

QList<double> Xs(const QList<QPointF>& points) {
  QList<double> xs;
  for (const QPointF& p : points) xs << p.x();
  return xs;
}

}  // namespace

class FindTest : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir dir_;
  std::unique_ptr<MainWindow> window_;
  QStringList messages_;

  const Controls& C() const { return window_->Ui(); }
  QString Path(const QString& name) const { return dir_.filePath(name); }
  QAction* Menu(const char* name) const { return window_->findChild<QAction*>(name); }
  FindDialog* Dialog() const { return window_->FindBox(); }
  QLineEdit* Condition() const { return Dialog()->findChild<QLineEdit*>("FindCondition"); }
  QPushButton* Button(const char* name) const { return Dialog()->findChild<QPushButton*>(name); }
  QLabel* Message() const { return Dialog()->findChild<QLabel*>("FindMessage"); }
  void Type(const QString& condition) {
    Condition()->selectAll();
    QTest::keyClicks(Condition(), condition);
  }
  void Click(const char* button) { QTest::mouseClick(Button(button), Qt::LeftButton); }
  int Position() const { return C().HScroll1->value(); }

 private slots:
  void init() {
    messages_.clear();
    window_ = std::make_unique<MainWindow>();
    window_->SetMessagePresenter([this](QWidget*, const QString& text) { messages_ << text; });
    window_->Ui().WriteTLMFile->setChecked(false);
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
  }
  void cleanup() {
    QVERIFY2(messages_.isEmpty(), qPrintable(messages_.join('\n')));
    window_.reset();
  }

  void findNextPreviousAndMarkAllOverALog() {
    // Nothing to search before a log: the command waits for beacons.
    QVERIFY(!Menu("MenuEditFind")->isEnabled());
    QVERIFY(WriteFile(Path("pass.kss"), FindLog(20)));
    window_->OpenPath(Path("pass.kss"));
    QVERIFY(window_->LastLoad().Ok());
    QVERIFY(Menu("MenuEditFind")->isEnabled());
    QCOMPARE(Menu("MenuEditFind")->shortcut(), QKeySequence("Ctrl+F"));
    // The Edit menu comes right after File.
    const QList<QAction*> menus = window_->menuBar()->actions();
    QCOMPARE(menus.indexOf(C().MnuFile->menuAction()), 0);
    QCOMPARE(menus.value(1)->text(), QString("&Edit"));

    // Ctrl+F opens the dialog beside the window, which stays usable.
    window_->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window_.get()));
    QTest::keyClick(C().Text1[4], Qt::Key_F, Qt::ControlModifier);
    QVERIFY(Dialog() != nullptr);
    QTRY_VERIFY(Dialog()->isVisible());
    QVERIFY(!Dialog()->isModal());
    QVERIFY(QApplication::activeModalWidget() == nullptr);
    QVERIFY(!Button("FindNext")->isEnabled());  // nothing typed yet

    // A name in quotes, a decimal comma, and a value compared as the window
    // shows it (2.49856 V shows as 2.50).
    Type("\"CDH Status/Reset Count\" = 200 and \"Battery Batt A/Voltage\" = 2,5");
    QCOMPARE(Position(), 1);
    Click("FindNext");
    QCOMPARE(Position(), 4);
    QCOMPARE(Message()->text(), QString("Beacon #4 matches."));
    QCOMPARE(C().Text2->text(), QString("#4 / 20"));
    QCOMPARE(C().MSChart1->MarkedRow(), 4LL);      // the chart's mark follows
    QTest::keyClick(Condition(), Qt::Key_Return);  // Return finds the next
    QCOMPARE(Position(), 9);
    Click("FindNext");
    Click("FindNext");
    QCOMPARE(Position(), 15);
    // None after the last: the dialog says so, in red, and the window stays.
    Click("FindNext");
    QCOMPARE(Position(), 15);
    QCOMPARE(Message()->text(), QString("No beacon after #15 matches."));
    QVERIFY(Message()->styleSheet().contains("color"));
    QCOMPARE(C().Text2->text(), QString("#15 / 20"));
    Click("FindPrevious");
    QCOMPARE(Position(), 11);
    QCOMPARE(Message()->text(), QString("Beacon #11 matches."));
    QVERIFY(Message()->styleSheet().isEmpty());
    C().HScroll1->setValue(10);  // from the beacon on screen, however it got there
    Click("FindPrevious");
    QCOMPARE(Position(), 9);
    Click("FindPrevious");
    Click("FindPrevious");
    QCOMPARE(Position(), 4);
    QCOMPARE(Message()->text(), QString("No beacon before #4 matches."));
    QCOMPARE(C().MSChart1->MarkedRow(), 4LL);
    // F3 and Shift+F3 do it again, from the dialog or from the window.
    Dialog()->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(Dialog()));
    QTest::keyClick(Condition(), Qt::Key_F3);
    QCOMPARE(Position(), 9);
    window_->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window_.get()));
    QTest::keyClick(C().Text1[4], Qt::Key_F3, Qt::ShiftModifier);
    QCOMPARE(Position(), 4);

    // Mark All: a green dot on the charted channel at each beacon found.
    ChannelChart* chart = C().MSChart1;
    Click("FindMarkAll");
    QCOMPARE(Message()->text(), QString("4 beacons match, marked in green on the chart."));
    QCOMPARE(chart->FoundRows(), (std::vector<long long>{4, 9, 11, 15}));
    QList<QPointF> points = chart->FoundPoints();
    QCOMPARE(Xs(points), (QList<double>{4, 9, 11, 15}));
    for (const QPointF& p : points) QCOMPARE(p.y(), chart->RowValue(static_cast<long long>(p.x())));
    QCOMPARE(Position(), 4);  // marking moves nothing
    // Another channel: the marks stand on its line.
    QTest::mouseClick(C().Option2[61], Qt::LeftButton);
    QCOMPARE(window_->SelectedChannel(), 61);
    points = chart->FoundPoints();
    QCOMPARE(Xs(points), (QList<double>{4, 9, 11, 15}));
    QCOMPARE(points[1].y(), window_->Loader().Store().ChannelValue(9, 61));
    // A zoom shows the marks in view.
    chart->ShowRows(8, 12);
    QCOMPARE(Xs(chart->FoundPoints()), (QList<double>{9, 11}));
    chart->ResetZoom();
    // Another condition is another question: the marks and the answer go.
    QTest::keyClick(Condition(), Qt::Key_Space);
    QVERIFY(chart->FoundRows().empty());
    QVERIFY(chart->FoundPoints().isEmpty());
    QVERIFY(Dialog()->Said().isEmpty());

    // Each operator, and a condition only one beacon meets.
    Type("72 != 123");
    Click("FindMarkAll");
    QCOMPARE(chart->FoundRows().size(), std::size_t(4));
    Type("72 > 123 and 0 >= 0 or 58 = 0x06");
    Click("FindMarkAll");
    QCOMPARE(chart->FoundRows().size(), std::size_t(4));
    Type("(72 above 199 or 72 below 0) and 72 <= 200 and 87 = 7");
    Click("FindMarkAll");
    QCOMPARE(chart->FoundRows().size(), std::size_t(4));
    Click("FindClearMarks");
    QVERIFY(chart->FoundRows().empty());
    Type("58 = 00000100 or 72 < 200 and 0 > 1000");
    Click("FindMarkAll");
    QCOMPARE(Message()->text(), QString("No beacon matches."));
    QVERIFY(chart->FoundRows().empty());

    // A malformed condition: one message naming what and where, the cursor
    // there, and nothing searched.
    Type("72 = 200 and");
    Click("FindNext");
    QCOMPARE(Message()->text(),
             QString("Character 13: expected a channel (its number 0 to 92, or its name in "
                     "double quotes), found the end of the condition."));
    QCOMPARE(Condition()->cursorPosition(), 12);
    QCOMPARE(Position(), 4);
    Type("72 = 0x05");
    Click("FindMarkAll");
    QVERIFY(Message()->text().startsWith("Character 6: hex values such as 0x05 are for status"));
    QVERIFY(chart->FoundRows().empty());

    // Closing the dialog clears the marks; Ctrl+F brings it back as it was.
    Type("72 = 200");
    Click("FindMarkAll");
    QCOMPARE(chart->FoundRows().size(), std::size_t(4));
    Dialog()->reject();
    QVERIFY(!Dialog()->isVisible());
    QVERIFY(chart->FoundRows().empty());
    // With the dialog closed, F3 still steps, and the status bar tells.
    window_->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window_.get()));
    QTest::keyClick(C().Text1[4], Qt::Key_F3);
    QCOMPARE(Position(), 9);
    Menu("MenuEditFind")->trigger();
    QTRY_VERIFY(Dialog()->isVisible());
    QCOMPARE(Condition()->text(), QString("72 = 200"));
    QCOMPARE(Condition()->selectedText(), QString("72 = 200"));

    // Another log takes the screen: the marks of the last one go.
    Click("FindMarkAll");
    QCOMPARE(chart->FoundRows().size(), std::size_t(4));
    QVERIFY(WriteFile(Path("other.kss"), FixtureLog(12)));
    window_->OpenPath(Path("other.kss"));
    QVERIFY(chart->FoundRows().empty());
    QVERIFY(Dialog()->Said().isEmpty());
    Click("FindNext");
    QCOMPARE(Message()->text(), QString("No beacon after #9 matches."));
  }

  // An archive: the timeline's order, and the marks at each beacon's time
  // on the spacecraft's clock, or at its number on the other axis.
  void findOverAnArchiveOnBothAxes() {
    QVERIFY(WriteFile(Path("a.kss"), FindLog(20, 11)));
    const QString archive = Path("mission.ze4db");
    std::ostringstream out, err;
    QCOMPARE(
        RunTlmTool({"--archive", archive.toStdString(), "--no-report", Path("a.kss").toStdString()},
                   out, err),
        0);
    QVERIFY(window_->OpenArchivePath(archive, false));
    QCOMPARE(window_->Loader().SnapshotCount(), 20);
    ChannelChart* chart = C().MSChart1;
    QVERIFY(chart->TimeAxisShown());

    window_->FindBeacon();
    QTRY_VERIFY(Dialog()->isVisible());
    Type("\"CDH Status/Reset Count\" = 200");
    QList<int> shown;
    for (int i = 0; i < 5; ++i) {
      Click("FindNext");
      shown << Position();
    }
    QCOMPARE(shown, (QList<int>{4, 9, 11, 15, 15}));
    QCOMPARE(Message()->text(), QString("No beacon after #15 matches."));
    Click("FindPrevious");
    QCOMPARE(Position(), 11);  // a beacon without a date is found all the same

    Click("FindMarkAll");
    QCOMPARE(Message()->text(), QString("4 beacons match, marked in green on the chart "
                                        "(1 without a valid clock not marked)."));
    // Beacon k stands k seconds after the first.
    QList<double> xs = Xs(chart->FoundPoints());
    QCOMPARE(xs.size(), 3);
    QCOMPARE(xs, (QList<double>{chart->XOf(4), chart->XOf(9), chart->XOf(15)}));
    QCOMPARE(xs[1] - xs[0], 5.0);
    QCOMPARE(xs[2] - xs[1], 6.0);
    Menu("MenuViewXAxisBeacon")->trigger();
    QVERIFY(!chart->TimeAxisShown());
    QCOMPARE(Xs(chart->FoundPoints()), (QList<double>{4, 9, 11, 15}));
    Menu("MenuViewXAxisTime")->trigger();
    QCOMPARE(Xs(chart->FoundPoints()), xs);

    // Another program adds beacons 21..25: those that match are marked too.
    QVERIFY(WriteFile(Path("b.kss"), FindLog(25, 11)));
    QCOMPARE(
        RunTlmTool({"--archive", archive.toStdString(), "--no-report", Path("b.kss").toStdString()},
                   out, err),
        0);
    QTRY_COMPARE(window_->Loader().SnapshotCount(), 25);
    QCOMPARE(chart->FoundRows(), (std::vector<long long>{4, 9, 11, 15, 23}));
    QCOMPARE(Dialog()->Said(), QString("5 beacons match, marked in green on the chart "
                                       "(1 without a valid clock not marked)."));
  }

  // The dialog's buttons go through the window: the same answers without it.
  void findWithoutTheDialog() {
    FindResult r = window_->Find("72 = 200", FindStep::Next);
    QCOMPARE(r.text, QString("No beacons loaded to search."));
    QVERIFY(r.problem);
    QVERIFY(WriteFile(Path("pass.kss"), FindLog(20)));
    window_->OpenPath(Path("pass.kss"));
    r = window_->Find("72 = 200", FindStep::Next);
    QCOMPARE(r.text, QString("Beacon #4 matches."));
    QVERIFY(!r.problem);
    r = window_->Find("72 =", FindStep::Next);
    QCOMPARE(r.errorAt, 5);
    QVERIFY(r.problem);
    QCOMPARE(Position(), 4);
    r = window_->Find("72 = 200", FindStep::MarkAll);
    QCOMPARE(C().MSChart1->FoundRows().size(), std::size_t(4));
    window_->ClearFoundMarks();
    QVERIFY(C().MSChart1->FoundRows().empty());
  }
};

QTEST_MAIN(FindTest)
#include "find_test.moc"
