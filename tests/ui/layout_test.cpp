// The window's layout at operator scale: every box shows the widest text its
// format can produce at every zoom, the window fits the screen, scales with
// its size, keeps the channel groups of the catalogue, and has keyboard
// access to its menus.
#include "layout.h"

#include <QAction>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>
#include <QStyleOptionFrame>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
#include <memory>

#include "beacon.h"
#include "catalogue.h"
#include "channel_chart.h"
#include "display.h"
#include "info_dialog.h"
#include "main_window.h"
#include "version.h"

using namespace ze4;
using namespace ze4::ui;

namespace {

// The width a line edit has for its text: the style's contents rectangle
// less the 2 pixels a QLineEdit keeps free on either side.
int TextRoom(const QLineEdit* box) {
  QStyleOptionFrame option;
  option.initFrom(box);
  option.rect = box->rect();
  option.lineWidth =
      box->hasFrame() ? box->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, box) : 0;
  option.features = QStyleOptionFrame::None;
  return box->style()->subElementRect(QStyle::SE_LineEditContents, &option, box).width() - 4;
}

// Whether the line edit shows text whole: its width by the box's font fits
// the box, and with the cursor at the end the first character is still in
// view (a line edit scrolls a text it cannot show whole).
bool ShowsWhole(QLineEdit* box, const QString& text, QString& why) {
  box->setText(text);
  const int width = QFontMetrics(box->font()).horizontalAdvance(text);
  const int room = TextRoom(box);
  if (width > room) {
    why = QString("%1 is %2 px wide, %3 has %4 px")
              .arg(text)
              .arg(width)
              .arg(box->objectName())
              .arg(room);
    return false;
  }
  box->setCursorPosition(static_cast<int>(text.size()));
  box->repaint();  // the line edit works out its scrolling when it paints
  const int left = (box->width() - TextRoom(box)) / 2;  // where the text starts
  const int first = box->cursorPositionAt(QPoint(left, box->height() / 2));
  box->setCursorPosition(0);
  if (first != 0) {
    why = QString("%1 scrolls in %2").arg(text, box->objectName());
    return false;
  }
  return true;
}

QString Caption(const QAction* action) { return action->text().remove('&'); }

}  // namespace

class LayoutTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<MainWindow> window_;

  const Controls& C() const { return window_->Ui(); }
  ClientArea& Client() const { return *window_->Ui().Client; }
  QSize Chrome() const { return window_->size() - Client().size(); }

  // Resizes the window so that its client area shows the layout at zoom.
  void ZoomTo(double zoom) {
    window_->resize(Client().SizeAt(zoom) + Chrome());
    QTRY_VERIFY(std::abs(Client().Zoom() - zoom) < 0.005);
  }

 private slots:
  void init() {
    window_ = std::make_unique<MainWindow>();
    window_->Ui().WriteTLMFile->setChecked(false);
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
  }
  void cleanup() { window_.reset(); }

  // The widest text of each format, in the box that shows it, at the
  // layout's own size, at the smallest zoom and at twice the size.
  void widestTextsFit_data() {
    QTest::addColumn<double>("zoom");
    QTest::newRow("layout size") << 1.0;
    QTest::newRow("smallest") << kMinZoom;
    QTest::newRow("twice") << 2.0;
  }
  void widestTextsFit() {
    QFETCH(double, zoom);
    const struct {
      const char* what;
      const char* box;
      const char* text;
    } widest[] = {
        {"battery current, lowest", "Text1_62", "-29196.29"},
        {"battery current, highest", "Text1_68", "29189.16"},
        {"battery current, comma", "Text1_62", "-29196,29"},
        {"accumulated current", "Text1_69", "-8192.00"},
        {"battery temperature", "Text1_67", "-127.00"},
        {"RF amplifier current", "Text1_41", "2343.75"},
        {"payload current", "Text1_52", "2343.75"},
        {"panel current", "Text1_33", "468.75"},
        {"thermistor, hottest", "Text1_80", "126.22"},
        {"thermistor, coldest", "Text1_55", "-31.21"},
        {"magnetometer", "Text1_3", "255.00"},
        {"status byte", "Text1_58", "11111111"},
        {"payload status", "Text1_78", "00000000"},
        {"24-bit timer", "Text1_83", "16777215"},
        {"reset count", "Text1_72", "65535"},
        {"I2C count", "Text1_92", "65535"},
        {"RSSI", "Text1_77", "255"},
        {"error date", "Text1_93", "09/255/255 255:255:255"},
        {"error code", "Text1_94", "-128"},
        {"error address", "Text1_95", "DDDDDDDD"},
        {"clock", "Text3_1", "255/255/255 255:255:255"},
        {"sequence number", "Text3_2", "65535"},
        {"callsign", "Text3_3", "WW0WWW-15"},
        {"callsign of M", "Text3_3", "MMMMMM-15"},
        {"indicator at 10^7", "Text2", "#10000000 / 10000000"},
        {"indicator, widest digits", "Text2", "#88888888 / 88888888"},
    };
    ZoomTo(zoom);
    for (const auto& row : widest) {
      auto* edit = window_->findChild<QLineEdit*>(row.box);
      QVERIFY2(edit != nullptr, row.box);
      QString why;
      QVERIFY2(ShowsWhole(edit, row.text, why), qPrintable(QString(row.what) + ": " + why));
    }
  }

  // Every text a readout can show for any beacon, at the smallest zoom.
  void everyReadoutFitsItsExtremes() {
    ZoomTo(kMinZoom);
    for (int ch = 0; ch < kChannelCount; ++ch) {
      for (char sep : {'.', ','}) {
        for (const QString& text : ReadoutExtremes(ch, sep)) {
          QString why;
          QVERIFY2(ShowsWhole(C().Text1[static_cast<std::size_t>(ch)], text, why), qPrintable(why));
        }
      }
    }
  }

  // The extremes the window is sized for are those of every beacon: all
  // 65536 pairs of bytes in alternate positions give no wider text.
  void extremesCoverEveryBeacon() {
    std::array<double, kValueCount> lowest, highest;
    lowest.fill(1e300);
    highest.fill(-1e300);
    qsizetype longestDate = 0;
    int lowestCode = 0;
    FrameBuffer frame;
    SnapshotRecord rec;
    for (int a = 0; a < 256; ++a) {
      for (int b = 0; b < 256; ++b) {
        for (int pos = 1; pos <= kFrameBufferSize; ++pos)
          frame.bytes[static_cast<std::size_t>(pos)] = static_cast<std::uint8_t>(pos % 2 ? a : b);
        DecodeBeacon(frame, rec);
        for (std::size_t i = 0; i < kValueCount; ++i) {
          lowest[i] = std::min(lowest[i], rec.Values[i]);
          highest[i] = std::max(highest[i], rec.Values[i]);
        }
        longestDate = std::max<qsizetype>(longestDate, rec.ErrLogDate.View().size());
        lowestCode = std::min<int>(lowestCode, rec.ErrLogCode);
      }
    }
    for (int ch = 0; ch < kValueCount; ++ch) {
      if (FormatOf(ch) == DisplayFormat::Status) continue;
      SnapshotRecord low, high;
      low.Values[static_cast<std::size_t>(ch)] = lowest[static_cast<std::size_t>(ch)];
      high.Values[static_cast<std::size_t>(ch)] = highest[static_cast<std::size_t>(ch)];
      const QStringList expected{ReadoutText(ch, low, '.'), ReadoutText(ch, high, '.')};
      QCOMPARE(ReadoutExtremes(ch, '.'), expected);
    }
    QCOMPARE(ReadoutExtremes(93, '.').first().size(), longestDate);
    QCOMPARE(ReadoutExtremes(94, '.'), QStringList{QString::number(lowestCode)});
    QCOMPARE(ReadoutExtremes(62, '.'), (QStringList{"-29196.29", "29189.16"}));
  }

  // All 128 bytes of the payload in view, without scrolling.
  void hexDumpShowsEveryLine_data() {
    QTest::addColumn<double>("zoom");
    QTest::newRow("layout size") << 1.0;
    QTest::newRow("smallest") << kMinZoom;
    QTest::newRow("larger") << 1.37;
    QTest::newRow("twice") << 2.0;
  }
  void hexDumpShowsEveryLine() {
    QFETCH(double, zoom);
    ZoomTo(zoom);
    SnapshotRecord rec;
    for (std::size_t i = 0; i < rec.Payload.size(); ++i)
      rec.Payload[i] = static_cast<std::uint8_t>(0xDD - i % 3);
    C().Text4->setPlainText(QString::fromStdString(PayloadHex(rec)));
    QCoreApplication::processEvents();
    QCOMPARE(C().Text4->verticalScrollBar()->maximum(), 0);
    QVERIFY(!C().Text4->verticalScrollBar()->isVisible());
    QCOMPARE(C().Text4->horizontalScrollBar()->maximum(), 0);
  }

  // Names, units and labels show whole, every control lies inside its parent
  // and the option buttons' marks inside the buttons, at every zoom.
  void nothingIsClipped_data() {
    QTest::addColumn<double>("zoom");
    QTest::newRow("smallest") << kMinZoom;
    QTest::newRow("layout size") << 1.0;
    QTest::newRow("twice") << 2.0;
  }
  void nothingIsClipped() {
    QFETCH(double, zoom);
    ZoomTo(zoom);
    QWidget* form = Client().Form();
    QVERIFY(Client().rect().contains(form->geometry()));
    for (QWidget* w : form->findChildren<QWidget*>()) {
      if (!w->isVisibleTo(form) || w->parentWidget() == nullptr) continue;
      if (qobject_cast<QScrollBar*>(w) && w->parentWidget() != form) continue;  // inside a box
      if (w->parentWidget() != form && qobject_cast<QGroupBox*>(w->parentWidget()) == nullptr)
        continue;  // parts of composite widgets
      QVERIFY2(w->parentWidget()->rect().contains(w->geometry()), qPrintable(w->objectName()));
    }
    for (const QLabel* label : form->findChildren<QLabel*>()) {
      if (label->text().isEmpty()) continue;
      const int width = QFontMetrics(label->font()).horizontalAdvance(label->text());
      QVERIFY2(width <= label->contentsRect().width(),
               qPrintable(QString("%1 \"%2\": %3 px in %4")
                              .arg(label->objectName(), label->text())
                              .arg(width)
                              .arg(label->contentsRect().width())));
    }
    for (const QRadioButton* mark : C().Option2) {
      const int side =
          mark->style()->pixelMetric(QStyle::PM_ExclusiveIndicatorWidth, nullptr, mark);
      QVERIFY2(side <= mark->width() && side <= mark->height(), qPrintable(mark->objectName()));
    }
  }

  // The text kinds keep their size with the zoom, and shrinking to fit does
  // not make any of them unreadably small at the layout's own size.
  void fontsFollowTheZoom() {
    ZoomTo(1.0);
    const QFont label = Client().RoleFont(TextRole::Label);
    const QFont readout = Client().RoleFont(TextRole::Readout);
    for (TextRole role : {TextRole::Label, TextRole::Caption, TextRole::Readout,
                          TextRole::StatusBox, TextRole::Indicator, TextRole::HexDump}) {
      const double points = Client().RoleFont(role).pointSizeF();
      qInfo("text role %d: %.2f points of %s", static_cast<int>(role), points,
            qPrintable(QFontInfo(Client().RoleFont(role)).family()));
      QVERIFY2(points >= 0.6 * (role == TextRole::HexDump ? 9.0 : 8.25),
               qPrintable(QString::number(points)));
    }
    QCOMPARE(C().Label1[0]->font(), label);
    QCOMPARE(C().Text1[62]->font(), readout);
    QCOMPARE(C().Text1[0]->font(), C().Text1[95]->font());  // one font for every readout
    ZoomTo(2.0);
    QVERIFY(Client().RoleFont(TextRole::Label).pointSizeF() > 1.8 * label.pointSizeF());
    QVERIFY(Client().RoleFont(TextRole::Readout).pointSizeF() > 1.8 * readout.pointSizeF());
  }

  // The window scales the whole layout uniformly; a window of another shape
  // shows it centred at the largest zoom that fits.
  void layoutScalesWithTheWindow() {
    for (double zoom : {kMinZoom, 1.5, 2.0}) {
      ZoomTo(zoom);
      const TwipScale s = TwipScale::OfPrimaryScreen().Zoomed(Client().Zoom());
      QCOMPARE(Client().Form()->size(), Client().SizeAt(Client().Zoom()));
      QCOMPARE(C().Frame[9]->geometry(), s.Rect(120, 2760, 3135, 4335));
      QCOMPARE(C().Text1[61]->geometry(), s.Rect(1920, 720 + 3 * 240, 615, 285));
      QCOMPARE(C().MSChart1->geometry(), s.Rect(120, 240, 9375, 6735));
      QCOMPARE(C().Image1->geometry(), s.Rect(14760, 10920, 1410, 1365));
    }
    window_->resize(Client().SizeAt(1.0).width() * 3,
                    Client().SizeAt(1.0).height() + Chrome().height());
    QTRY_VERIFY(std::abs(Client().Zoom() - 1.0) < 0.01);
    const QRect form = Client().Form()->geometry();
    QVERIFY(Client().rect().contains(form));
    QVERIFY(std::abs(form.center().x() - Client().rect().center().x()) <= 1);

    window_->resize(window_->minimumSize());
    QTRY_VERIFY(std::abs(Client().Zoom() - kMinZoom) < 0.005);
    QCOMPARE(window_->minimumSize(), Client().SizeAt(kMinZoom) + Chrome());
  }

  // The window opens whole on the screen's free area, at the layout's own
  // size when that fits.
  void windowOpensOnScreen() {
    const QRect available = window_->screen()->availableGeometry();
    QVERIFY2(available.contains(window_->frameGeometry()),
             qPrintable(QString("frame %1,%2 %3x%4 on %5x%6")
                            .arg(window_->frameGeometry().x())
                            .arg(window_->frameGeometry().y())
                            .arg(window_->frameGeometry().width())
                            .arg(window_->frameGeometry().height())
                            .arg(available.width())
                            .arg(available.height())));
    const QSize whole = Client().SizeAt(1.0) + Chrome() + QSize(16, 48);
    if (available.width() >= whole.width() && available.height() >= whole.height()) {
      QCOMPARE(Client().Zoom(), 1.0);
    } else {
      QVERIFY(Client().Zoom() < 1.0);
      QVERIFY(Client().Zoom() >= kMinZoom);
    }
  }

  // The start zoom on common screens: the window with a window manager's
  // frame fits the free area, and is as large as it can be.
  void startZoom_data() {
    QTest::addColumn<QRect>("available");
    QTest::addColumn<QMargins>("frame");
    QTest::addColumn<double>("expected");  // 0: below 1, as large as fits
    const QSize client(1088, 834);
    QTest::newRow("1920x1080") << QRect(0, 0, 1920, 1040) << QMargins(1, 30, 1, 1) << 1.0;
    QTest::newRow("1366x768 openbox") << QRect(0, 0, 1366, 768) << QMargins(1, 20, 1, 5) << 0.0;
    QTest::newRow("1280x720 with a panel")
        << QRect(0, 27, 1280, 693) << QMargins(0, 37, 0, 0) << 0.0;
    QTest::newRow("1280x800") << QRect(0, 0, 1280, 800) << QMargins(4, 30, 4, 4) << 0.0;
    QTest::newRow("800x600") << QRect(0, 0, 800, 600) << QMargins(4, 30, 4, 4) << 0.0;
    QTest::newRow("640x480, too small")
        << QRect(0, 0, 640, 480) << QMargins(4, 30, 4, 4) << kMinZoom;
  }
  void startZoom() {
    QFETCH(QRect, available);
    QFETCH(QMargins, frame);
    QFETCH(double, expected);
    const QSize client(1088, 834);
    const QSize chrome(0, 45);
    const double zoom = StartZoom(available, frame, chrome, client);
    if (expected > 0) {
      QCOMPARE(zoom, expected);
      return;
    }
    QVERIFY(zoom < 1.0);
    QVERIFY(zoom >= kMinZoom);
    auto windowAt = [&](double z) {
      return QSize(static_cast<int>(std::ceil(client.width() * z)),
                   static_cast<int>(std::ceil(client.height() * z))) +
             chrome + QSize(frame.left() + frame.right(), frame.top() + frame.bottom());
    };
    QVERIFY(windowAt(zoom).width() <= available.width());
    QVERIFY(windowAt(zoom).height() <= available.height());
    const QSize larger = windowAt(zoom + 0.01);
    QVERIFY(larger.width() > available.width() || larger.height() > available.height());
  }

  // One table of channel groups: the window's frames and rows follow it.
  void framesFollowTheChannelGroups() {
    std::array<int, kChannelCount> seen{};
    for (const ChannelGroup& g : ChannelGroups()) {
      QGroupBox* frame = C().Frame[static_cast<std::size_t>(g.frame)];
      QVERIFY(frame != nullptr);
      QCOMPARE(frame->title(), QString::fromUtf8(g.frameCaption.data(),
                                                 static_cast<qsizetype>(g.frameCaption.size())));
      for (int ch = g.first; ch <= g.last; ++ch) {
        ++seen[static_cast<std::size_t>(ch)];
        QCOMPARE(C().Text1[static_cast<std::size_t>(ch)]->parentWidget(), frame);
        QCOMPARE(C().Label1[static_cast<std::size_t>(ch)]->parentWidget(), frame);
        QVERIFY2(frame->rect().contains(C().Text1[static_cast<std::size_t>(ch)]->geometry()),
                 qPrintable(QString("channel %1").arg(ch)));
      }
    }
    for (int ch = 0; ch < kChannelCount; ++ch)
      QVERIFY2(seen[static_cast<std::size_t>(ch)] == 1, qPrintable(QString("channel %1").arg(ch)));
    QCOMPARE(C().Frame[kGraphFrame]->title(), QString("Graph"));
    QStringList subheadings;
    for (const QLabel* s : C().Subheading) subheadings << s->text();
    QCOMPARE(subheadings, (QStringList{"Data", "Batt A", "Batt B", "Status"}));
    QCOMPARE(C().Subheading[1]->parentWidget(), C().Frame[9]);
  }

  void menusHaveMnemonicsAndShortcuts() {
    QCOMPARE(C().MnuFile->title(), QString("&File"));
    QCOMPARE(C().MnuSettings->title(), QString("&Settings"));
    QCOMPARE(C().MnuInfo->text(), QString("&Info"));
    QCOMPARE(Caption(C().MenuFileOpen), QString("Open"));
    QCOMPARE(Caption(C().MenuFileExit), QString("Exit"));
    QCOMPARE(C().MenuFileOpen->shortcut(), QKeySequence("Ctrl+O"));
    QCOMPARE(C().MenuFileExit->shortcut(), QKeySequence("Ctrl+Q"));
    QCOMPARE(C().MenuFileExportCsv->shortcut(), QKeySequence("Ctrl+E"));
    QCOMPARE(C().MnuInfo->shortcut(), QKeySequence("F1"));
    // Each menu's mnemonics differ.
    for (const QMenu* menu : {C().MnuFile, C().MnuSettings}) {
      QList<QChar> keys;
      for (const QAction* a : menu->actions()) {
        const qsizetype amp = a->text().indexOf('&');
        if (amp < 0) continue;
        const QChar key = a->text().at(amp + 1).toLower();
        QVERIFY2(!keys.contains(key), qPrintable(a->text()));
        keys << key;
      }
    }

    // Alt+F opens the File menu; F1 and Alt+I show the Info dialog.
    window_->activateWindow();
    QTest::keyClick(window_.get(), Qt::Key_F, Qt::AltModifier);
    QTRY_VERIFY(C().MnuFile->isVisible());
    QTest::keyClick(C().MnuFile, Qt::Key_Escape);
    QTRY_VERIFY(!C().MnuFile->isVisible());
    QTest::keyClick(window_.get(), Qt::Key_F1);
    QTRY_VERIFY(window_->Info() != nullptr && window_->Info()->isVisible());
    window_->Info()->close();
    QTRY_VERIFY(!window_->Info()->isVisible());
    window_->activateWindow();
    QTest::keyClick(window_.get(), Qt::Key_I, Qt::AltModifier);  // Info sits on the menu bar
    QTRY_VERIFY(window_->Info()->isVisible());
    window_->Info()->close();
  }

  // The Info dialog says what the program is, its licence and where its
  // documentation lies, and shows each line whole.
  void infoDialogTexts() {
    InfoDialog info(nullptr);
    QCOMPARE(info.Label(1)->text(), QString("TOLVANE ZE-4 Telemetry Decoder"));
    QCOMPARE(info.Label(2)->text(), QString("Version %1    (%2)").arg(ui::kVersion, kReleaseDate));
    QVERIFY(info.Label(3)->text().contains("GPL-3.0-or-later"));
    QVERIFY(info.Label(3)->text().contains("no warranty"));
    QVERIFY(info.Label(4)->text().contains("man ze4-decoder"));
    QVERIFY(info.Label(5)->text().contains("/doc/ze4-telemetry-decoder"));
    for (int n = 1; n <= 5; ++n) {
      const QLabel* label = info.Label(n);
      QVERIFY(!label->text().contains("README"));
      QVERIFY2(QFontMetrics(label->font()).horizontalAdvance(label->text()) <=
                   label->contentsRect().width(),
               qPrintable(label->text()));
      QVERIFY2(info.rect().contains(label->geometry()), qPrintable(label->text()));
    }
  }

  // The documents' folder as the package installs it next to the program,
  // whatever prefix it went to; the configured one when it is not there.
  void documentsFolder() {
    QTemporaryDir root;
    QVERIFY(QDir(root.path()).mkpath("opt/bin"));
    const QString program = root.filePath("opt/bin");
    QVERIFY(DocumentsFolder(program).endsWith("/share/doc/ze4-telemetry-decoder"));
    QVERIFY(!DocumentsFolder(program).startsWith(root.path()));
    QVERIFY(QDir(root.path()).mkpath("opt/share/doc/ze4-telemetry-decoder"));
    QCOMPARE(DocumentsFolder(program), root.filePath("opt/share/doc/ze4-telemetry-decoder"));
  }
};

QTEST_MAIN(LayoutTest)
#include "layout_test.moc"
