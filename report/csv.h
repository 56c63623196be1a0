// CSV export of snapshots (RFC 4180): one header row, then one row per
// snapshot. Numbers at full precision with '.', whatever the locale.
#pragma once

#include <string>

#include "../decoder/store.h"
#include "output_file.h"

namespace ze4 {

// Columns: snapshot number, SeqNo, RtcTime, channels 0..92, ErrLogDate,
// ErrLogCode, ErrLogAddress, PayloadHex. Channel headers read
// "<name> (<group>) [<unit>]", unique across the row. Ends with CR LF.
std::string CsvHeader();

// Appends the row of snapshot k, ending with CR LF.
void AppendCsvRow(long long k, const SnapshotRecord& rec, std::string& out);

// Writes the header and every snapshot 1..store.SnapshotCount() to path
// ("-" is standard output). False on failure, with the reason in *error.
bool WriteCsvFile(const std::string& path, const SnapshotStore& store, std::string* error);

// Quotes a field when it holds a comma, a quote, CR or LF (quotes doubled).
std::string CsvField(std::string_view text);

}  // namespace ze4
