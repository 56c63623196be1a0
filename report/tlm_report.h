// The ".tlm" report: a plain-text block per beacon, CR LF line ends, numbers
// with two decimals in the locale's separator. The window and ze4-tlm both
// write it through this one writer, so their reports are byte-identical.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "loader.h"
#include "output_file.h"
#include "store.h"

namespace ze4 {

class ReportBlockPipeline;

inline constexpr const char* kReportBanner =
    "ZE4 Telemetry Decoder   Beacon report of the ZE-4 spacecraft Q7KZ";

// The report path of a log: the log path with its file name's extension
// replaced by ".tlm" (last '.' of the file name; '/' and '\' both end a folder
// name; a file name without extension, or one whose only dot leads it, gets
// ".tlm" appended). /data/my.logs/pass1.kss -> /data/my.logs/pass1.tlm.
std::string ReportPathFor(const std::string& logPath);

// The report path of the log at logPath (whose identity is logId), never the
// log itself: when ReportPathFor names the log (its own name, a link to it,
// another name of the same file), the log's full name plus ".tlm".
std::string ReportPathBesideLog(const std::string& logPath, const FileId& logId);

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

// Writes one report. The file is held open for the whole load; the blocks are
// formatted and written on two threads (ReportBlockPipeline). A failure is
// remembered with its reason and stops further writes.
class TlmReport final : public ReportTarget {
 public:
  // decimalSep: the separator of two-decimal numbers ('.' or ',').
  explicit TlmReport(char decimalSep);
  ~TlmReport() override;
  TlmReport(const TlmReport&) = delete;
  TlmReport& operator=(const TlmReport&) = delete;

  // Write to this path instead of the one derived from the log; "-" is
  // standard output.
  void SetOutputPath(std::optional<std::string> path) { outputPath_ = std::move(path); }

  // Picks the path (never the log itself: when the derived path names the log,
  // through any link or name, the log's full name plus ".tlm" is used), then
  // starts the file (it replaces an earlier one at CloseReport) and writes the
  // banner.
  bool WriteReportHeader(const std::string& logPath, const FileId& logId) override;
  bool AppendReportBlock(const SnapshotRecord& rec) override;
  bool CloseReport() override;
  void DiscardReport() override;
  const std::string& ReportPath() const override { return path_; }
  const std::string& Error() const override { return error_; }

 private:
  char decimalSep_;
  std::optional<std::string> outputPath_;
  std::string path_;
  std::string error_;
  OutputFile out_;
  // Made with the first block; ended before out_ closes. Declared after out_,
  // so that it is destroyed (and abandons its blocks) first.
  std::unique_ptr<ReportBlockPipeline> pipeline_;
  void EndPipeline(bool abandon);
};

}  // namespace ze4
