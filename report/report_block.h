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

// Formats report blocks with one decimal separator, exactly as
// FormatReportBlock does, faster over many blocks: the fixed text between two
// fields is copied as one piece, and the text of each number written is kept
// for the next time the channel has that value. Most channels are worked out
// from one byte of the beacon, so such a channel has at most 256 texts, found
// by that byte; whole numbers of the others (counters, timers) are written at
// once.
class ReportBlockFormatter {
 public:
  explicit ReportBlockFormatter(char decimalSep);
  // Writes the block of rec from out (at most kMaxReportBlockBytes) and returns the end.
  char* Format(const SnapshotRecord& rec, char* out);

 private:
  struct Entry {
    std::uint64_t bits;  // the value's bit pattern
    std::uint8_t size;   // 0: empty
    char text[23];
  };
  struct FreeEntries {
    void operator()(Entry* entries) const;
  };
  // Writes the number of channel, whose texts are kept from slot `slots` on:
  // found by the byte at payloadOffset (byByte), or else by the value.
  char* PutNumber(const SnapshotRecord& rec, std::size_t channel, std::size_t payloadOffset,
                  bool byByte, std::size_t slots, char* out);
  char decimalSep_;
  std::unique_ptr<Entry[], FreeEntries> entries_;  // the texts kept, in slots
};

// The banner line and the empty line after it.
std::string ReportHeaderText();

}  // namespace ze4
