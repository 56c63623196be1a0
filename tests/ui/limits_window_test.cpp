// Limits in the window: each value drawn on its level, the frames' captions,
// the excursions list, Settings > Limits..., the limits an archive keeps, and
// a live session's alert.
#include <sqlite3.h>

#include <QAction>
#include <QComboBox>
#include <QDockWidget>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QStatusBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>
#include <sstream>

#include "channel_chart.h"
#include "display.h"
#include "fixture.h"
#include "kiss_server.h"
#include "layout.h"
#include "main_window.h"
#include "tlm_tool.h"

using namespace ze4;
using namespace ze4::ui;
using namespace ze4::uitest;
using testing::ScriptedKissServer;
using testing::ServerStep;

namespace {

// Channel 0 of fixture beacon k: 3 x AdcVolts(k). The limits put beacons 6..
// beyond yellow and 9.. beyond red; channel 60 (2.50 V on every beacon)
// lies below its yellow range all along.
double Volts(int k) { return 3 * 0.007843 * k; }
QByteArray FixtureLimits() {
  const auto mid = [](int k) { return QString::number((Volts(k) + Volts(k + 1)) / 2, 'f', 6); };
  return QStringLiteral("# fixture\n0 - %1 - %2\n\"Battery Batt A/Voltage\" 3 - - -\n")
      .arg(mid(5), mid(8))
      .toUtf8();
}

QColor Background(const QLineEdit* box) { return box->palette().color(QPalette::Base); }

}  // namespace

class LimitsWindowTest : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir dir_;
  std::unique_ptr<MainWindow> window_;
  QStringList messages_;
  QStringList notes_;

  QString Path(const QString& name) const { return dir_.filePath(name); }
  const Controls& C() const { return window_->Ui(); }
  QString Caption(int frame) const { return C().Frame[static_cast<std::size_t>(frame)]->title(); }
  QGroupBox* FrameOf(int channel) const {
    return qobject_cast<QGroupBox*>(C().Text1[static_cast<std::size_t>(channel)]->parentWidget());
  }
  void OpenLog(int beacons) {
    QVERIFY(WriteFile(Path("pass.kss"), FixtureLog(beacons)));
    QSignalSpy loads(window_.get(), &MainWindow::LoadFinished);
    window_->OpenPath(Path("pass.kss"));
    QTRY_COMPARE(loads.count(), 1);
  }
  QStringList Row(int r) const {
    const QAbstractItemModel* t = window_->LimitsView().table->model();
    QStringList cells;
    for (int c = 0; c < t->columnCount(); ++c) cells << t->index(r, c).data().toString();
    return cells;
  }

 private slots:
  void init() {
    QDir(dir_.path()).removeRecursively();
    QDir().mkpath(dir_.path());
    messages_.clear();
    notes_.clear();
    window_ = std::make_unique<MainWindow>();
    window_->SetMessagePresenter([this](QWidget*, const QString& text) { messages_ << text; });
    window_->SetNotifier([this](const QString& title, const QString& text) {
      notes_ << title + ": " + text;
      return true;
    });
    window_->Ui().WriteTLMFile->setChecked(false);
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
  }
  void cleanup() { window_.reset(); }

  void valuesAndCaptionsShowTheirLevel() {
    QVERIFY(WriteFile(Path("station.limits"), FixtureLimits()));
    QString error;
    QVERIFY2(window_->SetLimitsFile(Path("station.limits"), &error), qPrintable(error));
    OpenLog(10);
    QCOMPARE(window_->SelectedChannel(), 0);
    QGroupBox* yAxis = FrameOf(0);
    QGroupBox* battery = FrameOf(60);
    const QString yCaption = QStringLiteral("-Y Axis");
    struct Step {
      int beacon;
      QColor channel0;
      bool pickedFrame;  // the pick shown as a frame round a coloured readout
      QString yAxisCaption;
    };
    const Step steps[] = {
        {5, kPickedYellow, false, yCaption},
        {6, kLimitAmber, true, yCaption + " (yellow)"},
        {9, kLimitRed, true, yCaption + " (red)"},
    };
    for (const Step& s : steps) {
      C().HScroll1->setValue(s.beacon);
      QCOMPARE(Background(C().Text1[0]), s.channel0);
      QCOMPARE(window_->LimitsView().picked->isVisible(), s.pickedFrame);
      QCOMPARE(yAxis->title(), s.yAxisCaption);
      QCOMPARE(Background(C().Text1[60]), kLimitAmber);
      QCOMPARE(battery->title(), QString("Battery (yellow)"));
      QCOMPARE(Background(C().Text1[1]), kReadoutWhite);  // no limits
    }
    QCOMPARE(yAxis->palette().color(QPalette::WindowText), kCaptionRed);
    // The chart draws the charted channel's bounds and excursions.
    QCOMPARE(C().MSChart1->LimitMarksSet().bounds.size(), std::size_t(2));
    QCOMPARE(C().MSChart1->LimitMarksSet().runs.size(), std::size_t(2));
    // Another channel picked: channel 0 keeps its colour, the pick its own.
    C().Option2[1]->setChecked(true);
    QCOMPARE(Background(C().Text1[0]), kLimitRed);
    QCOMPARE(Background(C().Text1[1]), kPickedYellow);
    QVERIFY(!window_->LimitsView().picked->isVisible());
    QVERIFY(C().MSChart1->LimitMarksSet().runs.empty());

    // No limits: every readout as before.
    QVERIFY(window_->SetLimitsFile(QString(), nullptr));
    QCOMPARE(Background(C().Text1[0]), kReadoutWhite);
    QCOMPARE(yAxis->title(), yCaption);
    QCOMPARE(yAxis->palette().color(QPalette::WindowText), kCaptionGrey);
  }

  void excursionListJumpsToItsBeacon() {
    QVERIFY(WriteFile(Path("station.limits"), FixtureLimits()));
    QVERIFY(window_->SetLimitsFile(Path("station.limits"), nullptr));
    OpenLog(10);
    const QAbstractItemModel* list = window_->LimitsView().table->model();
    QCOMPARE(list->rowCount(), 3);
    const QString v10 = QString::fromStdString(ValueText(0, Volts(10)));
    const QString channel0 = QStringLiteral("0 -Y Axis/Solar Panel Volts");
    QCOMPARE(Row(0), (QStringList{"60 Battery Batt A/Voltage", "yellow", "1", "10", "10", "2.50"}));
    QCOMPARE(Row(1), (QStringList{channel0, "yellow", "6", "10", "5", v10}));
    QCOMPARE(Row(2), (QStringList{channel0, "red", "9", "10", "2", v10}));
    // Every row of a column asks for room for the column's widest cell: the
    // list sizes its columns from the rows it samples, and cuts none short.
    const QFontMetrics metrics = window_->LimitsView().table->fontMetrics();
    for (int c = 0; c < list->columnCount(); ++c) {
      int widest = 0;
      for (int r = 0; r < list->rowCount(); ++r)
        widest = std::max(widest, metrics.horizontalAdvance(list->index(r, c).data().toString()));
      for (int r = 0; r < list->rowCount(); ++r)
        QVERIFY(list->index(r, c).data(Qt::SizeHintRole).toSize().width() > widest);
    }
    C().HScroll1->setValue(2);
    window_->GoToExcursion(0);
    QCOMPARE(C().HScroll1->value(), 1);
    QCOMPARE(window_->SelectedChannel(), 60);
    window_->GoToExcursion(2);
    QCOMPARE(C().HScroll1->value(), 9);
    QCOMPARE(window_->SelectedChannel(), 0);
    QVERIFY(window_->LimitsView().dock->windowTitle().contains("station.limits"));
  }

  void malformedFileChangesNothing() {
    QVERIFY(WriteFile(Path("station.limits"), FixtureLimits()));
    QVERIFY(window_->SetLimitsFile(Path("station.limits"), nullptr));
    OpenLog(10);
    QVERIFY(WriteFile(Path("bad.limits"), "0 - 1 - 2\n61 1 x - -\n"));
    QString error;
    QVERIFY(!window_->SetLimitsFile(Path("bad.limits"), &error));
    QVERIFY2(error.contains("bad.limits: line 2: YELLOW_HIGH 'x' is not a number or -"),
             qPrintable(error));
    QCOMPARE(window_->LimitsView().path, Path("station.limits"));
    QCOMPARE(window_->LimitsView().table->model()->rowCount(), 3);
  }

  void dialogEditsOneChannelAndKeepsTheRest() {
    QVERIFY(WriteFile(Path("station.limits"), FixtureLimits()));
    QVERIFY(window_->SetLimitsFile(Path("station.limits"), nullptr));
    OpenLog(10);
    window_->findChild<QAction*>("MenuSettingsLimits")->trigger();
    auto* dialog = window_->findChild<LimitsDialog*>("LimitsDialog");
    QVERIFY(dialog != nullptr && dialog->isVisible());
    QCOMPARE(dialog->File()->text(), Path("station.limits"));
    QCOMPARE(dialog->Channel()->currentIndex(), 0);  // the picked channel
    QVERIFY(!dialog->Expected()->isEnabled());       // not a status byte
    dialog->Channel()->setCurrentIndex(60);
    QCOMPARE(dialog->Bound(0)->text(), QString("3"));
    // A bound that is no number: told, the file as it was.
    const QByteArray before = ReadFile(Path("station.limits"));
    dialog->Bound(0)->setText("x");
    dialog->SaveButton()->click();
    QVERIFY(dialog->Message()->text().contains("YELLOW_LOW 'x' is not a number"));
    QCOMPARE(ReadFile(Path("station.limits")), before);
    // Yellow low 2,4 (below the fixture's 2.50) with a decimal comma: the
    // battery leaves the list, channel 0's lines stay.
    dialog->Bound(0)->setText("2,4");
    dialog->Persist()->setValue(2);
    dialog->SaveButton()->click();
    QVERIFY2(dialog->Message()->text().startsWith("Saved"), qPrintable(dialog->Message()->text()));
    const QString saved = QString::fromUtf8(ReadFile(Path("station.limits")));
    QVERIFY(saved.startsWith("# fixture\n0 - "));
    QVERIFY2(saved.endsWith("\"Battery Batt A/Voltage\" 2.4 - - - persist=2\n"), qPrintable(saved));
    QCOMPARE(window_->LimitsView().table->model()->rowCount(), 2);
    QCOMPARE(dialog->Channel()->currentIndex(), 60);  // still on the channel saved

    // Another hand changed this channel's line meanwhile: nothing is written
    // over it, and the dialog shows it as it stands.
    const QByteArray theirs = QString(saved).replace("2.4 - - - persist=2", "2.2 - - -").toUtf8();
    QVERIFY(WriteFile(Path("station.limits"), theirs));
    dialog->Bound(0)->setText("2,3");
    dialog->SaveButton()->click();
    QVERIFY(dialog->Message()->text().contains("changed since it was read"));
    QCOMPARE(ReadFile(Path("station.limits")), theirs);
    QCOMPARE(dialog->Bound(0)->text(), QString("2.2"));

    // A status byte takes expected values.
    dialog->Channel()->setCurrentIndex(58);  // Batt A protection byte, 0x05 in the fixture
    QVERIFY(dialog->Expected()->isEnabled());
    dialog->Expected()->setText("0x01, 0x04");
    dialog->SaveButton()->click();
    QCOMPARE(window_->LimitsView().table->model()->rowCount(), 3);
    QCOMPARE(Background(C().Text1[58]), kLimitRed);

    // With no file in force, saving into an existing file adds to it.
    QVERIFY(WriteFile(Path("other.limits"), "# other station\n46 - 4.3 - -\n"));
    dialog->NoneButton()->click();
    window_->SetSaveFileAsker([this](QWidget*, const QString&, const QString&, const QString&) {
      return Path("other.limits");
    });
    dialog->Channel()->setCurrentIndex(60);
    dialog->Bound(0)->setText("2.4");
    dialog->SaveButton()->click();
    QCOMPARE(QString::fromUtf8(ReadFile(Path("other.limits"))),
             QString("# other station\n46 - 4.3 - -\n\"Battery Batt A/Voltage\" 2.4 - - -\n"));
    QCOMPARE(window_->LimitsView().path, Path("other.limits"));
  }

  void archiveKeepsTheLimitsItWasCheckedWith() {
    QVERIFY(WriteFile(Path("pass.kss"), FixtureLog(10)));
    std::ostringstream out, err;
    QCOMPARE(RunTlmTool({"--archive", Path("m.ze4db").toStdString(), "--no-report",
                         Path("pass.kss").toStdString()},
                        out, err),
             0);
    QVERIFY(window_->OpenArchivePath(Path("m.ze4db"), false));
    QVERIFY(WriteFile(Path("station.limits"), FixtureLimits()));
    QVERIFY(window_->SetLimitsFile(Path("station.limits"), nullptr));
    QVERIFY(window_->SetLimitsFile(Path("station.limits"), nullptr));  // the same: kept once
    QCOMPARE(window_->LimitsView().table->model()->headerData(4, Qt::Horizontal).toString(),
             QString("First (UTC)"));
    // A later edit of the file does not change what the archive kept.
    QVERIFY(WriteFile(Path("station.limits"), "0 - 100 - 200\n"));
    window_.reset();
    sqlite3* db = nullptr;
    QCOMPARE(sqlite3_open(Path("m.ze4db").toUtf8().constData(), &db), SQLITE_OK);
    sqlite3_stmt* q = nullptr;
    sqlite3_prepare_v2(db, "SELECT count(*), max(text) FROM limits_history", -1, &q, nullptr);
    QCOMPARE(sqlite3_step(q), SQLITE_ROW);
    QCOMPARE(sqlite3_column_int(q, 0), 1);
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(sqlite3_column_text(q, 1))), FixtureLimits());
    sqlite3_finalize(q);
    sqlite3_close(db);

    // Opened again with no limits file: the archive's are in force.
    window_ = std::make_unique<MainWindow>();
    window_->show();
    QVERIFY2(window_->OpenArchivePath(Path("m.ze4db"), false), qPrintable(messages_.join('\n')));
    QVERIFY(!window_->LimitsView().keptAt.isEmpty());
    QCOMPARE(window_->LimitsView().table->model()->rowCount(), 3);
    QVERIFY(window_->LimitsView().dock->windowTitle().contains("kept in the archive"));
  }

  void liveExcursionIsToldAtOnce() {
    QVERIFY(WriteFile(Path("station.limits"), FixtureLimits()));
    QVERIFY(window_->SetLimitsFile(Path("station.limits"), nullptr));
    QByteArray calm, high;
    for (int k = 1; k <= 5; ++k) calm += Beacon(k);
    for (int k = 9; k <= 10; ++k) high += Beacon(k);
    const auto bytes = [](const QByteArray& b) {
      return std::vector<std::uint8_t>(b.begin(), b.end());
    };
    ScriptedKissServer server;
    QVERIFY(server.Start(
        {{ServerStep::Send(bytes(calm)), ServerStep::Pause(1500), ServerStep::Send(bytes(high))}}));
    ModemSettings settings;
    settings.host = QStringLiteral("127.0.0.1");
    settings.port = static_cast<quint16>(server.Port());
    settings.folder = dir_.path();
    QVERIFY(window_->StartLiveSession(settings));
    QTRY_COMPARE(window_->Loader().SnapshotCount(), 5LL);
    // The battery was beyond from the first beacon: told while the window is active.
    QTRY_COMPARE(window_->LimitsView().table->model()->rowCount(), 1);
    QVERIFY(notes_.isEmpty() || !window_->isActiveWindow());
    // The operator works in another window: the next excursion is also a
    // desktop notification.
    QWidget other;
    other.show();
    other.activateWindow();
    QTRY_VERIFY(!window_->isActiveWindow());
    notes_.clear();
    QTRY_COMPARE(window_->Loader().SnapshotCount(), 7LL);
    QTRY_COMPARE(notes_.size(), 1);
    QVERIFY2(notes_[0].startsWith("ZE-4: red limit: "), qPrintable(notes_[0]));
    QVERIFY(notes_[0].contains("Yellow limit: -Y Axis/Solar Panel Volts"));
    QVERIFY(notes_[0].contains("Red limit: -Y Axis/Solar Panel Volts"));
    QVERIFY(window_->statusBar()->currentMessage().contains("Red limit"));
  }
};

QTEST_MAIN(LimitsWindowTest)
#include "limits_window_test.moc"
