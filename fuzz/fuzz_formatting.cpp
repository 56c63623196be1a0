// libFuzzer target: the sensor conversions and the report and CSV formatting,
// over values taken from arbitrary bytes.
//
// Besides what AddressSanitizer and UBSan catch, it stops when
// - FormatTwoDecimals differs from printf("%.2f") or writes more than 31
//   characters (every byte and byte pair through every conversion once, then
//   any bit pattern as a double, values near ties and binary ties);
// - PadRight or the locale's decimal separator break their contracts;
// - a report block has another number of CR LF lines, or goes past its room;
// - the report writer's formatter (which keeps the numbers' texts it wrote)
//   writes another block than FormatReportBlock;
// - a CSV row has another number of fields than 100, or a line end inside.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "beacon.h"
#include "conversions.h"
#include "csv.h"
#include "framing.h"
#include "fuzz_check.h"
#include "tlm_report.h"

namespace {

// FormatTwoDecimals into a heap block of exactly 32 bytes, so that ASan sees
// any write past the room the contract asks for.
std::string Formatted(double value, char decimalSep) {
  const std::unique_ptr<char[]> out(new char[32]);
  const int len = ze4::FormatTwoDecimals(value, decimalSep, out.get());
  FUZZ_CHECK(len > 0 && len <= 31);
  return std::string(out.get(), static_cast<std::size_t>(len));
}

void CheckTwoDecimals(double value) {
  const std::string comma = Formatted(value, ',');
  const std::string point = Formatted(value, '.');
  if (!std::isfinite(value)) {
    FUZZ_CHECK(point == "nan" || point == "inf" || point == "-inf");
    return;
  }
  FUZZ_CHECK(comma.size() == point.size());
  // Up to 27 digits before the separator the whole number fits in 31 characters.
  if (std::fabs(value) >= 1e27) return;
  char expected[64];
  std::snprintf(expected, sizeof expected, "%.2f", value);
  FUZZ_CHECK(point == expected);
  FUZZ_CHECK(comma.substr(0, comma.size() - 3) == point.substr(0, point.size() - 3));
  FUZZ_CHECK(comma[comma.size() - 3] == ',');
}

// Every sensor conversion over its whole domain (every byte, every byte pair),
// once per process: 65536 inputs are cheaper to cover than to fuzz.
void CheckAllConversions() {
  for (int b = 0; b < 256; ++b) {
    const auto u = static_cast<std::uint8_t>(b);
    for (double v : {ze4::AdcVolts(u), ze4::SenseCurrent(u), ze4::ThermistorTemp(u),
                     ze4::BatteryTemp(u), static_cast<double>(ze4::SignedByte(u))}) {
      FUZZ_CHECK(std::isfinite(v));
      CheckTwoDecimals(v);
    }
    FUZZ_CHECK(ze4::HexByte(u).size() == 2 &&
               std::strtoul(ze4::HexByte(u).c_str(), nullptr, 16) == u);
    FUZZ_CHECK(ze4::BinaryByte(u).size() == 8 &&
               std::strtoul(ze4::BinaryByte(u).c_str(), nullptr, 2) == u);
    for (int lo = 0; lo < 256; ++lo) {
      for (double v : {ze4::BatteryCurrent(u, static_cast<std::uint8_t>(lo)),
                       ze4::AccumulatedCurrent(u, static_cast<std::uint8_t>(lo))}) {
        FUZZ_CHECK(std::isfinite(v));
        CheckTwoDecimals(v);
      }
    }
  }
}

// The input as numbers and texts for the conversions that take more than a byte.
void CheckConversions(const std::uint8_t* data, std::size_t size) {
  const std::size_t n = size < 64 ? size : 64;
  // Any bit pattern as a double: NaNs, infinities, subnormals, huge values.
  for (std::size_t i = 0; i + sizeof(double) <= n; i += sizeof(double)) {
    double v;
    std::memcpy(&v, data + i, sizeof v);
    CheckTwoDecimals(v);
    std::int64_t whole;
    std::memcpy(&whole, data + i, sizeof whole);
    whole %= 1000000000000;
    CheckTwoDecimals(static_cast<double>(whole) / 1000.0);  // three decimals: values near a tie
    CheckTwoDecimals(static_cast<double>(whole) / 8.0);     // exact binary ties such as 0.125
  }
  // PadRight: the text unchanged, then spaces up to width n+1.
  const std::string_view text(reinterpret_cast<const char*>(data), size < 40 ? size : 40);
  const int width = size > 0 ? static_cast<int>(data[0] % 48) - 2 : 0;
  const std::string padded = ze4::PadRight(text, width);
  FUZZ_CHECK(padded.substr(0, text.size()) == text);
  const long long expectedSize = static_cast<long long>(text.size()) <= width
                                     ? width + 1
                                     : static_cast<long long>(text.size());
  FUZZ_CHECK(static_cast<long long>(padded.size()) == expectedSize);
  FUZZ_CHECK(padded.find_first_not_of(' ', text.size()) == std::string::npos);
  // A locale name from the input, up to its first NUL.
  const std::string_view head = text.substr(0, 24);
  const char sep = ze4::DecimalSeparatorForLocale(head.substr(0, head.find('\0')));
  FUZZ_CHECK(sep == '.' || sep == ',');
}

// One CSV row: 100 fields, CR LF only at its end, quotes balanced.
void CheckCsvRow(std::string_view row) {
  FUZZ_CHECK(row.size() >= 2 && row.substr(row.size() - 2) == "\r\n");
  int fields = 1;
  bool quoted = false;
  for (std::size_t i = 0; i + 2 < row.size(); ++i) {
    const char c = row[i];
    if (c == '"') quoted = !quoted;
    if (quoted) continue;
    if (c == ',') ++fields;
    FUZZ_CHECK(c != '\r' && c != '\n');
  }
  FUZZ_CHECK(!quoted);
  FUZZ_CHECK(fields == 3 + ze4::kValueCount + 4);
}

void CheckFormatting(long long k, const ze4::SnapshotRecord& rec, char decimalSep) {
  // Into a heap block of exactly the promised size, so that ASan sees any
  // write past it.
  const std::unique_ptr<char[]> room(new char[ze4::kMaxReportBlockBytes]);
  const char* end = ze4::FormatReportBlock(rec, decimalSep, room.get());
  FUZZ_CHECK(end > room.get() && end <= room.get() + ze4::kMaxReportBlockBytes);
  const std::string_view block(room.get(), static_cast<std::size_t>(end - room.get()));
  ze4::fuzz::CheckBlock(block);
  std::string appended = "x";
  ze4::FormatReportBlock(rec, decimalSep, appended);
  FUZZ_CHECK(appended.substr(1) == block);

  // The report writer's formatter works from the payload: its block is the
  // one of the record the payload decodes to (rec itself, unless its values
  // were replaced).
  static ze4::ReportBlockFormatter point('.');
  static ze4::ReportBlockFormatter comma(',');
  std::string decoded;
  ze4::FormatReportBlock(ze4::DecodeBeacon(rec.Payload), decimalSep, decoded);
  const std::unique_ptr<char[]> again(new char[ze4::kMaxReportBlockBytes]);
  const char* againEnd = (decimalSep == '.' ? point : comma).Format(rec.Payload, again.get());
  FUZZ_CHECK(std::string_view(again.get(), static_cast<std::size_t>(againEnd - again.get())) ==
             decoded);
  FUZZ_CHECK(k < 0 || decoded == block);

  std::string row;
  ze4::AppendCsvRow(k, rec, row);
  CheckCsvRow(row);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  CheckAllConversions();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  CheckConversions(data, size);
  const char decimalSep = size % 2 == 0 ? '.' : ',';

  // The input's first 512 bytes as a frame buffer, decoded as a beacon.
  ze4::FrameBuffer buffer;
  const std::size_t n = size < ze4::kFrameBufferSize ? size : ze4::kFrameBufferSize;
  std::memcpy(buffer.bytes.data() + 1, data, n);
  ze4::SnapshotRecord rec;
  ze4::DecodeBeacon(buffer, rec);
  FUZZ_CHECK(ze4::PayloadHex(rec).size() == 3 * ze4::kPayloadBytes);
  CheckFormatting(static_cast<long long>(size), rec, decimalSep);

  // The same record with values no beacon gives: the input's bytes as doubles.
  for (std::size_t i = 0; i < rec.Values.size() && (i + 1) * sizeof(double) <= size; ++i)
    std::memcpy(&rec.Values[i], data + i * sizeof(double), sizeof(double));
  CheckFormatting(-static_cast<long long>(size), rec, decimalSep);
  return 0;
}
