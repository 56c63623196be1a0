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

// The position indicator: "#3 / 17".
QString IndicatorText(long long position, long long count);

// The texts that decide how wide each box must be. In every list, a digit
// stands for any digit: a box that shows a list's texts with each digit
// drawn as the font's widest digit shows every text of that kind whole.

// For readout 0..95: the channel's text at the smallest and at the largest
// value the beacon's conversions can give it (the longest date, code and
// address for the last-error fields; every hex digit for the address).
// Found once by decoding beacons built of the bytes where those ends lie.
QStringList ReadoutExtremes(int channel, char decimalSep);

// The longest RtcTime, the largest SeqNo.
QStringList RtcTimeExtremes();
QStringList SeqNoExtremes();
// The widest source callsigns: six of one printable character and the
// largest SSID, for every printable character.
QStringList CallsignExtremes();
// The indicator at the largest count it is sized for (any count below 10^8).
inline constexpr long long kLargestIndicatedCount = 10'000'000;
QStringList IndicatorExtremes();

}  // namespace ze4::ui
