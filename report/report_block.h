// The block of the ".tlm" report for one beacon, and the banner that opens
// the report: the one place the report's text is laid out. The writers (the
// file report, a live session's journal, the worker pipeline) all format
// through it, so their reports are byte-identical.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "store.h"

namespace ze4 {

inline constexpr const char* kReportBanner =
    "ZE4 Telemetry Decoder   Beacon report of the ZE-4 spacecraft Q7KZ";

// The block of one snapshot: an empty line, the heading line, 55 '#', an
// empty line and one section per channel group. Writes at most
// kMaxReportBlockBytes characters from out and returns the end.
inline constexpr std::size_t kMaxReportBlockBytes = 16 * 1024;
char* FormatReportBlock(const SnapshotRecord& rec, char decimalSep, char* out);
// The same, appended to a string.
void FormatReportBlock(const SnapshotRecord& rec, char decimalSep, std::string& out);

// Formats the report blocks of beacons from their payloads, with one decimal
// separator, exactly as FormatReportBlock does for the record a payload
// decodes to, and faster: the fixed text between two fields is copied as one
// piece, and a channel worked out from one byte of the payload takes its text
// from a table made once, by formula and byte. The other channels (counters,
// timers, battery currents) are written as they come.
class ReportBlockFormatter {
 public:
  explicit ReportBlockFormatter(char decimalSep);
  // Writes the block of the beacon with this payload from out (at most
  // kMaxReportBlockBytes) and returns the end.
  char* Format(const BeaconPayload& payload, char* out);

 private:
  struct Text {
    std::uint8_t size;  // kUnfit: too long for chars, written where it goes
    char chars[23];
  };
  static constexpr std::uint8_t kUnfit = 0xFF;
  char* PutNumber(const BeaconPayload& payload, std::size_t channel, std::size_t payloadOffset,
                  bool byByte, std::size_t textAt, char* out) const;
  char decimalSep_;
  std::unique_ptr<Text[]> texts_;  // [formula * 256 + byte], for the one-byte formulas
  SnapshotRecord fields_;          // the fields of the block being formatted
};

// The banner line and the empty line after it.
std::string ReportHeaderText();

}  // namespace ze4
