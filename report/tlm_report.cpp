#include "tlm_report.h"

#include <array>
#include <charconv>

#include "../decoder/catalogue.h"
#include "../decoder/conversions.h"

namespace ze4 {

namespace {

constexpr std::string_view kEol = "\r\n";

// "PadRight(Label, 20): " before, " Unit" + CR LF after the number of every
// channel, built once from the catalogue.
struct ChannelLineParts {
  std::array<std::string, kValueCount> before;
  std::array<std::string, kValueCount> after;
};

const ChannelLineParts& LineParts() {
  static const ChannelLineParts parts = [] {
    ChannelLineParts p;
    const ChannelCatalogue& catalogue = DefaultCatalogue();
    for (int ch = 0; ch < kValueCount; ++ch) {
      p.before[ch] = PadRight(catalogue[ch].Label, 20) + ": ";
      p.after[ch] = " " + catalogue[ch].Unit + std::string(kEol);
    }
    return p;
  }();
  return parts;
}

void AppendInteger(long long value, std::string& out) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, res.ptr);
}

void AppendLastError(const SnapshotRecord& rec, std::string& out) {
  static const std::string date = PadRight("ErrorLog Date", 20) + ": ";
  static const std::string code = PadRight("ErrorLog Code", 20) + ": ";
  static const std::string address = PadRight("ErrorLog Address", 20) + ": ";
  out += date;
  out += rec.ErrLogDate.View();
  out += kEol;
  out += code;
  AppendInteger(rec.ErrLogCode, out);
  out += kEol;
  out += address;
  out += rec.ErrLogAddress.View();
  out += kEol;
}

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

}  // namespace

std::string ReportPathFor(const std::string& logPath) {
  std::size_t nameStart = 0;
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

std::string ReportHeaderText() { return std::string(kReportBanner) + "\r\n\r\n"; }

void FormatReportBlock(const SnapshotRecord& rec, char decimalSep, std::string& out) {
  static const std::string hashes(55, '#');
  const ChannelLineParts& parts = LineParts();
  out += kEol;
  out += "ZE4 Telemetry ***   Seq No: ";
  AppendInteger(static_cast<long long>(rec.SeqNo), out);
  out += "    [ RTC: ";
  out += rec.RtcTime.View();
  out += " ]";
  out += kEol;
  out += hashes;
  out += kEol;
  out += kEol;
  char number[32];
  for (const ChannelGroup& group : ChannelGroups()) {
    out += group.reportHeader;
    out += kEol;
    if (group.first == kLastErrorFirst) {
      AppendLastError(rec, out);
      continue;
    }
    for (int ch = group.first; ch <= group.last; ++ch) {
      out += parts.before[ch];
      out.append(number, static_cast<std::size_t>(FormatTwoDecimals(rec.Values[ch], decimalSep, number)));
      out += parts.after[ch];
    }
  }
}

TlmReport::TlmReport(char decimalSep) : decimalSep_(decimalSep) {}

bool TlmReport::WriteReportHeader(const std::string& logPath, const FileId& logId) {
  error_.clear();
  path_ = outputPath_ ? *outputPath_ : ReportPathFor(logPath);
  // Never replace the log: when the derived name is the log itself (its own
  // name, a link to it, another name of the same file), write beside it.
  if (!outputPath_ && (path_ == logPath || FileIdOf(path_).SameFileAs(logId))) {
    path_ = logPath + ".tlm";
  }
  if (!out_.Open(path_, logId) || !out_.Write(ReportHeaderText())) {
    error_ = out_.Error();
    return false;
  }
  return true;
}

bool TlmReport::AppendReportBlock(const SnapshotRecord& rec) {
  FormatReportBlock(rec, decimalSep_, out_.Buffer());
  if (!out_.Written()) {
    error_ = out_.Error();
    return false;
  }
  return true;
}

bool TlmReport::CloseReport() {
  if (!out_.Close()) {
    error_ = out_.Error();
    return false;
  }
  return true;
}

}  // namespace ze4
