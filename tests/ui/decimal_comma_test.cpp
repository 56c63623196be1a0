// Run with LANG=de_DE.UTF-8 (and LC_ALL, LC_NUMERIC unset): the window, its
// chart and its report all write two-decimal numbers with a comma.
#include <QAction>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QtTest>

#include "channel_chart.h"
#include "fixture.h"
#include "main_window.h"
#include "tlm_report.h"

using namespace ze4;
using namespace ze4::ui;

class DecimalCommaTest : public QObject {
  Q_OBJECT

 private slots:
  void numbersUseTheLocalesComma() {
    QCOMPARE(qgetenv("LANG"), QByteArray("de_DE.UTF-8"));
    QTemporaryDir dir;
    const QString log = dir.filePath("komma.kss");
    QVERIFY(uitest::WriteFile(log, uitest::FixtureLog(3)));
    MainWindow window;
    window.SetMessagePresenter([](QWidget*, const QString& text) { QFAIL(qPrintable(text)); });
    window.OpenPath(log);
    const Controls& c = window.Ui();
    QCOMPARE(c.Text1[60]->text(), QString("2,50"));
    QCOMPARE(c.Text1[3]->text(), QString("2,00"));
    QCOMPARE(c.Text1[72]->text(), QString("123"));       // counts have no decimals
    QCOMPARE(c.Text1[58]->text(), QString("00000101"));  // nor status bytes
    const QByteArray report =
        uitest::ReadFile(QString::fromStdString(ReportPathFor(log.toStdString())));
    QVERIFY(report.contains("2,50"));
    QVERIFY(!report.contains("2.50"));
  }
};

QTEST_MAIN(DecimalCommaTest)
#include "decimal_comma_test.moc"
