#include "display.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <cmath>

#include "decoder/conversions.h"
#include "main_window.h"

namespace ze4::ui {

DisplayFormat FormatOf(int channel) {
  // clang-format off
  switch (channel) {
    case 58: case 59: case 64: case 65: case 70: case 71: case 73: case 74: case 78:
      return DisplayFormat::Status;
    case 72: case 75: case 76: case 77:
      return DisplayFormat::Count;
    default:
      return (channel >= 83 && channel <= 92) ? DisplayFormat::Count : DisplayFormat::Measure;
  }
  // clang-format on
}

QString ReadoutText(int channel, const SnapshotRecord& rec, char decimalSep) {
  switch (channel) {
    case 93: return QString::fromLatin1(rec.ErrLogDate.View());
    case 94: return QString::number(rec.ErrLogCode);
    case 95: return QString::fromLatin1(rec.ErrLogAddress.View());
    default: break;
  }
  const double value = rec.Values[static_cast<std::size_t>(channel)];
  switch (FormatOf(channel)) {
    case DisplayFormat::Status:
      return QString::fromStdString(
          BinaryByte(static_cast<std::uint8_t>(std::llround(value) & 0xFF)));
    case DisplayFormat::Count: return QString::number(std::llround(value));
    case DisplayFormat::Measure: break;
  }
  char text[32];
  const int n = FormatTwoDecimals(value, decimalSep, text);
  return QString::fromLatin1(text, n);
}

QString IndicatorText(long long position, long long count) {
  return QStringLiteral("#%1 / %2").arg(position).arg(count);
}

void MainWindow::ShowSnapshot(long long k) {
  const SnapshotRecord& rec = loader_.Snapshot(k);
  c_.Text3[1]->setText(QString::fromLatin1(rec.RtcTime.View()));
  c_.Text3[2]->setText(QString::number(static_cast<long long>(rec.SeqNo)));
  for (int i = 0; i < kChannelCount; ++i) {
    QLineEdit* box = c_.Text1[static_cast<std::size_t>(i)];
    box->setText(ReadoutText(i, rec, decimalSep_));
    box->setCursorPosition(0);
  }
  c_.Text4->setPlainText(QString::fromStdString(PayloadHex(rec)));
}

}  // namespace ze4::ui
