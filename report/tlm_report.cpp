#include "tlm_report.h"

#include <array>
#include <bit>
#include <charconv>
#include <cstring>

#include "catalogue.h"
#include "conversions.h"

namespace ze4 {

namespace {

constexpr std::string_view kEol = "\r\n";

// A short piece of text copied as a whole 32-byte block (two moves) and then
// cut to its size: the block being formatted always has that much room left.
struct ShortText {
  std::array<char, 32> chars{};
  std::size_t size = 0;
};

ShortText MakeShortText(const std::string& text) {
  ShortText t;
  t.size = std::min(text.size(), t.chars.size());
  std::memcpy(t.chars.data(), text.data(), t.size);
  return t;
}

char* Put(char* out, const ShortText& text) {
  std::memcpy(out, text.chars.data(), text.chars.size());
  return out + text.size;
}

// "PadRight(Label, 20): " before, " Unit" + CR LF after the number of every
// channel, built once from the catalogue.
struct ChannelLineParts {
  std::array<ShortText, kValueCount> before;
  std::array<ShortText, kValueCount> after;
};

const ChannelLineParts& LineParts() {
  static const ChannelLineParts parts = [] {
    ChannelLineParts p;
    const ChannelCatalogue& catalogue = DefaultCatalogue();
    for (std::size_t ch = 0; ch < kValueCount; ++ch) {
      p.before[ch] = MakeShortText(PadRight(catalogue[ch].Label, 20) + ": ");
      p.after[ch] = MakeShortText(" " + catalogue[ch].Unit + std::string(kEol));
    }
    return p;
  }();
  return parts;
}

char* Put(char* out, std::string_view text) {
  std::memcpy(out, text.data(), text.size());
  return out + text.size();
}

char* PutInteger(char* out, long long value) { return std::to_chars(out, out + 24, value).ptr; }

char* PutLastError(const SnapshotRecord& rec, char* out) {
  static const std::string date = PadRight("ErrorLog Date", 20) + ": ";
  static const std::string code = PadRight("ErrorLog Code", 20) + ": ";
  static const std::string address = PadRight("ErrorLog Address", 20) + ": ";
  out = Put(out, date);
  out = Put(out, rec.ErrLogDate.View());
  out = Put(out, kEol);
  out = Put(out, code);
  out = PutInteger(out, rec.ErrLogCode);
  out = Put(out, kEol);
  out = Put(out, address);
  out = Put(out, rec.ErrLogAddress.View());
  return Put(out, kEol);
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

namespace {

// The block of one snapshot, with putNumber(out, channel) writing each channel's
// value with two decimals and returning the end.
template <class PutNumber>
char* FormatBlock(const SnapshotRecord& rec, char* out, PutNumber&& putNumber) {
  static const std::string heading = std::string(kEol) + "ZE4 Telemetry ***   Seq No: ";
  static const std::string hashes = std::string(55, '#') + std::string(kEol) + std::string(kEol);
  const ChannelLineParts& parts = LineParts();
  out = Put(out, heading);
  out = PutInteger(out, static_cast<long long>(rec.SeqNo));
  out = Put(out, "    [ RTC: ");
  out = Put(out, rec.RtcTime.View());
  out = Put(out, " ]\r\n");
  out = Put(out, hashes);
  for (const ChannelGroup& group : ChannelGroups()) {
    out = Put(out, group.reportHeader);
    out = Put(out, kEol);
    if (group.first == kLastErrorFirst) {
      out = PutLastError(rec, out);
      continue;
    }
    for (int ch = group.first; ch <= group.last; ++ch) {
      out = Put(out, parts.before[static_cast<std::size_t>(ch)]);
      out = putNumber(out, static_cast<std::size_t>(ch));
      out = Put(out, parts.after[static_cast<std::size_t>(ch)]);
    }
  }
  return out;
}

}  // namespace

char* FormatReportBlock(const SnapshotRecord& rec, char decimalSep, char* out) {
  return FormatBlock(rec, out, [&rec, decimalSep](char* at, std::size_t ch) {
    return at + FormatTwoDecimals(rec.Values[ch], decimalSep, at);
  });
}

void FormatReportBlock(const SnapshotRecord& rec, char decimalSep, std::string& out) {
  const std::size_t start = out.size();
  out.resize(start + kMaxReportBlockBytes);
  char* end = FormatReportBlock(rec, decimalSep, out.data() + start);
  out.resize(static_cast<std::size_t>(end - out.data()));
}

ReportBlockFormatter::ReportBlockFormatter(char decimalSep)
    : decimalSep_(decimalSep), entries_(std::make_unique<Entry[]>(kEntries)) {}

const ReportBlockFormatter::Entry& ReportBlockFormatter::Find(double value) {
  const auto bits = std::bit_cast<std::uint64_t>(value);
  Entry& entry = entries_[(bits * 0x9E3779B97F4A7C15ULL) >> (64 - kEntryBits)];
  if (entry.size == 0 || entry.bits != bits) {
    entry.bits = bits;
    char text[32];
    const int size = FormatTwoDecimals(value, decimalSep_, text);
    std::memcpy(entry.text, text, sizeof entry.text);
    // A text too long to keep (values beyond 1e20) is marked as such.
    entry.size = size <= static_cast<int>(sizeof entry.text) ? static_cast<std::uint8_t>(size) : 0;
  }
  return entry;
}

char* ReportBlockFormatter::Format(const SnapshotRecord& rec, char* out) {
  // The numbers' texts are looked up first, all of them, and copied aside:
  // the lookups do not wait for one another, nor for where the text before
  // them ended. (Two channels may share a table entry, so the texts, not the
  // entries, are kept.)
  struct Text {
    char chars[sizeof Entry::text];
    std::uint8_t size;  // 0: too long to keep, formatted where it goes
  };
  std::array<Text, kValueCount> texts;
  for (std::size_t ch = 0; ch < texts.size(); ++ch) {
    const Entry& entry = Find(rec.Values[ch]);
    std::memcpy(texts[ch].chars, entry.text, sizeof entry.text);
    texts[ch].size = entry.size;
  }
  return FormatBlock(rec, out, [&](char* at, std::size_t ch) {
    const Text& text = texts[ch];
    if (text.size == 0) return at + FormatTwoDecimals(rec.Values[ch], decimalSep_, at);
    // Copied whole, then cut to its size: the block always has that much room.
    std::memcpy(at, text.chars, sizeof text.chars);
    return at + text.size;
  });
}

std::string ReportPathBesideLog(const std::string& logPath, const FileId& logId) {
  std::string path = ReportPathFor(logPath);
  if (path == logPath || FileIdOf(path).SameFileAs(logId)) return logPath + ".tlm";
  return path;
}

TlmReport::TlmReport(char decimalSep) : decimalSep_(decimalSep) {}
TlmReport::~TlmReport() = default;

bool TlmReport::WriteReportHeader(const std::string& logPath, const FileId& logId) {
  error_.clear();
  path_ = outputPath_ ? *outputPath_ : ReportPathBesideLog(logPath, logId);
  if (!out_.Open(path_, logId) || !out_.Write(ReportHeaderText())) {
    error_ = out_.Error();
    return false;
  }
  return true;
}

bool TlmReport::AppendReportBlock(const SnapshotRecord& rec) {
  if (!formatter_) formatter_ = std::make_unique<ReportBlockFormatter>(decimalSep_);
  char* out = out_.Reserve(kMaxReportBlockBytes);
  if (out != nullptr) out_.Commit(static_cast<std::size_t>(formatter_->Format(rec, out) - out));
  if (out == nullptr || out_.Failed()) {
    error_ = out_.Error();
    return false;
  }
  return true;
}

void TlmReport::DiscardReport() { out_.Discard(); }

bool TlmReport::CloseReport() {
  if (!out_.Close()) {
    error_ = out_.Error();
    return false;
  }
  return true;
}

}  // namespace ze4
