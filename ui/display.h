// Text forms of a snapshot's channels in the window's readouts.
#pragma once

#include <QString>

#include "store.h"

namespace ze4::ui {

enum class DisplayFormat {
  Status,   // eight binary digits of the value taken as a byte
  Count,    // whole number in decimal
  Measure,  // two decimals in the locale's separator, no thousands separator
};

// Format class of numeric channel 0..92.
DisplayFormat FormatOf(int channel);

// Readout text of channel 0..95 of rec; decimalSep is '.' or ','.
QString ReadoutText(int channel, const SnapshotRecord& rec, char decimalSep);

// The position indicator: "#3 / 17" for snapshot 3 of 17 on screen. A
// position with no snapshot decoded there (a log without beacons, a load that
// has not reached it yet) shows none: "- / 0", "- / 130469".
QString IndicatorText(long long position, long long count);

// Whether the beacon's clock bytes make a date and time: month 1..12, day
// 1..31, hour below 24, minute and second below 60 (any year).
bool ClockIsValid(const SnapshotRecord& rec);
// What the RTC box shows: the clock's text, marked when it is no date.
inline constexpr char kClockInvalidMark[] = "  clock invalid";
QString ClockText(const SnapshotRecord& rec);

// The texts that decide how wide each box must be. In every list, a digit
// stands for any digit: a box that shows a list's texts with each digit
// drawn as the font's widest digit shows every text of that kind whole.

// For readout 0..95: the channel's text at the smallest and at the largest
// value the beacon's conversions can give it (the longest date, code and
// address for the last-error fields; every hex digit for the address).
// Found once by decoding beacons built of the bytes where those ends lie.
QStringList ReadoutExtremes(int channel, char decimalSep);

// The longest clock text as the RTC box shows it (marked invalid), the largest SeqNo.
QStringList RtcTimeExtremes();
QStringList SeqNoExtremes();
// The widest source callsigns: six of one printable character and the
// largest SSID, for every printable character.
QStringList CallsignExtremes();
// The indicator at the largest count it is sized for (any count below 10^8).
inline constexpr long long kLargestIndicatedCount = 10'000'000;
QStringList IndicatorExtremes();

}  // namespace ze4::ui
