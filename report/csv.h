// CSV export of snapshots (RFC 4180): one header row, then one row per
// snapshot. Numbers at full precision with '.', whatever the locale.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "file_id.h"
#include "journal.h"
#include "loader.h"
#include "output_file.h"
#include "store.h"

namespace ze4 {

// Columns: snapshot number, SeqNo, RtcTime, channels 0..92, ErrLogDate,
// ErrLogCode, ErrLogAddress, PayloadHex. Channel headers read
// "<name> (<group>) [<unit>]", unique across the row. Ends with CR LF.
std::string CsvHeader();

// Appends the row of snapshot k, ending with CR LF.
void AppendCsvRow(long long k, const SnapshotRecord& rec, std::string& out);

// The CSV writer, the one every CSV goes through: a file run's, a live
// session's and the window's export.
class CsvSink final : public BeaconSink {
 public:
  enum class Kind {
    // Replaces the file at its path only once complete (OutputFile).
    kReplaceWhenComplete,
    // A live session's journal: a new file (or an existing pipe or device),
    // each row written out whole at the next flush, kept whatever ends the
    // session (JournalFile).
    kJournal,
  };
  // path: where the CSV goes ("-" is standard output).
  CsvSink(Kind kind, std::string path) : kind_(kind), path_(std::move(path)) {}

  // Opens the CSV (never the log itself, logId) and writes the header row.
  bool Begin(const std::string& logPath, const FileId& logId) override;
  bool Take(long long k, const SnapshotRecord& rec) override;
  // One more column, "UTC", last in every row: the text given by SetRowTime
  // before each Take (set before Begin).
  void AddTimeColumn() { timeColumn_ = true; }
  void SetRowTime(std::string_view text) { rowTime_.assign(text); }
  bool Flush() override;
  bool Complete() override;
  bool Close() override;
  // A journal keeps what it holds: its rows stay, the file is closed.
  void Discard() override;
  const std::string& Path() const override { return path_; }
  const std::string& Error() const override { return error_; }

  // A journal whose name was taken when it was to be created.
  bool NameTaken() const { return journal_.Exists(); }
  // Removes a journal this sink created (a session that could not start).
  void RemoveCreated() { journal_.RemoveCreated(); }

  // Rows are handed to the writer in pieces of this size, so that writing
  // overlaps with decoding.
  static constexpr std::size_t kWriteAt = 128 * 1024;

 private:
  bool Failed();  // takes the file's error; always false

  Kind kind_;
  std::string path_;
  std::string error_;
  std::string row_;
  bool timeColumn_ = false;
  std::string rowTime_;
  OutputFile file_;      // kReplaceWhenComplete
  JournalFile journal_;  // kJournal
};

// What *error holds after WriteCsvFile was cancelled through keepGoing.
inline constexpr std::string_view kCsvCancelled = "CSV export cancelled";

// Writes the header and every snapshot 1..store.SnapshotCount() to path
// ("-" is standard output). The file replaces an earlier one only when
// complete. False on failure, with the reason in *error.
// keepGoing (when set) is called every few thousand rows with the rows
// written so far and the total: returning false cancels the export, leaves
// no new file (the earlier one stays exactly as it was) and sets *error to
// kCsvCancelled.
bool WriteCsvFile(const std::string& path, const SnapshotStore& store, std::string* error,
                  const std::function<bool(long long written, long long total)>& keepGoing = {});
// The same for the snapshots of a view (an export on another thread while
// the store grows).
bool WriteCsvFile(const std::string& path, const SnapshotView& snapshots, std::string* error,
                  const std::function<bool(long long written, long long total)>& keepGoing = {});

// The CSV path suggested for a log: the log path with its file name's
// extension replaced by ".csv", as ReportPathFor does for the report, or the
// log's full name plus ".csv" when that would be the log itself (a log named
// pass.csv, or a link to it). logId: the log's identity.
std::string CsvPathBesideLog(const std::string& logPath, const FileId& logId);

// Quotes a field when it holds a comma, a quote, CR or LF (quotes doubled).
std::string CsvField(std::string_view text);

}  // namespace ze4
