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
#include "report_block.h"
#include "store.h"

namespace ze4 {

class ReportBlockPipeline;

// The report path of a log: the log path with its file name's extension
// replaced by ".tlm" (last '.' of the file name; '/' and '\' both end a folder
// name; a file name without extension, or one whose only dot leads it, gets
// ".tlm" appended). /data/my.logs/pass1.kss -> /data/my.logs/pass1.tlm.
std::string ReportPathFor(const std::string& logPath);

// The report path of the log at logPath (whose identity is logId), never the
// log itself: when ReportPathFor names the log (its own name, a link to it,
// another name of the same file), the log's full name plus ".tlm".
std::string ReportPathBesideLog(const std::string& logPath, const FileId& logId);

// Writes one report. The file is held open for the whole load; the blocks are
// formatted and written on two threads (ReportBlockPipeline). A failure is
// remembered with its reason and stops further writes.
class TlmReport final : public BeaconSink {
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
  // starts the file (it replaces an earlier one at Close) and writes the
  // banner.
  bool Begin(const std::string& logPath, const FileId& logId) override;
  bool Take(long long /*k*/, const SnapshotRecord& rec) override;
  bool Complete() override;
  bool Close() override;
  void Discard() override;
  const std::string& Path() const override { return path_; }
  const std::string& Error() const override { return error_; }

 private:
  bool Failed();  // takes the file's error; always false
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
