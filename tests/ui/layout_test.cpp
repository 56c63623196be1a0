// The window's layout at operator scale: every box shows the widest text its
// format can produce at every zoom, no text is smaller than the layout's own,
// no control covers another, the window fits the screen (scrolling its form,
// navigation kept in view, only where the screen is too small), scales with
// its size, gives a wide window's room to the chart, keeps the channel groups
// of the catalogue, and has keyboard access to its menus.
#include "layout.h"

#include <QAbstractAxis>
#include <QAction>
#include <QChart>
#include <QGraphicsLayout>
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
#include <QTextBlock>
#include <QTextLayout>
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

// Whether text in `font` is as large as the layout's own text at `zoom`: at
// least kTextFloorPoints, growing with zooms above 1 (within the few per cent
// a control may take off to fit a rounded size), its digits at least 8
// pixels high at 96 dpi.
bool IsLegible(const QFont& font, double zoom, QString& why) {
  const double points = font.pointSizeF();
  const double least = kTextFloorPoints * std::max(1.0, 0.95 * zoom);
  const double digits = QFontMetricsF(font).tightBoundingRect("0123456789").height();
  if (points < least - 1e-6 || digits < 8 * std::max(1.0, 0.95 * zoom) - 0.5) {
    why = QString("%1 points, digits %2 px high, at zoom %3").arg(points).arg(digits).arg(zoom);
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

  // Resizes the window so that its client area shows the layout at zoom;
  // below kMinZoom, to that smaller size, where the form keeps kMinZoom and
  // scrolls.
  void ZoomTo(double zoom) {
    window_->resize(Client().SizeAt(zoom) + Chrome());
    QTRY_VERIFY(std::abs(Client().Zoom() - std::max(zoom, kMinZoom)) < 0.005);
    QCOMPARE(Client().Scrolls(), zoom < kMinZoom);
  }

  // The zooms every check of the layout runs at: a window too small for the
  // layout, the smallest zoom, the layout's own size, and larger ones.
  static void AddZooms() {
    QTest::addColumn<double>("zoom");
    QTest::newRow("scrolling") << 0.6;
    QTest::newRow("smallest") << kMinZoom;
    QTest::newRow("layout size") << 1.0;
    QTest::newRow("larger") << 1.37;
    QTest::newRow("twice") << 2.0;
    QTest::newRow("three times") << kMaxZoom;
  }

 private slots:
  void init() {
    window_ = std::make_unique<MainWindow>();
    window_->Ui().WriteTLMFile->setChecked(false);
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
  }
  void cleanup() { window_.reset(); }

  // The widest text of each format, in the box that shows it, at every zoom,
  // and never in a font smaller than the layout's own: below zoom 1 the
  // geometry shrinks but the text keeps its size, above it the text grows.
  void widestTextsFit_data() { AddZooms(); }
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
        {"clock, invalid", "Text3_1", "09/255/255 255:255:255  clock invalid"},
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
      QVERIFY2(IsLegible(edit->font(), zoom, why), qPrintable(QString(row.what) + ": " + why));
    }
    for (TextRole role : {TextRole::Label, TextRole::Caption, TextRole::Readout,
                          TextRole::StatusBox, TextRole::Indicator, TextRole::HexDump}) {
      QString why;
      QVERIFY2(IsLegible(Client().RoleFont(role), zoom, why),
               qPrintable(QString("text role %1: %2").arg(static_cast<int>(role)).arg(why)));
    }
    for (const QAbstractAxis* axis : C().MSChart1->chart()->axes()) {
      QString why;
      QVERIFY2(IsLegible(axis->labelsFont(), zoom, why), qPrintable("chart axis: " + why));
    }
    for (const QWidget* w : Client().findChildren<QWidget*>()) {
      if (!qobject_cast<const QLabel*>(w) && !qobject_cast<const QLineEdit*>(w) &&
          !qobject_cast<const QGroupBox*>(w) && !qobject_cast<const QPlainTextEdit*>(w))
        continue;
      QString why;
      QVERIFY2(IsLegible(w->font(), zoom, why), qPrintable(w->objectName() + ": " + why));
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

  // All 128 bytes of the payload in view, without scrolling, at every zoom,
  // and in as many lines after the window has been resized and brought back
  // to its size.
  void hexDumpShowsEveryLine_data() { AddZooms(); }
  void hexDumpShowsEveryLine() {
    QFETCH(double, zoom);
    SnapshotRecord rec;
    for (std::size_t i = 0; i < rec.Payload.size(); ++i)
      rec.Payload[i] = static_cast<std::uint8_t>(0xDD - i % 3);
    C().Text4->setPlainText(QString::fromStdString(PayloadHex(rec)));
    auto lines = [this] {
      QCoreApplication::processEvents();
      int count = 0;
      for (QTextBlock b = C().Text4->document()->firstBlock(); b.isValid(); b = b.next())
        count += b.layout() != nullptr ? b.layout()->lineCount() : 0;
      return count;
    };
    auto showsAll = [this] {
      return C().Text4->verticalScrollBar()->maximum() == 0 &&
             !C().Text4->verticalScrollBar()->isVisible() &&
             C().Text4->horizontalScrollBar()->maximum() == 0 &&
             !C().Text4->horizontalScrollBar()->isVisible();
    };
    ZoomTo(zoom);
    const int before = lines();
    QVERIFY(before > 0);
    QVERIFY(showsAll());
    if (zoom == 1.0) QCOMPARE(before, 4);
    const QSize size = window_->size();
    window_->resize(1200, 740);
    QTRY_COMPARE(window_->size(), QSize(1200, 740));
    QVERIFY(showsAll());
    window_->resize(size);
    QTRY_COMPARE(window_->size(), size);
    QCOMPARE(lines(), before);
    QVERIFY(showsAll());
  }

  // Names, units and labels show whole, every control lies inside its parent,
  // no control of the form or of the navigation strip overlaps another's
  // border, and the option buttons' marks lie inside the buttons, at every
  // zoom.
  void nothingIsClipped_data() { AddZooms(); }
  void nothingIsClipped() {
    QFETCH(double, zoom);
    ZoomTo(zoom);
    QWidget* form = Client().Form();
    if (!Client().Scrolls()) QVERIFY(Client().rect().contains(form->geometry()));
    for (QWidget* w : form->findChildren<QWidget*>()) {
      if (!w->isVisibleTo(form) || w->parentWidget() == nullptr) continue;
      if (qobject_cast<QScrollBar*>(w) && w->parentWidget() != form) continue;  // inside a box
      if (w->parentWidget() != form && qobject_cast<QGroupBox*>(w->parentWidget()) == nullptr)
        continue;  // parts of composite widgets
      QVERIFY2(w->parentWidget()->rect().contains(w->geometry()), qPrintable(w->objectName()));
    }
    for (QWidget* parent : {form, Client().Navigation()}) {
      const QList<QWidget*> children = parent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
      for (qsizetype i = 0; i < children.size(); ++i) {
        QVERIFY2(parent->rect().contains(children[i]->geometry()),
                 qPrintable(children[i]->objectName()));
        for (qsizetype j = i + 1; j < children.size(); ++j) {
          QVERIFY2(
              !children[i]->geometry().intersects(children[j]->geometry()),
              qPrintable(children[i]->objectName() + " overlaps " + children[j]->objectName()));
        }
      }
    }
    QList<QLabel*> labels = form->findChildren<QLabel*>();
    labels += Client().Navigation()->findChildren<QLabel*>();
    for (const QLabel* label : labels) {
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

  // The text kinds grow with the zoom above the layout's own size.
  void fontsFollowTheZoom() {
    ZoomTo(1.0);
    const QFont label = Client().RoleFont(TextRole::Label);
    const QFont readout = Client().RoleFont(TextRole::Readout);
    for (TextRole role : {TextRole::Label, TextRole::Caption, TextRole::Readout,
                          TextRole::StatusBox, TextRole::Indicator, TextRole::HexDump}) {
      const double points = Client().RoleFont(role).pointSizeF();
      qInfo("text role %d: %.2f points of %s", static_cast<int>(role), points,
            qPrintable(QFontInfo(Client().RoleFont(role)).family()));
      QVERIFY2(points >= kTextFloorPoints, qPrintable(QString::number(points)));
    }
    QCOMPARE(C().Label1[0]->font(), label);
    QCOMPARE(C().Text1[62]->font(), readout);
    QCOMPARE(C().Text1[0]->font(), C().Text1[95]->font());  // one font for every readout
    ZoomTo(2.0);
    QVERIFY(Client().RoleFont(TextRole::Label).pointSizeF() > 1.8 * label.pointSizeF());
    QVERIFY(Client().RoleFont(TextRole::Readout).pointSizeF() > 1.8 * readout.pointSizeF());
  }

  // The window scales the whole layout uniformly; a wider window gives its
  // spare width to the chart, a taller one centres the form.
  void layoutScalesWithTheWindow() {
    for (double zoom : {kMinZoom, 1.5, 2.0}) {
      ZoomTo(zoom);
      const TwipScale s = TwipScale::OfPrimaryScreen().Zoomed(Client().Zoom());
      QCOMPARE(Client().Form()->size(),
               Client().SizeAt(Client().Zoom()) - QSize(0, s.Px(kNavigationHeightTwips)));
      QCOMPARE(C().Frame[9]->geometry(), s.Rect(90, 2610, 3720, 4350));
      QCOMPARE(C().Text1[61]->geometry(), s.Rect(2295, 720 + 3 * 240, 795, 285));
      QCOMPARE(C().MSChart1->geometry(), s.Rect(120, 240, 11100, 6015));
      // The chart draws nothing over its frame's caption, descenders included.
      qreal left = 0, top = 0, right = 0, bottom = 0;
      C().MSChart1->chart()->layout()->getContentsMargins(&left, &top, &right, &bottom);
      const int caption = QFontMetrics(C().Frame[kGraphFrame]->font()).height();
      QVERIFY(C().MSChart1->y() + top >= caption);
      if (caption > C().MSChart1->y()) QVERIFY(!C().MSChart1->viewport()->autoFillBackground());
      QCOMPARE(C().Image1->geometry(), s.Rect(17780, 10650, 1270, 1230));
      QCOMPARE(Client().SpareWidth(), 0);
    }

    ZoomTo(1.0);
    const QRect graph = C().Frame[kGraphFrame]->geometry();
    const QRect chart = C().MSChart1->geometry();
    const QRect hex = C().Text4->geometry();
    const QRect image = C().Image1->geometry();
    const QRect frame5 = C().Frame[5]->geometry();
    const int spare = 600;
    window_->resize(window_->size() + QSize(spare, 0));
    QTRY_COMPARE(Client().SpareWidth(), spare);
    QVERIFY(std::abs(Client().Zoom() - 1.0) < 0.005);
    QCOMPARE(Client().Form()->width(), Client().width());
    QCOMPARE(C().Frame[kGraphFrame]->geometry(), graph.adjusted(0, 0, spare, 0));
    QCOMPARE(C().MSChart1->geometry(), chart.adjusted(0, 0, spare, 0));
    QCOMPARE(C().Text4->geometry(), hex.adjusted(0, 0, spare, 0));
    QCOMPARE(C().Image1->geometry(), image.translated(spare, 0));
    QCOMPARE(C().Frame[5]->geometry(), frame5.translated(spare, 0));
  }

  // The navigation strip spans the window's width below the form, whether
  // the form scrolls or not: the scroll bar takes all the strip's width but
  // for its label and the indicator.
  void navigationSpansTheWindow_data() { AddZooms(); }
  void navigationSpansTheWindow() {
    QFETCH(double, zoom);
    ZoomTo(zoom);
    const QWidget* strip = Client().Navigation();
    QCOMPARE(strip->geometry().bottom(), Client().rect().bottom());
    QCOMPARE(strip->width(), Client().width());
    QVERIFY(Client().Scroller()->geometry().bottom() < strip->geometry().top());
    QVERIFY2(C().HScroll1->width() > Client().width() * 3 / 4,
             qPrintable(QString("%1 px of %2").arg(C().HScroll1->width()).arg(Client().width())));
    QCOMPARE(
        C().Text2->geometry().right() + TwipScale::OfPrimaryScreen().Zoomed(Client().Zoom()).Px(90),
        strip->width() - 1);
    // A scrolling form opens at its top-left.
    QCOMPARE(Client().Scroller()->verticalScrollBar()->value(), 0);
    QCOMPARE(Client().Scroller()->horizontalScrollBar()->value(), 0);
    QTRY_COMPARE(Client().Scroller()->verticalScrollBar()->isVisible(), Client().Scrolls());
  }

  // The window opens whole on the screen's free area: at the layout's own
  // size when that fits, else at the largest zoom that fits, else (on a
  // screen too small for the smallest zoom) filling the free area with the
  // form scrolled to its top-left.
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
    const QSize frame = window_->frameGeometry().size() - window_->size();
    const QSize whole = Client().SizeAt(1.0) + Chrome() + frame;
    const QSize smallest = Client().SizeAt(kMinZoom) + Chrome() + frame;
    if (available.width() >= whole.width() && available.height() >= whole.height()) {
      QCOMPARE(Client().Zoom(), 1.0);
    } else if (available.width() >= smallest.width() && available.height() >= smallest.height()) {
      QVERIFY(Client().Zoom() < 1.0);
      QVERIFY(Client().Zoom() >= kMinZoom);
      QVERIFY2(!Client().Scrolls(), qPrintable(QString("frame %1x%2, chrome %3x%4")
                                                   .arg(frame.width())
                                                   .arg(frame.height())
                                                   .arg(Chrome().width())
                                                   .arg(Chrome().height())));
    } else {
      QCOMPARE(Client().Zoom(), kMinZoom);
      QVERIFY(Client().Scrolls());
      QCOMPARE(window_->frameGeometry().topLeft(), available.topLeft());
      QCOMPARE(Client().Scroller()->verticalScrollBar()->value(), 0);
    }
  }

  // Maximised, the window uses the whole screen: the text grows with the
  // zoom (a readout's digits at least 9 pixels high on a full HD screen), the
  // chart takes the width the layout's shape leaves, and nothing scrolls.
  void maximisedWindowUsesTheScreen() {
    window_->showMaximized();
    const QRect available = window_->screen()->availableGeometry();
    QTRY_VERIFY(window_->frameGeometry().width() >= available.width() - 1);
    QTRY_VERIFY(window_->frameGeometry().height() >= available.height() - 1);
    QCoreApplication::processEvents();
    const QSize form = Client().SizeAt(Client().Zoom());
    if (Client().Scrolls()) {
      QVERIFY(available.height() < 700);  // only on a small screen
      return;
    }
    QVERIFY(form.width() <= Client().width());
    QVERIFY(form.height() <= Client().height());
    // Either the width or the height is filled; spare width goes to the chart.
    QVERIFY(Client().width() - form.width() <= 1 || Client().height() - form.height() <= 1);
    QCOMPARE(Client().SpareWidth(), Client().width() - form.width());
    const QRect graph = C().Frame[kGraphFrame]->geometry();
    const QRect frame5 = C().Frame[5]->geometry();
    QVERIFY(std::abs(graph.right() - frame5.right()) <= 1);
    QVERIFY(Client().Form()->width() - (frame5.x() + frame5.width()) <=
            TwipScale::OfPrimaryScreen().Zoomed(Client().Zoom()).Px(90) + 1);
    const double digits =
        QFontMetricsF(C().Text1[0]->font()).tightBoundingRect("0123456789").height();
    qInfo("maximised on %dx%d: zoom %.3f, readout digits %.1f px high", available.width(),
          available.height(), Client().Zoom(), digits);
    if (available.width() >= 1920 && available.height() >= 1000) QVERIFY(digits >= 9);
  }

  // The start zoom on common screens: the window with a window manager's
  // frame fits the free area and is as large as it can be; on a screen too
  // small for kMinZoom, 0 (the window scrolls).
  void startZoom_data() {
    QTest::addColumn<QRect>("available");
    QTest::addColumn<QMargins>("frame");
    QTest::addColumn<double>("expected");  // -1: below 1, as large as fits
    QTest::newRow("1920x1080") << QRect(0, 0, 1920, 1040) << QMargins(1, 30, 1, 1) << 1.0;
    QTest::newRow("1366x768 openbox") << QRect(0, 0, 1366, 768) << QMargins(1, 20, 1, 5) << -1.0;
    QTest::newRow("1280x720 openbox") << QRect(0, 0, 1280, 720) << QMargins(1, 20, 1, 5) << -1.0;
    QTest::newRow("1280x800") << QRect(0, 0, 1280, 800) << QMargins(4, 30, 4, 4) << -1.0;
    QTest::newRow("1024x600, scrolls") << QRect(0, 0, 1024, 600) << QMargins(1, 20, 1, 5) << 0.0;
    QTest::newRow("640x480, scrolls") << QRect(0, 0, 640, 480) << QMargins(4, 30, 4, 4) << 0.0;
  }
  void startZoom() {
    QFETCH(QRect, available);
    QFETCH(QMargins, frame);
    QFETCH(double, expected);
    const QSize client = Client().SizeAt(1.0);
    const QSize chrome(0, 45);
    const double zoom = StartZoom(available, frame, chrome, client);
    if (expected >= 0) {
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
    const auto groups = ChannelGroups();
    for (std::size_t i = 0; i < groups.size(); ++i) {
      const ChannelGroup& g = groups[i];
      QGroupBox* frame = C().Frame[static_cast<std::size_t>(GroupFrame(i))];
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
