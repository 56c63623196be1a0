// The window keeps the operator in context: the title and the status bar
// name the log and how its load ended, a log without beacons shows no
// figures, a load shows nothing of the previous log, failures are told once
// after the load, log names are byte strings, and a beacon can be found by
// number, by sequence number or on the chart.
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <fstream>
#include <memory>

#include "channel_chart.h"
#include "file_names.h"
#include "fixture.h"
#include "guarded_application.h"
#include "main_window.h"
#include "status.h"
#include "tlm_report.h"

using namespace ze4;
using namespace ze4::ui;

namespace {

// Beacons first..last of the fixture (SeqNo 260 + k).
QByteArray Beacons(int first, int last) {
  QByteArray log;
  for (int k = first; k <= last; ++k) log += uitest::Beacon(k);
  return log;
}

// Writes a file under a name given as bytes (which need not be UTF-8).
bool WriteRaw(const QByteArray& path, const QByteArray& bytes) {
  std::ofstream out(path.toStdString(), std::ios::binary | std::ios::trunc);
  out.write(bytes.constData(), bytes.size());
  return static_cast<bool>(out);
}

QByteArray ReadRaw(const QByteArray& path) {
  std::ifstream in(path.toStdString(), std::ios::binary);
  return QByteArray::fromStdString(
      std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
}

}  // namespace

class ContextTest : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir dir_;
  std::unique_ptr<MainWindow> window_;
  QStringList messages_;
  QList<bool> loadingAtMessage_;  // whether a load was running when each message came

  const Controls& C() const { return window_->Ui(); }

  QString Log(const QString& name, const QByteArray& bytes) {
    const QString path = dir_.filePath(name);
    if (!uitest::WriteFile(path, bytes)) qFatal("cannot write fixture %s", qPrintable(path));
    return path;
  }

  // The viewport point of the drawn point of row.
  QPoint PointOfRow(long long row) {
    ChannelChart* chart = C().MSChart1;
    const QPointF at =
        chart->chart()->mapToPosition(QPointF(double(row), chart->RowValue(row)), chart->Series());
    return chart->mapFromScene(chart->chart()->mapToScene(at));
  }

 private slots:
  void init() {
    messages_.clear();
    loadingAtMessage_.clear();
    window_ = std::make_unique<MainWindow>();
    window_->SetMessagePresenter([this](QWidget*, const QString& text) {
      messages_ << text;
      loadingAtMessage_ << window_->Loading();
    });
    window_->SetGoToAsker([](QWidget*, const GoToRequest&, long long, const GoToRunner&) {
      qFatal("unexpected Go to Beacon dialog");
    });
    C().WriteTLMFile->setChecked(false);
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
  }
  void cleanup() { window_.reset(); }

  void titleAndStatusNameTheLog() {
    QCOMPARE(window_->windowTitle(), QString("Tolvane ZE-4 Telemetry Decoder"));
    C().WriteTLMFile->setChecked(true);
    const QString log = Log("pass1.kss", uitest::FixtureLog(17));
    window_->OpenPath(log);
    QCOMPARE(window_->windowTitle(), QString("pass1.kss - Tolvane ZE-4 Telemetry Decoder"));
    QCOMPARE(window_->StatusText(),
             QString("pass1.kss: 17 beacons, 18 frames examined. Report written to %1.")
                 .arg(dir_.filePath("pass1.tlm")));
    QVERIFY(messages_.isEmpty());
  }

  // Every way a load can end, in the one text the status bar (and, for a
  // failure, the one message box) says.
  void loadOutcomes_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("failed");
    QTest::newRow("report written")
        << "written"
        << "a.kss: 3 beacons, 4 frames examined. Report written to /d/a.tlm." << false;
    QTest::newRow("report off") << "off"
                                << "a.kss: 3 beacons, 4 frames examined. Report off." << false;
    QTest::newRow("no beacons")
        << "empty"
        << "a.kss: no beacons from Q7KZ in this log (1 frame examined). Report off." << false;
    QTest::newRow("report failed")
        << "report failed"
        << "a.kss: 3 beacons, 4 frames examined. Report not written: cannot create /d/a.tlm: "
           "Permission denied."
        << true;
    QTest::newRow("out of memory")
        << "memory"
        << "a.kss: 3 beacons, 4 frames examined. Cannot read log /d/a.kss: out of memory after 3 "
           "beacons; the beacons decoded before that are shown. No report written, as the load "
           "did not end; any earlier /d/a.tlm is left as it was."
        << true;
    QTest::newRow("log shrank")
        << "shrank"
        << "a.kss: 3 beacons, 4 frames examined. Log /d/a.kss shrank while being read; the "
           "beacons decoded before that are shown. Report off."
        << true;
    QTest::newRow("log not opened")
        << "unopened"
        << "Cannot open log /d/a\\xFF.kss: No such file or directory." << true;
  }
  void loadOutcomes() {
    QFETCH(QString, kind);
    QFETCH(QString, text);
    QFETCH(bool, failed);
    LoadResult r;
    r.logOpened = kind != "unopened";
    r.beacons = kind == "empty" ? 0 : 3;
    r.framesExamined = kind == "empty" ? 1 : 4;
    r.reportStarted = kind == "written" || kind == "report failed" || kind == "memory";
    r.reportPath = "/d/a.tlm";
    r.reportWritten = kind == "written";
    r.reportFailed = kind == "report failed";
    if (r.reportFailed) r.reportError = "cannot create /d/a.tlm: Permission denied";
    r.outOfMemory = kind == "memory";
    if (r.outOfMemory) r.logError = "cannot read log /d/a.kss: out of memory after 3 beacons";
    r.logChanged = kind == "shrank";
    if (r.logChanged) r.logError = "log /d/a.kss shrank while being read";
    if (!r.logOpened) r.logError = "cannot open log /d/a\xFF.kss: No such file or directory";
    const LoadOutcome outcome = DescribeLoad(r, DecodeFileName(QByteArray("/d/a.kss")));
    QCOMPARE(outcome.text, text);
    QCOMPARE(outcome.failed, failed);
  }

  // A log without beacons says so and shows no figures, not even those of
  // the log loaded before it.
  void logWithoutBeaconsShowsNoFigures() {
    window_->OpenPath(Log("full.kss", uitest::FixtureLog(5)));
    QCOMPARE(C().Text1[0]->text(), QString("0.02"));
    window_->OpenPath(Log("nothing.kss", "no frames at all"));
    QVERIFY(C().Text3[3]->text().isEmpty());  // no sender of the previous log's frames
    window_->OpenPath(Log("quiet.kss", uitest::KissFrame(uitest::Ax25("CQ", "N0CALL", "hi"))));
    QCOMPARE(window_->Loader().SnapshotCount(), 0LL);
    QCOMPARE(
        window_->StatusText(),
        QString("quiet.kss: no beacons from Q7KZ in this log (1 frame examined). Report off."));
    for (const QLineEdit* box : C().Text1) QVERIFY(box->text().isEmpty());
    QVERIFY(C().Text3[1]->text().isEmpty());
    QVERIFY(C().Text3[2]->text().isEmpty());
    QCOMPARE(C().Text3[3]->text(), QString("N0CALL"));  // the frame it did examine
    QVERIFY(C().Text4->toPlainText().isEmpty());
    QCOMPARE(C().MSChart1->RowCount(), 0LL);
    QVERIFY(!C().MSChart1->chart()->axes().first()->isVisible());  // no meaningless range
    QVERIFY(!window_->GoToAction()->isEnabled());
    QVERIFY(messages_.isEmpty());
  }

  // While a load runs, what is on screen belongs to the new log: its name,
  // its snapshots decoded so far, or nothing.
  void loadShowsNothingOfThePreviousLog() {
    window_->OpenPath(Log("old.kss", Beacons(1000, 1004)));  // SeqNo 1260..1264
    C().HScroll1->setValue(3);
    QCOMPARE(C().Text3[2]->text(), QString("1262"));
    const int beacons = 200000;
    const QString log = Log("new.kss", uitest::FixtureLog(beacons));  // SeqNo 261...
    QStringList seen;
    QString status, title, progress, indicator;
    auto look = [&] {
      if (!window_->Loading()) return;
      status = window_->StatusText();
      title = window_->windowTitle();
      progress = window_->ProgressBar()->text();
      indicator = C().Text2->text();
      seen << C().Text3[2]->text() << C().Text1[0]->text() << C().Text4->toPlainText();
    };
    QTimer::singleShot(0, window_.get(), look);
    window_->OpenPath(log);
    if (status.isEmpty()) QSKIP("the load ended before the window's events ran");
    QCOMPARE(status, QString("Loading %1 ...").arg(log));
    QCOMPARE(title, QString("new.kss - Tolvane ZE-4 Telemetry Decoder"));
    QVERIFY2(QRegularExpression("^\\d+ %, \\d+ beacons?$").match(progress).hasMatch(),
             qPrintable(progress));
    const bool decodedYet = !seen[0].isEmpty();
    QVERIFY2(indicator.startsWith(decodedYet ? "#3 / " : "- / "), qPrintable(indicator));
    QCOMPARE(seen[0], decodedYet ? QString("263") : QString());
    QCOMPARE(seen[1], decodedYet ? window_->Ui().Text1[0]->text() : QString());
    QVERIFY(!seen[2].contains("1262"));
    // After the load: the position is kept, its snapshot shown.
    QCOMPARE(C().Text2->text(), QString("#3 / %1").arg(beacons));
    QCOMPARE(C().Text3[2]->text(), QString("263"));
    QVERIFY(window_->ProgressBar()->isHidden());
  }

  // The chart of a new load is drawn from its own beacons, not from what
  // was worked out for the log before it.
  void chartOfANewLoadShowsItsOwnBeacons() {
    window_->OpenPath(Log("first.kss", Beacons(1, 100000)));
    const auto drawnFromTheStore = [this] {
      const QList<QPointF> points = C().MSChart1->Points();
      for (const QPointF& p : points) {
        if (p.y() != window_->Loader().Store().ChannelValue(static_cast<long long>(p.x()), 0))
          return false;
      }
      return points.size() > 100;
    };
    QVERIFY(drawnFromTheStore());
    window_->OpenPath(Log("second.kss", Beacons(50, 100049)));  // channel 0 shifted by 49 rows
    QVERIFY(drawnFromTheStore());
  }

  // A report that cannot be created holds nothing up: the load runs to its
  // end, and its failure is told once, after it, in the load's outcome.
  void reportFailureToldOnceAfterTheLoad() {
    C().WriteTLMFile->setChecked(true);
    const QString log = Log("blocked.kss", uitest::FixtureLog(4));
    const QString report = QString::fromStdString(ReportPathFor(log.toStdString()));
    QVERIFY(QDir().mkpath(report));  // a folder where the report should go
    window_->OpenPath(log);
    QCOMPARE(messages_.size(), 1);
    QCOMPARE(loadingAtMessage_, QList<bool>{false});
    QCOMPARE(messages_.first(), window_->StatusText());
    QVERIFY2(messages_.first().startsWith("blocked.kss: 4 beacons, 5 frames examined. Report not "
                                          "written: ") &&
                 messages_.first().contains(report),
             qPrintable(messages_.first()));
    QCOMPARE(C().Text2->text(), QString("#1 / 4"));
  }

  // Names that are not UTF-8 open from every way in, and read as \xFF.
  void nonUtf8LogNameOpens() {
    C().WriteTLMFile->setChecked(true);
    const QByteArray folder = EncodeFileName(dir_.path());
    const QByteArray raw = folder + "/bad\xff\xfe.kss";
    QVERIFY(WriteRaw(raw, uitest::FixtureLog(3)));

    window_->OpenPath(DecodeFileName(raw));
    QCOMPARE(window_->Loader().SnapshotCount(), 3LL);
    QCOMPARE(window_->windowTitle(), QString("bad\\xFF\\xFE.kss - Tolvane ZE-4 Telemetry Decoder"));
    QVERIFY2(window_->StatusText().startsWith("bad\\xFF\\xFE.kss: 3 beacons"),
             qPrintable(window_->StatusText()));
    QVERIFY(ReadRaw(folder + "/bad\xff\xfe.tlm").startsWith(kReportBanner));
    QVERIFY(messages_.isEmpty());

    // A drop carries the bytes percent-encoded.
    C().WriteTLMFile->setChecked(false);
    window_->OpenPath(Log("other.kss", uitest::FixtureLog(1)));
    QMimeData mime;
    mime.setData("text/uri-list", "file://" + raw.toPercentEncoding("/") + "\r\n");
    QVERIFY(uitest::DropOn(window_.get(), mime));
    QTRY_COMPARE(window_->Loader().SnapshotCount(), 3LL);

    // Typed in the file dialog (which cannot list the name) as the window shows it.
    QCOMPARE(EncodeFileName(ResolveToolkitPath(DisplayFileName(DecodeFileName(raw)))), raw);
    // Handed back with U+FFFD in place of those bytes.
    QCOMPARE(EncodeFileName(ResolveToolkitPath(QFile::decodeName(raw))), raw);
    // A file to be created in that folder keeps its name.
    const QString fresh = DisplayFileName(DecodeFileName(folder)) + "/new\\xE9.csv";
    QCOMPARE(EncodeFileName(ResolveToolkitPath(fresh)), folder + "/new\xE9.csv");

    // The command line.
    QByteArray program("ze4-decoder"), arg(raw);
    char* argv[] = {program.data(), arg.data(), nullptr};
    QCOMPARE(EncodeFileName(ArgumentsOf(2, argv).value(0)), raw);
    QVERIFY(messages_.isEmpty());
  }

  void fileNamesRoundTrip_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("shown");  // typed back, it names the same bytes, but for the last
    QTest::newRow("ascii") << QByteArray("/data/pass1.kss") << "/data/pass1.kss";
    QTest::newRow("utf-8") << QByteArray("p\xc3\xa4ss \xf0\x9f\x9b\xb0.kss")
                           << QString::fromUtf8("p\xc3\xa4ss \xf0\x9f\x9b\xb0.kss");
    QTest::newRow("latin-1") << QByteArray("p\xe4ss.kss") << "p\\xE4ss.kss";
    QTest::newRow("cut sequence") << QByteArray("a\xc3") << "a\\xC3";
    QTest::newRow("overlong slash") << QByteArray("a\xc0\xaf") << "a\\xC0\\xAF";
    QTest::newRow("encoded surrogate") << QByteArray("\xed\xb3\xbf") << "\\xED\\xB3\\xBF";
    QTest::newRow("escape lookalike") << QByteArray("a\\xFF") << "a\\xFF";
  }
  void fileNamesRoundTrip() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, shown);
    const QString name = DecodeFileName(bytes);
    QCOMPARE(EncodeFileName(name), bytes);
    QCOMPARE(DisplayFileName(name), shown);
    if (QTest::currentDataTag() != QString("escape lookalike"))
      QCOMPARE(EncodeFileName(UnescapeFileName(shown)), bytes);
  }

  // Snapshots 1..18 carry 261..277 and, last, 265 again; 272 is carried
  // by snapshot 12 alone.
  void goTo_data() {
    QTest::addColumn<int>("by");
    QTest::addColumn<long long>("number");
    QTest::addColumn<bool>("next");
    QTest::addColumn<int>("from");       // the position before the request
    QTest::addColumn<int>("position");   // where the window ends, 0: stays where it was
    QTest::addColumn<QString>("found");  // "nth of carriers", or the error
    const int snapshot = int(GoToRequest::By::Snapshot), seqNo = int(GoToRequest::By::SeqNo);
    // clang-format off
    QTest::newRow("snapshot")      << snapshot << 5LL << false << 2 << 5 << "";
    QTest::newRow("last snapshot") << snapshot << 18LL << false << 2 << 18 << "";
    QTest::newRow("snapshot 0")    << snapshot << 0LL << false << 2 << 0
                                   << "There is no snapshot 0: this log has snapshots 1 to 18.";
    QTest::newRow("snapshot beyond") << snapshot << 19LL << false << 2 << 0
                                     << "There is no snapshot 19: this log has snapshots 1 to 18.";
    QTest::newRow("sequence number") << seqNo << 270LL << false << 2 << 10 << "1 of 1";
    QTest::newRow("first of a repeated one") << seqNo << 265LL << false << 9 << 5 << "1 of 2";
    QTest::newRow("next of a repeated one")  << seqNo << 265LL << true << 5 << 18 << "2 of 2";
    QTest::newRow("next from between")       << seqNo << 265LL << true << 9 << 18 << "2 of 2";
    QTest::newRow("next from the last, round") << seqNo << 265LL << true << 18 << 5 << "1 of 2";
    QTest::newRow("next of a single one")    << seqNo << 272LL << true << 12 << 12 << "1 of 1";
    QTest::newRow("no such sequence number") << seqNo << 9999LL << false << 2 << 0
                                             << "No beacon of this log carries sequence number 9999.";
    QTest::newRow("next of none") << seqNo << 9999LL << true << 2 << 0
                                  << "No beacon of this log carries sequence number 9999.";
    // clang-format on
  }
  void goTo() {
    QFETCH(int, by);
    QFETCH(long long, number);
    QFETCH(bool, next);
    QFETCH(int, from);
    QFETCH(int, position);
    QFETCH(QString, found);
    window_->OpenPath(Log("seventeen.kss", uitest::FixtureLog(17) + uitest::Beacon(5)));
    C().HScroll1->setValue(from);
    const GoToResult result = window_->GoTo(GoToRequest{GoToRequest::By(by), number, next});
    if (position == 0) {
      QCOMPARE(result.error, found);
    } else {
      QVERIFY2(result.error.isEmpty(), qPrintable(result.error));
      QCOMPARE(result.snapshot, static_cast<long long>(position));
      if (!found.isEmpty())
        QCOMPARE(QString("%1 of %2").arg(result.nth).arg(result.carriers), found);
    }
    const int expected = position == 0 ? from : position;
    QCOMPARE(C().HScroll1->value(), expected);
    QCOMPARE(C().Text2->text(), QString("#%1 / 18").arg(expected));
    QCOMPARE(C().MSChart1->MarkedRow(), static_cast<long long>(expected));
  }

  // Ctrl+G asks; a number that finds nothing is asked again, saying why, and
  // the next time the dialog opens with the last number for mending or Next.
  void goToBeaconAsksUntilFound() {
    window_->OpenPath(Log("seventeen.kss", uitest::FixtureLog(17)));
    QList<GoToResult> results;
    QList<GoToRequest> lasts;
    window_->SetGoToAsker(
        [&](QWidget*, const GoToRequest& last, long long count, const GoToRunner& go) {
          lasts << last;
          if (count != 17) qFatal("wrong count");
          results << go(GoToRequest{GoToRequest::By::SeqNo, 9});
          results << go(GoToRequest{GoToRequest::By::SeqNo, 272, true});
        });
    window_->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window_.get()));
    QTest::keyClick(window_.get(), Qt::Key_G, Qt::ControlModifier);
    QCOMPARE(results.size(), 2);
    QCOMPARE(results[0].error, QString("No beacon of this log carries sequence number 9."));
    QVERIFY(results[1].error.isEmpty());
    QCOMPARE(C().Text2->text(), QString("#12 / 17"));
    QCOMPARE(C().Text3[2]->text(), QString("272"));
    QTest::keyClick(window_.get(), Qt::Key_G, Qt::ControlModifier);
    QCOMPARE(lasts.size(), 2);
    QCOMPARE(lasts[0], GoToRequest{});                               // snapshot 1 the first time
    QCOMPARE(lasts[1], (GoToRequest{GoToRequest::By::SeqNo, 272}));  // kept, without Next
  }

  // The dialog itself: OK on a sequence number that several beacons carry
  // says which of them is on screen and stays open for Next; a number that
  // finds nothing says why until another is typed.
  void goToDialogStepsThroughTheCarriers() {
    window_->OpenPath(Log("repeats.kss", uitest::FixtureLog(17) + uitest::Beacon(5) +
                                             uitest::Beacon(5)));  // 265: snapshots 5, 18, 19
    window_->SetGoToAsker(AskGoToDialog);
    QStringList said;
    QList<int> positions;
    bool stillOpen = false;
    QTimer::singleShot(0, window_.get(), [&] {
      auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
      if (dialog == nullptr) qFatal("no Go to Beacon dialog");
      auto* number = dialog->findChild<QLineEdit*>("GoToNumber");
      auto* message = dialog->findChild<QLabel*>("GoToMessage");
      auto* next = dialog->findChild<QPushButton*>("GoToNext");
      dialog->findChild<QRadioButton*>("GoToBySeqNo")->setChecked(true);
      const auto look = [&] {
        said << (message->isVisible() ? message->text() : QString());
        positions << C().HScroll1->value();
      };
      number->selectAll();
      QTest::keyClicks(number, "9999");
      QTest::keyClick(number, Qt::Key_Return);
      look();
      QTest::keyClick(number, Qt::Key_Backspace);  // a new number: the old error goes
      look();
      number->selectAll();
      QTest::keyClicks(number, "265");
      QTest::keyClick(number, Qt::Key_Return);
      look();
      QTest::mouseClick(next, Qt::LeftButton);
      look();
      QTest::mouseClick(next, Qt::LeftButton);
      look();
      QTest::mouseClick(next, Qt::LeftButton);
      look();
      stillOpen = dialog->isVisible();
      dialog->reject();
    });
    window_->GoToBeacon();
    QVERIFY(stillOpen);
    QCOMPARE(said, (QStringList{"No beacon of this log carries sequence number 9999.", "",
                                "Snapshot 5: 1 of 3 beacons carrying sequence number 265.",
                                "Snapshot 18: 2 of 3 beacons carrying sequence number 265.",
                                "Snapshot 19: 3 of 3 beacons carrying sequence number 265.",
                                "Snapshot 5: 1 of 3 beacons carrying sequence number 265."}));
    QCOMPARE(positions, (QList<int>{1, 1, 5, 18, 19, 5}));
  }

  // OK on a number only one beacon carries (or a snapshot number) shows it
  // and closes the dialog.
  void goToDialogClosesWhenOneBeaconIsFound() {
    window_->OpenPath(Log("seventeen.kss", uitest::FixtureLog(17)));
    window_->SetGoToAsker(AskGoToDialog);
    QTimer::singleShot(0, window_.get(), [&] {
      auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
      if (dialog == nullptr) qFatal("no Go to Beacon dialog");
      auto* number = dialog->findChild<QLineEdit*>("GoToNumber");
      dialog->findChild<QRadioButton*>("GoToBySeqNo")->setChecked(true);
      number->selectAll();
      QTest::keyClicks(number, "270");
      QTest::keyClick(number, Qt::Key_Return);
    });
    window_->GoToBeacon();  // returns once the dialog has closed
    QCOMPARE(C().HScroll1->value(), 10);
  }

  // While a load runs, the indicator never names a position beyond the
  // beacons decoded so far: it waits with "- / count" until the load gets
  // there.
  void midLoadIndicatorNeverPassesTheCount() {
    window_->OpenPath(Log("old.kss", uitest::FixtureLog(150000)));
    C().HScroll1->setValue(150000);
    const QString log = Log("new.kss", uitest::FixtureLog(200000));
    QStringList seen;  // the indicator each time the load's progress moves
    const QMetaObject::Connection watch =
        connect(window_->ProgressBar(), &QProgressBar::valueChanged, this, [&] {
          if (window_->Loading()) seen << C().Text2->text();
        });
    window_->OpenPath(log);
    disconnect(watch);
    seen.removeAll(QString());  // emptied as the load began
    if (seen.isEmpty()) QSKIP("the load ended before the window's events ran");
    const QRegularExpression shape("^(?:#(\\d+)|-) / (\\d+)$");
    for (const QString& text : seen) {
      const QRegularExpressionMatch m = shape.match(text);
      QVERIFY2(m.hasMatch(), qPrintable(text));
      if (!m.captured(1).isEmpty())
        QVERIFY2(m.captured(1).toLongLong() <= m.captured(2).toLongLong(), qPrintable(text));
    }
    QCOMPARE(C().Text2->text(), QString("#150000 / 200000"));
  }

  // A click on a point of the chart shows its snapshot; the mark follows the
  // snapshot on screen however it was reached.
  void chartClickShowsTheSnapshotAndTheMarkFollows() {
    window_->OpenPath(Log("seventeen.kss", uitest::FixtureLog(17)));
    QCoreApplication::processEvents();  // the chart lays out its axes
    ChannelChart* chart = C().MSChart1;
    QCOMPARE(chart->MarkedRow(), 1LL);
    QTest::mouseClick(chart->viewport(), Qt::LeftButton, Qt::NoModifier, PointOfRow(6));
    QTRY_COMPARE(C().HScroll1->value(), 6);  // once it cannot be half a double click
    QCOMPARE(C().Text2->text(), QString("#6 / 17"));
    QCOMPARE(C().Text3[2]->text(), QString("266"));
    QCOMPARE(chart->MarkedRow(), 6LL);
    QCOMPARE(chart->MarkSeries()->count(), 2);
    QCOMPARE(chart->MarkSeries()->at(0).x(), 6.0);
    QCOMPARE(chart->FirstRowShown(), 1LL);  // a click does not zoom

    QTest::keyClick(C().Text1[4], Qt::Key_Right);
    QCOMPARE(chart->MarkedRow(), 7LL);
    QTest::mouseClick(C().Option2[61], Qt::LeftButton);  // another channel keeps the mark
    QCOMPARE(chart->MarkedRow(), 7LL);
    QCOMPARE(chart->MarkSeries()->at(0).x(), 7.0);
  }

  // The thumb shows each snapshot it passes while it is dragged.
  void draggedThumbUpdatesLive() {
    window_->OpenPath(Log("seventeen.kss", uitest::FixtureLog(17)));
    QScrollBar* scroll = C().HScroll1;
    scroll->setSliderDown(true);
    scroll->setSliderPosition(9);
    QCOMPARE(C().Text2->text(), QString("#9 / 17"));
    QCOMPARE(C().Text3[2]->text(), QString("269"));
    scroll->setSliderDown(false);
  }

  void logDroppedOnTheChartOpens() {
    const QString log = Log("on_chart.kss", uitest::FixtureLog(3));
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(log)});
    QWidget* target = C().MSChart1->viewport();
    QDragEnterEvent enter(QPoint(50, 50), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    QVERIFY(enter.isAccepted());
    // Qt delivers the drop to the widget that accepted the drag.
    QWidget* accepting = target;
    while (accepting != nullptr && !accepting->acceptDrops()) accepting = accepting->parentWidget();
    QCOMPARE(accepting, static_cast<QWidget*>(window_.get()));
    QDropEvent drop(QPointF(50, 50), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(accepting, &drop);
    QTRY_COMPARE(window_->Loader().SnapshotCount(), 3LL);
  }
};

// Memory running out in an event handler ends the event, not the program.
class Thrower : public QObject {
 public:
  bool event(QEvent* e) override {
    if (e->type() == QEvent::User) throw std::bad_alloc();
    return QObject::event(e);
  }
};

class OutOfMemoryTest : public QObject {
  Q_OBJECT

 private slots:
  void handlerFailureLeavesTheProgramRunning() {
    auto* app = static_cast<GuardedApplication*>(QCoreApplication::instance());
    int told = 0;
    app->SetOutOfMemoryHandler([&told] { ++told; });
    Thrower thrower;
    QCoreApplication::postEvent(&thrower, new QEvent(QEvent::User));
    QCoreApplication::postEvent(&thrower, new QEvent(QEvent::User));
    QTRY_COMPARE(told, 1);  // two failures before the window could react: told once
    QCoreApplication::postEvent(&thrower, new QEvent(QEvent::User));
    QTRY_COMPARE(told, 2);
    app->SetOutOfMemoryHandler({});
  }
};

// The window's own application object, so that its guard is what runs here.
int main(int argc, char** argv) {
  GuardedApplication app(argc, argv);
  ContextTest context;
  OutOfMemoryTest memory;
  return QTest::qExec(&context, argc, argv) | QTest::qExec(&memory, argc, argv);
}

#include "context_test.moc"
