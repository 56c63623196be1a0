#include "csv.h"

#include <charconv>

#include "catalogue.h"
#include "conversions.h"
#include "tlm_report.h"

namespace ze4 {

namespace {

// Name of the group a channel sits in, e.g. "-Y Axis" or "Battery Batt A".
std::string GroupName(int channel) {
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
  std::string path = report.substr(0, report.size() - 4) + ".csv";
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
  OutputFile file;
  bool ok = file.Open(path) && file.Write(CsvHeader());
  std::string row;
  for (long long k = 1; ok && k <= total; ++k) {
    if (keepGoing && k % kRowsBetweenCalls == 0 && !keepGoing(k - 1, total)) {
      file.Discard();
      if (error != nullptr) *error = kCsvCancelled;
      return false;
    }
    row.clear();
    AppendCsvRow(k, store.Snapshot(k), row);
    ok = file.Write(row);
  }
  ok = file.Close() && ok;
  if (!ok && error != nullptr) *error = file.Error();
  return ok;
}

}  // namespace ze4
