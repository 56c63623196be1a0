// Text forms of a snapshot's channels in the window's readouts.
#pragma once

#include <QString>

#include "decoder/store.h"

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

}  // namespace ze4::ui
