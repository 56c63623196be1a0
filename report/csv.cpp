/*
 * Builds the CSV text from the channel catalogue and each snapshot record, and feeds it through
 * CsvSink to one of two writers chosen by its kind: an OutputFile that replaces the file once
 * complete, or a JournalFile. A sink is used in order: Begin, then Take for each snapshot, then
 * Close, or Discard on failure. WriteCsvFile drives a sink over a view and can be cancelled
 * through keepGoing.
 */
#include "csv.h"

#include <charconv>

#include "catalogue.h"
#include "conversions.h"
#include "tlm_report.h"

namespace ze4 {

namespace {

// Name of the group a channel sits in, e.g. "-Y Axis" or "Battery Batt A".
std::string GroupName(int channel) {
  // The first group whose inclusive range holds the channel wins; a channel in no group gets an
  // empty name, so its header reads "Label ()".
  for (const ChannelGroup& g : ChannelGroups()) {
    if (channel >= g.first && channel <= g.last) {
      std::string name(g.frameCaption);
      if (!g.subheading.empty()) {
        name += ' ';
        name += g.subheading;
      }
      return name;
    }
  }
  return {};
}

}  // namespace

std::string CsvField(std::string_view text) {
  // Plain fields pass unchanged; a"b becomes "a""b".
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

std::string CsvHeader() {
  const ChannelCatalogue& catalogue = DefaultCatalogue();
  std::string out = "Snapshot,SeqNo,RtcTime";
  for (int ch = 0; ch < kValueCount; ++ch) {
    std::string name = catalogue[ch].Label + " (" + GroupName(ch) + ")";
    if (!catalogue[ch].Unit.empty()) name += " [" + catalogue[ch].Unit + "]";
    out += ',';
    out += CsvField(name);
  }
  out += ",ErrLogDate,ErrLogCode,ErrLogAddress,PayloadHex\r\n";
  return out;
}

void AppendCsvRow(long long k, const SnapshotRecord& rec, std::string& out) {
  char buf[64];
  auto put = [&](auto value) {
    // to_chars without a format gives the shortest text that reads back as the same value, with
    // '.' whatever the locale.
    auto res = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, res.ptr);
  };
  put(k);
  out += ',';
  put(rec.SeqNo);
  out += ',';
  out += CsvField(rec.RtcTime.View());
  for (double v : rec.Values) {
    out += ',';
    put(v);
  }
  out += ',';
  out += CsvField(rec.ErrLogDate.View());
  out += ',';
  put(static_cast<int>(rec.ErrLogCode));
  out += ',';
  out += CsvField(rec.ErrLogAddress.View());
  out += ',';
  out += PayloadHex(rec);
  out += "\r\n";
}

std::string CsvPathBesideLog(const std::string& logPath, const FileId& logId) {
  const std::string report = ReportPathFor(logPath);
  // Swaps the report path's last four characters for ".csv".
  std::string path = report.substr(0, report.size() - 4) + ".csv";
  // The log itself, whether by the same path or through a link, is never overwritten.
  if (path == logPath || FileIdOf(path).SameFileAs(logId)) return logPath + ".csv";
  return path;
}

bool WriteCsvFile(const std::string& path, const SnapshotStore& store, std::string* error,
                  const std::function<bool(long long written, long long total)>& keepGoing) {
  return WriteCsvFile(path, store.View(), error, keepGoing);
}

bool WriteCsvFile(const std::string& path, const SnapshotView& store, std::string* error,
                  const std::function<bool(long long written, long long total)>& keepGoing) {
  constexpr long long kRowsBetweenCalls = 4096;
  const long long total = store.SnapshotCount();
  CsvSink csv(CsvSink::Kind::kReplaceWhenComplete, path);
  bool ok = csv.Begin(path, FileId{});
  // Snapshots are numbered from 1, and the loop stops at the first Take that fails.
  for (long long k = 1; ok && k <= total; ++k) {
    // Called at k = 4096, 8192, …, with k - 1 rows written, e.g. 4095 at k = 4096.
    if (keepGoing && k % kRowsBetweenCalls == 0 && !keepGoing(k - 1, total)) {
      csv.Discard();
      if (error != nullptr) *error = kCsvCancelled;
      return false;
    }
    ok = csv.Take(k, store.Snapshot(k));
    // A snapshot that could not be read (an archive's damaged page) must
    // not go out as a row of zeros.
    if (ok && !store.Failure().empty()) {
      csv.Discard();
      if (error != nullptr) *error = store.Failure();
      return false;
    }
  }
  // Close only runs once every row was taken; Discard leaves any earlier file as it was.
  if (ok) {
    ok = csv.Close();
  } else {
    csv.Discard();
  }
  if (!ok && error != nullptr) *error = csv.Error();
  return ok;
}

bool CsvSink::Failed() {
  // Returns false, so that callers can write `return step() || Failed();`.
  error_ = kind_ == Kind::kJournal ? journal_.Error() : file_.Error();
  return false;
}

bool CsvSink::Begin(const std::string& /*logPath*/, const FileId& logId) {
  error_.clear();
  row_.reserve(16 * 1024);  // taken now, so that rows need no memory once running
  std::string header = CsvHeader();
  // header.size() - 2 puts ",UTC" just before the CR LF.
  if (timeColumn_) header.insert(header.size() - 2, ",UTC");
  if (kind_ == Kind::kJournal) {
    if (!journal_.Open(path_, JournalFile::Mode::kNewFileOrPipe, logId)) return Failed();
    journal_.Append(header);
    return true;
  }
  return (file_.Open(path_, logId) && file_.Write(header)) || Failed();
}

bool CsvSink::Take(long long k, const SnapshotRecord& rec) {
  row_.clear();
  AppendCsvRow(k, rec, row_);
  if (timeColumn_) {
    // AppendCsvRow always ends with CR LF, so dropping two bytes leaves the row open for the time
    // column.
    row_.resize(row_.size() - 2);  // before the CR LF
    row_ += ',';
    row_ += rowTime_;
    row_ += "\r\n";
  }
  if (kind_ == Kind::kJournal) {
    // Nothing is appended after a journal write has failed.
    if (journal_.Failed()) return Failed();
    journal_.Append(row_);
    // From 128 KB pending on, the writer thread takes the bytes while the next rows are decoded.
    if (journal_.PendingSize() >= kWriteAt) journal_.Write();  // overlaps with decoding
    return true;
  }
  return file_.Write(row_) || Failed();
}

bool CsvSink::Flush() {
  if (kind_ == Kind::kJournal) return journal_.Flush() || Failed();
  // For an OutputFile this only reports whether any write has failed so far.
  return !file_.Failed() || Failed();
}

bool CsvSink::Complete() {
  if (kind_ == Kind::kJournal) return journal_.Flush() || Failed();
  return file_.Complete() || Failed();
}

bool CsvSink::Close() {
  if (kind_ == Kind::kJournal) return journal_.Close() || Failed();
  return file_.Close() || Failed();
}

void CsvSink::Discard() {
  if (kind_ == Kind::kJournal) {
    journal_.Close();
  } else {
    file_.Discard();
  }
}

}  // namespace ze4
