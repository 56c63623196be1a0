// libFuzzer target: arbitrary bytes as a beacon log on disk, loaded by the
// real loader with the .tlm report written.
//
// Besides what AddressSanitizer and UBSan catch, it stops on a broken contract:
// - the loader reads the whole file, reports no problem for a readable log, and
//   its counts match what its observer was told;
// - it examines exactly the frames of 15 positions or more that the frame
//   collector delivers, and accepts exactly the ones the acceptance rule does;
// - the report on disk is the banner followed by exactly the blocks (as
//   FormatReportBlock writes them) of the beacons decoded while the setting
//   was on.
// Framing in memory and the formatting have fuzz targets of their own.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "address.h"
#include "framing.h"
#include "fuzz_check.h"
#include "loader.h"
#include "tlm_report.h"

namespace {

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

// Answers the loader's questions and checks what it is told.
class FuzzObserver final : public ze4::LoadObserver {
 public:
  FuzzObserver(char decimalSep, std::uint8_t settingBits)
      : decimalSep_(decimalSep), settingBits_(settingBits) {}

  void LoadStarted(const std::string& /*logPath*/, std::uint64_t size) override { fileSize = size; }
  void SourceCall(std::string_view text) override {
    FUZZ_CHECK(text.size() <= ze4::kMaxAddressText);
    ++sourceCalls;
  }
  // On at the start; for every beacon, a bit of the input says.
  bool WriteReport() override {
    asked_ = true;
    answer_ = askedAtStart_ ? ((settingBits_ >> (beacons % 8)) & 1) != 0 : true;
    askedAtStart_ = true;
    return answer_;
  }
  void BeaconDecoded(long long k, const ze4::SnapshotRecord& rec) override {
    FUZZ_CHECK(k == ++beacons);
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
  const ze4::LoadResult result = loader.LoadBeaconLog(work.logPath, observer, {&report, {}});

  FUZZ_CHECK(result.Ok());
  FUZZ_CHECK(observer.problems == 0 && observer.ended == 1);
  FUZZ_CHECK(observer.fileSize == size && result.bytesRead == size);
  FUZZ_CHECK(result.reportStarted && result.reportPath == work.reportPath);
  FUZZ_CHECK(result.beacons == observer.beacons && loader.SnapshotCount() == result.beacons);
  FUZZ_CHECK(result.framesExamined == observer.sourceCalls);
  FUZZ_CHECK(work.ReadReport() == observer.expectedReport);

  // The same bytes through the collector directly: the frames the loader
  // examines and the beacons the rule on the callsign texts accepts.
  long long examined = 0;
  long long beacons = 0;
  const auto count = [&](const ze4::Frame& f) {
    if (f.positions < ze4::kAddressPositions) return;
    ++examined;
    beacons += ze4::IsBeacon(ze4::AddressText(f.buffer, ze4::kDestinationPos),
                             ze4::AddressText(f.buffer, ze4::kSourcePos), f.positions);
  };
  ze4::FrameCollector collector;
  collector.Feed(data, size, count);
  collector.Finish(count);
  FUZZ_CHECK(examined == result.framesExamined);
  FUZZ_CHECK(beacons == result.beacons);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  LoadThroughLoader(data, size);
  return 0;
}
