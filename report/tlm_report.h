// The ".tlm" report: a plain-text block per beacon, CR LF line ends, numbers
// with two decimals in the locale's separator. The window and ze4-tlm both
// write it through this one writer, so their reports are byte-identical.
#pragma once

#include <optional>
#include <string>

#include "../decoder/loader.h"
#include "../decoder/store.h"
#include "output_file.h"

namespace ze4 {

inline constexpr const char* kReportBanner =
    "ZE4 Telemetry Decoder   Beacon report of the ZE-4 spacecraft Q7KZ";

// The report path of a log: the log path with its file name's extension
// replaced by ".tlm" (last '.' of the file name; '/' and '\' both end a folder
// name; a file name without extension, or one whose only dot leads it, gets
// ".tlm" appended). /data/my.logs/pass1.kss -> /data/my.logs/pass1.tlm.
std::string ReportPathFor(const std::string& logPath);

// The block of one snapshot: an empty line, the heading line, 55 '#', an
// empty line and one section per channel group. Writes at most
// kMaxReportBlockBytes characters from out and returns the end.
inline constexpr std::size_t kMaxReportBlockBytes = 16 * 1024;
char* FormatReportBlock(const SnapshotRecord& rec, char decimalSep, char* out);
// The same, appended to a string.
void FormatReportBlock(const SnapshotRecord& rec, char decimalSep, std::string& out);

// The banner line and the empty line after it.
std::string ReportHeaderText();

// Writes one report. The file is held open for the whole load and written in
// large pieces; a failure is remembered with its reason and stops further
// writes.
class TlmReport final : public ReportTarget {
 public:
  // decimalSep: the separator of two-decimal numbers ('.' or ',').
  explicit TlmReport(char decimalSep);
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
};

}  // namespace ze4
