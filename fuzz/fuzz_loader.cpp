// libFuzzer target: arbitrary bytes as a beacon log on disk, loaded by the
// real loader with the .tlm report written, and the same bytes through every
// sensor conversion and the report and CSV formatting.
//
// Besides what AddressSanitizer and UBSan catch, it stops on a broken contract:
// - the loader reads the whole file, reports no problem for a readable log, and
//   its counts match what its observer was told;
// - the frame collector delivers the same frames however its input is split,
//   every frame's buffer reads 0 past the frame's end, and the loader examines
//   exactly the frames of 15 positions or more;
// - the report on disk is the banner followed by exactly the blocks of the
//   beacons decoded while the setting was on;
// - every report block has the same number of CR LF lines, every CSV row 100
//   fields;
// - FormatTwoDecimals agrees with printf("%.2f") and writes at most 31 chars.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "decoder/address.h"
#include "decoder/beacon.h"
#include "decoder/conversions.h"
#include "decoder/framing.h"
#include "decoder/loader.h"
#include "report/csv.h"
#include "report/tlm_report.h"

namespace {

// A broken contract: print why and abort, so that libFuzzer saves the input.
#define FUZZ_CHECK(cond)                                                            \
  do {                                                                              \
    if (!(cond)) {                                                                  \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                                 \
    }                                                                               \
  } while (0)

// The folder, log and report the loader works on, made once per process.
struct Workspace {
  std::string dir;
  std::string logPath;
  std::string reportPath;
  int logFd = -1;

  Workspace() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/ze4-fuzz-XXXXXX";
    FUZZ_CHECK(::mkdtemp(pattern.data()) != nullptr);
    dir = pattern;
    logPath = dir + "/fuzz.kss";
    reportPath = ze4::ReportPathFor(logPath);
    logFd = ::open(logPath.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    FUZZ_CHECK(logFd >= 0);
  }
  ~Workspace() {
    ::close(logFd);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  // Replaces the log's contents with data.
  void WriteLog(const std::uint8_t* data, std::size_t size) {
    FUZZ_CHECK(::ftruncate(logFd, 0) == 0);
    std::size_t done = 0;
    while (done < size) {
      const ssize_t n = ::pwrite(logFd, data + done, size - done, static_cast<off_t>(done));
      FUZZ_CHECK(n > 0);
      done += static_cast<std::size_t>(n);
    }
  }

  std::string ReadReport() const {
    std::string text;
    const int fd = ::open(reportPath.c_str(), O_RDONLY | O_CLOEXEC);
    FUZZ_CHECK(fd >= 0);
    char buf[65536];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
      text.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    return text;
  }
};

Workspace& Work() {
  static Workspace work;  // destroyed at exit, which removes the folder
  return work;
}

// The shape every report block has: a fixed number of lines, each ended by CR LF.
std::size_t CrLfLines(std::string_view text) {
  std::size_t lines = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') {
      FUZZ_CHECK(i > 0 && text[i - 1] == '\r');
      ++lines;
    } else if (text[i] == '\r') {
      FUZZ_CHECK(i + 1 < text.size() && text[i + 1] == '\n');
    }
  }
  return lines;
}

std::size_t BlockLines() {
  static const std::size_t lines = [] {
    std::string block;
    ze4::FormatReportBlock(ze4::SnapshotRecord{}, '.', block);
    return CrLfLines(block);
  }();
  return lines;
}

void CheckBlock(std::string_view block) {
  FUZZ_CHECK(block.size() >= 2 && block.substr(block.size() - 2) == "\r\n");
  FUZZ_CHECK(CrLfLines(block) == BlockLines());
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
  CheckBlock(block);
  std::string appended = "x";
  ze4::FormatReportBlock(rec, decimalSep, appended);
  FUZZ_CHECK(appended.substr(1) == block);
  std::string row;
  ze4::AppendCsvRow(k, rec, row);
  CheckCsvRow(row);
}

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

// What the frame collector delivers, in a form that can be compared.
struct FrameSeen {
  long long positions;
  bool closed;
  std::vector<std::uint8_t> bytes;  // positions 0..512 of the buffer
  friend bool operator==(const FrameSeen&, const FrameSeen&) = default;
};

std::vector<FrameSeen> CollectFrames(const std::uint8_t* data, std::size_t size, bool split) {
  std::vector<FrameSeen> frames;
  const auto onFrame = [&frames](const ze4::Frame& f) {
    FUZZ_CHECK(f.positions > 0);
    FUZZ_CHECK(f.buffer.bytes[0] == 0);
    // Positions past the end of the frame read 0, never bytes of an earlier frame.
    for (long long pos = f.positions + 1; pos <= ze4::kFrameBufferSize; ++pos) {
      FUZZ_CHECK(f.buffer.bytes[static_cast<std::size_t>(pos)] == 0);
    }
    frames.push_back(
        FrameSeen{f.positions, f.closed,
                  std::vector<std::uint8_t>(f.buffer.bytes.begin(), f.buffer.bytes.end())});
  };
  ze4::FrameCollector collector;
  if (!split) {
    collector.Feed(data, size, onFrame);
  } else {
    // Pieces of 1 to 37 bytes, their lengths taken from the input itself,
    // with an empty piece fed between them: short ones go byte by byte, longer
    // ones through the 16-byte scan with its ends at every offset.
    std::size_t at = 0;
    for (std::size_t i = 0; at < size; ++i) {
      collector.Feed(data + at, 0, onFrame);
      std::size_t len = data[i % size] % 37 + 1;
      if (len > size - at) len = size - at;
      collector.Feed(data + at, len, onFrame);
      at += len;
    }
  }
  collector.Finish(onFrame);
  return frames;
}

// Answers the loader's questions and checks what it is told.
class FuzzObserver final : public ze4::LoadObserver {
 public:
  FuzzObserver(char decimalSep, std::uint8_t settingBits)
      : decimalSep_(decimalSep), settingBits_(settingBits) {}

  void LoadStarted(const std::string& /*logPath*/, std::uint64_t size) override { fileSize = size; }
  void SourceCall(std::string_view text) override {
    FUZZ_CHECK(text.size() <= 9);  // six characters, "-", two SSID digits
    ++sourceCalls;
  }
  // On at the start; for every beacon, a bit of the input says.
  bool WriteTLMFileChecked() override {
    asked_ = true;
    answer_ = askedAtStart_ ? ((settingBits_ >> (beacons % 8)) & 1) != 0 : true;
    askedAtStart_ = true;
    return answer_;
  }
  void BeaconDecoded(long long k, const ze4::SnapshotRecord& rec) override {
    FUZZ_CHECK(k == ++beacons);
    CheckFormatting(k, rec, decimalSep_);
    // The block is in the report exactly when the setting was on for this beacon.
    if (asked_ && answer_) ze4::FormatReportBlock(rec, decimalSep_, expectedReport);
    asked_ = false;
  }
  void LetEventsRun(std::uint64_t bytesRead, std::uint64_t size) override {
    FUZZ_CHECK(bytesRead <= size);
    FUZZ_CHECK(bytesRead > lastBytesRead);
    lastBytesRead = bytesRead;
  }
  void Problem(std::string_view message) override {
    std::fprintf(stderr, "unexpected problem: %.*s\n", static_cast<int>(message.size()),
                 message.data());
    ++problems;
  }
  void LoadEnded(const ze4::LoadResult& /*result*/) override { ++ended; }

  long long sourceCalls = 0;
  long long beacons = 0;
  int problems = 0;
  int ended = 0;
  std::uint64_t fileSize = 0;
  std::uint64_t lastBytesRead = 0;
  std::string expectedReport = ze4::ReportHeaderText();

 private:
  char decimalSep_;
  std::uint8_t settingBits_;
  bool askedAtStart_ = false;
  bool asked_ = false;
  bool answer_ = false;
};

void LoadThroughLoader(const std::uint8_t* data, std::size_t size) {
  Workspace& work = Work();
  work.WriteLog(data, size);

  const char decimalSep = size % 2 == 0 ? '.' : ',';
  FuzzObserver observer(decimalSep, size > 0 ? data[size - 1] : 0xFF);
  // One loader and one report writer per separator for the whole run, as the
  // window keeps them; their buffers are reused from load to load.
  static ze4::BeaconLoader loader;
  static ze4::TlmReport pointReport('.');
  static ze4::TlmReport commaReport(',');
  ze4::TlmReport& report = decimalSep == '.' ? pointReport : commaReport;
  const ze4::LoadResult result = loader.LoadBeaconLog(work.logPath, observer, &report);

  FUZZ_CHECK(result.Ok());
  FUZZ_CHECK(observer.problems == 0 && observer.ended == 1);
  FUZZ_CHECK(observer.fileSize == size && result.bytesRead == size);
  FUZZ_CHECK(result.reportStarted && result.reportPath == work.reportPath);
  FUZZ_CHECK(result.beacons == observer.beacons && loader.SnapshotCount() == result.beacons);
  FUZZ_CHECK(result.framesExamined == observer.sourceCalls);
  FUZZ_CHECK(work.ReadReport() == observer.expectedReport);

  // The same bytes through the collector directly, whole and in small pieces.
  const std::vector<FrameSeen> whole = CollectFrames(data, size, false);
  FUZZ_CHECK(whole == CollectFrames(data, size, true));
  long long examined = 0;
  long long beacons = 0;
  for (const FrameSeen& f : whole) {
    if (f.positions < ze4::kAddressPositions) continue;
    ++examined;
    ze4::FrameBuffer buffer;
    std::memcpy(buffer.bytes.data(), f.bytes.data(), buffer.bytes.size());
    beacons += ze4::IsBeacon(ze4::AddressText(buffer, ze4::kDestinationPos),
                             ze4::AddressText(buffer, ze4::kSourcePos), f.positions);
  }
  FUZZ_CHECK(examined == result.framesExamined);
  FUZZ_CHECK(beacons == result.beacons);
}

// The input's first 512 bytes as a frame buffer, decoded whether or not they
// hold a beacon, so that every byte value reaches every field.
void DecodeRawBuffer(const std::uint8_t* data, std::size_t size) {
  ze4::FrameBuffer buffer;
  const std::size_t n = size < ze4::kFrameBufferSize ? size : ze4::kFrameBufferSize;
  if (n > 0) std::memcpy(buffer.bytes.data() + 1, data, n);
  ze4::SnapshotRecord rec;
  ze4::DecodeBeacon(buffer, rec);
  FUZZ_CHECK(ze4::AddressText(buffer, ze4::kDestinationPos).size() <= 9);
  FUZZ_CHECK(ze4::AddressText(buffer, ze4::kSourcePos).size() <= 9);
  for (double v : rec.Values) FUZZ_CHECK(std::isfinite(v));
  FUZZ_CHECK(ze4::PayloadHex(rec).size() == 3 * ze4::kPayloadBytes);
  CheckFormatting(static_cast<long long>(size), rec, ',');
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  CheckAllConversions();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  LoadThroughLoader(data, size);
  DecodeRawBuffer(data, size);
  if (size > 0) CheckConversions(data, size);
  return 0;
}
