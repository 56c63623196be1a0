// Micro-benchmarks of the decoding core's hot paths.
#include <benchmark/benchmark.h>

#include <cstring>

#include "address.h"
#include "beacon.h"
#include "channel_limits.h"
#include "conversions.h"
#include "framing.h"
#include "genlog.h"
#include "tlm_report.h"

namespace {

ze4::gen::Bytes SampleLog() {
  ze4::gen::LogOptions options;
  options.targetBytes = 4 << 20;
  return ze4::gen::GenerateLog(options).bytes;
}

void BM_FrameCollector(benchmark::State& state) {
  const auto log = SampleLog();
  long long frames = 0;
  for (auto _ : state) {
    ze4::FrameCollector collector;
    collector.Feed(log.data(), log.size(), [&](const ze4::Frame&) { ++frames; });
    collector.Finish([&](const ze4::Frame&) { ++frames; });
  }
  benchmark::DoNotOptimize(frames);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * log.size()));
}
BENCHMARK(BM_FrameCollector);

// The floor of the frame collector: every FEND of the same log found with memchr.
void BM_MemchrFloor(benchmark::State& state) {
  const auto log = SampleLog();
  long long fends = 0;
  for (auto _ : state) {
    const std::uint8_t* p = log.data();
    const std::uint8_t* const end = p + log.size();
    while (const void* hit = std::memchr(p, ze4::FEND, static_cast<std::size_t>(end - p))) {
      ++fends;
      p = static_cast<const std::uint8_t*>(hit) + 1;
    }
  }
  benchmark::DoNotOptimize(fends);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * log.size()));
}
BENCHMARK(BM_MemchrFloor);

ze4::FrameBuffer BeaconBuffer() {
  const auto frame = ze4::gen::Ax25Frame("Q7KZ", "Q7KZ", ze4::gen::BeaconInfo(1, 261));
  ze4::FrameBuffer buffer;
  for (std::size_t i = 0; i < frame.size(); ++i) buffer.bytes[i + 1] = frame[i];
  return buffer;
}

void BM_ExamineAndDecode(benchmark::State& state) {
  const ze4::FrameBuffer buffer = BeaconBuffer();
  ze4::SnapshotRecord rec;
  for (auto _ : state) {
    ze4::AddressChars source;
    benchmark::DoNotOptimize(ze4::AddressText(buffer, ze4::kSourcePos, source));
    if (ze4::IsBeacon(buffer, 145)) ze4::DecodeBeacon(buffer, rec);
    benchmark::DoNotOptimize(rec);
  }
}
BENCHMARK(BM_ExamineAndDecode);

void BM_FormatReportBlock(benchmark::State& state) {
  ze4::SnapshotRecord rec;
  ze4::DecodeBeacon(BeaconBuffer(), rec);
  std::string out;
  for (auto _ : state) {
    out.clear();
    ze4::FormatReportBlock(rec, '.', out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * out.size()));
}
BENCHMARK(BM_FormatReportBlock);

// The report writer's formatter over the payloads of a generated log: the
// texts of one-byte channels come from its table.
void BM_ReportBlockFormatter(benchmark::State& state) {
  std::vector<ze4::SnapshotRecord> recs(1000);
  for (std::uint32_t i = 0; i < recs.size(); ++i) {
    const auto frame = ze4::gen::Ax25Frame("Q7KZ", "Q7KZ", ze4::gen::BeaconInfo(1, i));
    ze4::FrameBuffer buffer;
    for (std::size_t j = 0; j < frame.size(); ++j) buffer.bytes[j + 1] = frame[j];
    ze4::DecodeBeacon(buffer, recs[i]);
  }
  ze4::ReportBlockFormatter formatter('.');
  std::string out(ze4::kMaxReportBlockBytes, '\0');
  std::size_t i = 0;
  std::int64_t bytes = 0;
  for (auto _ : state) {
    bytes += formatter.Format(recs[i].Payload, out.data()) - out.data();
    benchmark::DoNotOptimize(out.data());
    i = (i + 1) % recs.size();
  }
  state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_ReportBlockFormatter);

void BM_TwoDecimals(benchmark::State& state) {
  // Values across the channels' range: volts, milliamps, counters.
  std::vector<double> values;
  for (int b = 0; b < 256; ++b) {
    values.push_back(3 * ze4::AdcVolts(static_cast<std::uint8_t>(b)));
    values.push_back(0.4 * ze4::SenseCurrent(static_cast<std::uint8_t>(b)));
    values.push_back(b * 257.0);
  }
  char buf[32];
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(ze4::FormatTwoDecimals(values[i], ',', buf));
    i = (i + 1) % values.size();
  }
}
BENCHMARK(BM_TwoDecimals);

}  // namespace

// The check of one beacon against the shipped example's limits (a limit on
// most channels), as a live session checks each beacon that arrives. Every
// other beacon lies beyond a few limits, so runs open and end all the time.
void BM_LimitCheck(benchmark::State& state) {
  ze4::Limits limits;
  std::string error;
  if (!ze4::ReadLimitsFile(ZE4_EXAMPLE_LIMITS, limits, error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  ze4::SnapshotRecord within;
  ze4::DecodeBeacon(BeaconBuffer(), within);
  ze4::SnapshotRecord beyond = within;
  beyond.Values[60] = 3.4;  // battery A below red
  beyond.Values[46] = 9.0;  // VSUM above red
  beyond.Values[70] = 0;    // an unexpected status
  ze4::LimitChecker checker(limits, false);
  long long k = 0;
  long long trips = 0;
  for (auto _ : state) {
    ++k;
    trips += checker.Check(k, (k & 1) != 0 ? within.Values : beyond.Values) ? 1 : 0;
  }
  benchmark::DoNotOptimize(trips);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LimitCheck);

BENCHMARK_MAIN();
