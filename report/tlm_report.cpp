/*
 * Derives a log's report path and writes the report. Begin opens the file and writes the banner,
 * and Take hands each record's payload to a block pipeline made on the first call. Complete and
 * Close finish that pipeline before the file itself; Begin and Discard abandon it instead. Every
 * failure goes through Failed, which copies the file's error and yields false.
 */
#include "tlm_report.h"

#include "block_pipeline.h"

namespace ze4 {

namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

}  // namespace

std::string ReportPathFor(const std::string& logPath) {
  std::size_t nameStart = 0;
  // Scans back for the last '/' or '\'; nameStart is the index just after it, or 0. Example: in
  // "/d/b.c/log" the last dot lies before nameStart, so the result is "/d/b.c/log.tlm".
  for (std::size_t i = logPath.size(); i > 0; --i) {
    if (IsSeparator(logPath[i - 1])) {
      nameStart = i;
      break;
    }
  }
  const std::size_t dot = logPath.rfind('.');
  // A dot that leads the file name (".hidden") starts no extension.
  if (dot == std::string::npos || dot <= nameStart) return logPath + ".tlm";
  return logPath.substr(0, dot) + ".tlm";
}

std::string ReportPathBesideLog(const std::string& logPath, const FileId& logId) {
  std::string path = ReportPathFor(logPath);
  // "x.tlm" derives to itself and so becomes "x.tlm.tlm".
  if (path == logPath || FileIdOf(path).SameFileAs(logId)) return logPath + ".tlm";
  return path;
}

TlmReport::TlmReport(char decimalSep) : decimalSep_(decimalSep) {
  // The workers write the blocks themselves; the banner goes out with the
  // first of them.
  out_.SetWrittenByCaller(true);
}
TlmReport::~TlmReport() = default;

bool TlmReport::Begin(const std::string& logPath, const FileId& logId) {
  EndPipeline(true);
  error_.clear();
  path_ = outputPath_ ? *outputPath_ : ReportPathBesideLog(logPath, logId);
  // The trailing Failed() records the reason and keeps the result false.
  return (out_.Open(path_, logId) && out_.Write(ReportHeaderText())) || Failed();
}

bool TlmReport::Take(long long /*k*/, const SnapshotRecord& rec) {
  if (!out_.IsOpen() || out_.Failed()) return Failed();
  if (!pipeline_) pipeline_ = std::make_unique<ReportBlockPipeline>(decimalSep_, out_);
  pipeline_->Add(rec.Payload);
  return true;
}

void TlmReport::EndPipeline(bool abandon) {
  if (!pipeline_) return;
  if (abandon) {
    pipeline_->Abandon();
  } else {
    pipeline_->Finish();
  }
  pipeline_.reset();
}

void TlmReport::Discard() {
  EndPipeline(true);
  out_.Discard();
}

bool TlmReport::Complete() {
  EndPipeline(false);
  return out_.Complete() || Failed();
}

bool TlmReport::Close() {
  EndPipeline(false);
  return out_.Close() || Failed();
}

bool TlmReport::Failed() {
  error_ = out_.Error();
  return false;
}

}  // namespace ze4
