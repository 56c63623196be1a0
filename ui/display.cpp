/*
 * Turns a decoded snapshot record into the texts of the window's readouts, and works out once the
 * widest texts each box may have to hold. ReadoutText picks a format per channel through FormatOf,
 * and reads channels 93 to 95 from the record's last-error fields instead of its value array. The
 * extreme-text functions share one table, built on first use by decoding synthetic beacons and
 * then kept. MainWindow::ShowSnapshot fills every box from one record with these same functions.
 */
#include "display.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QStringList>
#include <array>
#include <cmath>
#include <cstdint>
#include <string_view>

#include "address.h"
#include "beacon.h"
#include "channel_limits.h"
#include "conversions.h"
#include "main_window.h"

namespace ze4::ui {

DisplayFormat FormatOf(int channel) {
  switch (KindOf(channel)) {
    case ValueKind::kStatus: return DisplayFormat::Status;
    case ValueKind::kCount: return DisplayFormat::Count;
    case ValueKind::kMeasure: break;
  }
  // Returned after the switch, so it covers kMeasure and any kind the switch does not name.
  return DisplayFormat::Measure;
}

QString ReadoutText(int channel, const SnapshotRecord& rec, char decimalSep) {
  switch (channel) {
    // These three are texts of the last-error log, so they return before Values is read.
    case 93: return QString::fromLatin1(rec.ErrLogDate.View());
    case 94: return QString::number(rec.ErrLogCode);
    case 95: return QString::fromLatin1(rec.ErrLogAddress.View());
    default: break;
  }
  const double value = rec.Values[static_cast<std::size_t>(channel)];
  switch (FormatOf(channel)) {
    case DisplayFormat::Status:
      // Rounded, then cut to its low byte: 200.4 gives 0xC8, and -1 gives 0xFF.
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
  // For count 17, position 0 or 18 gives "- / 17", and position 3 gives "#3 / 17".
  if (position < 1 || position > count) return QStringLiteral("- / %1").arg(count);
  return QStringLiteral("#%1 / %2").arg(position).arg(count);
}

bool ClockIsValid(const SnapshotRecord& rec) {
  // The clock is frame positions 21..26: month, day, year, hour, minute, second.
  const auto at = [&rec](int position) {
    // Payload starts at frame position kPayloadFirst, so each frame position is shifted down by it
    // to index the array.
    return rec.Payload[std::size_t(position - kPayloadFirst)];
  };
  const int month = at(21), day = at(22), hour = at(24), minute = at(25), second = at(26);
  return month >= 1 && month <= 12 && day >= 1 && day <= 31 && hour < 24 && minute < 60 &&
         second < 60;
}

QString ClockText(const SnapshotRecord& rec) {
  QString text = QString::fromLatin1(rec.RtcTime.View());
  if (!ClockIsValid(rec)) text += QLatin1String(kClockInvalidMark);
  return text;
}

namespace {

// The records holding each channel's smallest and largest value, and the
// longest texts, over beacons whose bytes are all one value, or alternate
// between two values where either is 0x00, 0x07, 0x7F, 0x80, 0xF8 or 0xFF.
// One-byte fields thus take every byte; two-byte fields take every
// combination of a sign boundary with any byte, which is where the signed
// readings and the 0.891 x (lo AND 0xF8) currents have their ends.
struct Extremes {
  std::array<SnapshotRecord, kValueCount> lowest{};
  std::array<SnapshotRecord, kValueCount> highest{};
  SnapshotRecord longestDate;
  SnapshotRecord lowestCode;
  SnapshotRecord longestClock;
  double highestSeqNo = 0;
};

const Extremes& FindExtremes() {
  // A function-local static is initialized once, on the first call; later calls return the same
  // table.
  static const Extremes found = [] {
    Extremes e;
    bool first = true;
    // The first record seeds every extreme, and a later one replaces it only when strictly better,
    // so ties keep the earlier record.
    auto consider = [&e, &first](const SnapshotRecord& rec) {
      for (std::size_t i = 0; i < kValueCount; ++i) {
        if (first || rec.Values[i] < e.lowest[i].Values[i]) e.lowest[i] = rec;
        if (first || rec.Values[i] > e.highest[i].Values[i]) e.highest[i] = rec;
      }
      if (first || rec.ErrLogDate.View().size() > e.longestDate.ErrLogDate.View().size())
        e.longestDate = rec;
      if (first || rec.ErrLogCode < e.lowestCode.ErrLogCode) e.lowestCode = rec;
      if (first || rec.RtcTime.View().size() > e.longestClock.RtcTime.View().size())
        e.longestClock = rec;
      e.highestSeqNo = std::max(e.highestSeqNo, rec.SeqNo);
      first = false;
    };
    // Each of the 256 values of a is paired with each of these six bytes, in both orders: 256 x 6
    // x 2 = 3072 beacons decoded.
    constexpr std::uint8_t kEnds[] = {0x00, 0x07, 0x7F, 0x80, 0xF8, 0xFF};
    FrameBuffer frame;
    SnapshotRecord rec;
    for (int a = 0; a < 256; ++a) {
      for (std::uint8_t b : kEnds) {
        for (int evenFirst = 0; evenFirst < 2; ++evenFirst) {
          // With evenFirst 1, even positions take a and odd ones take b; with evenFirst 0 it is
          // the other way round, so a two-byte field sees both a,b and b,a.
          for (int pos = 1; pos <= kFrameBufferSize; ++pos)
            frame.bytes[static_cast<std::size_t>(pos)] =
                ((pos % 2 == 0) == (evenFirst == 1)) ? static_cast<std::uint8_t>(a) : b;
          DecodeBeacon(frame, rec);
          consider(rec);
        }
      }
    }
    return e;
  }();
  return found;
}

}  // namespace

QStringList ReadoutExtremes(int channel, char decimalSep) {
  const Extremes& e = FindExtremes();
  switch (channel) {
    case 93: return {ReadoutText(93, e.longestDate, decimalSep)};
    case 94: return {ReadoutText(94, e.lowestCode, decimalSep)};
    case 95: {
      QStringList addresses;
      // The digit rule does not cover letters, so every hex digit is measured, eight times over.
      for (char digit : std::string_view("0123456789ABCDEF"))
        addresses << QString(8, QLatin1Char(digit));
      return addresses;
    }
    default: break;
  }
  const auto i = static_cast<std::size_t>(channel);
  QStringList texts{ReadoutText(channel, e.lowest[i], decimalSep),
                    ReadoutText(channel, e.highest[i], decimalSep)};
  // A status box shows only binary digits, so all zeros and all ones cover every text it can hold.
  if (FormatOf(channel) == DisplayFormat::Status) texts = QStringList{"00000000", "11111111"};
  return texts;
}

QStringList RtcTimeExtremes() { return {ClockText(FindExtremes().longestClock)}; }

QStringList SeqNoExtremes() {
  return {QString::number(static_cast<long long>(FindExtremes().highestSeqNo))};
}

QStringList CallsignExtremes() {
  QStringList calls;
  // Printable ASCII 0x21..0x7E gives 94 callsigns, each six copies of one character and SSID 15.
  for (char ch = 0x21; ch < 0x7F; ++ch)
    calls << QString(6, QLatin1Char(ch)) + QStringLiteral("-15");
  return calls;
}

QStringList IndicatorExtremes() {
  // This gives "#10000000 / 10000000", eight digits on either side.
  return {IndicatorText(kLargestIndicatedCount, kLargestIndicatedCount)};
}

void MainWindow::ShowSnapshot(long long k) {
  const SnapshotRecord& rec = loader_.Snapshot(k);
  c_.Text3[kRtcTimeBox]->setText(ClockText(rec));
  c_.Text3[kSeqNoBox]->setText(QString::number(static_cast<long long>(rec.SeqNo)));
  // Its own sender: the loader takes a frame as a beacon only when it comes
  // from the spacecraft, so this is never the sender of another frame.
  c_.Text3[kSourceCallBox]->setText(
      QString::fromLatin1(kSpacecraftCall.data(), qsizetype(kSpacecraftCall.size())));
  for (int i = 0; i < kChannelCount; ++i) {
    QLineEdit* box = c_.Text1[static_cast<std::size_t>(i)];
    box->setText(ReadoutText(i, rec, decimalSep_));
    // Moving the cursor to 0 makes a text longer than its box show its beginning.
    box->setCursorPosition(0);
  }
  c_.Text4->setPlainText(QString::fromStdString(PayloadHex(rec)));
  PaintLimitStates(k);
  TellUnreadPages();
}

}  // namespace ze4::ui
