// CSV export of snapshots (RFC 4180): one header row, then one row per
// snapshot. Numbers at full precision with '.', whatever the locale.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "file_id.h"
#include "output_file.h"
#include "store.h"

namespace ze4 {

// Columns: snapshot number, SeqNo, RtcTime, channels 0..92, ErrLogDate,
// ErrLogCode, ErrLogAddress, PayloadHex. Channel headers read
// "<name> (<group>) [<unit>]", unique across the row. Ends with CR LF.
std::string CsvHeader();

// Appends the row of snapshot k, ending with CR LF.
void AppendCsvRow(long long k, const SnapshotRecord& rec, std::string& out);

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
