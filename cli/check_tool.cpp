#include "check_tool.h"

#include <algorithm>
#include <optional>
#include <ostream>
#include <tuple>

#include "archive.h"
#include "beacon.h"
#include "channel_limits.h"
#include "file_session.h"
#include "live_tool.h"
#include "loader.h"
#include "stop_request.h"
#include "timeline.h"
#include "tlm_tool.h"

namespace ze4 {

const char* const kCheckUsage =
    "Checking limits:\n"
    "  ze4-tlm --limits FILE --check LOG...\n"
    "  ze4-tlm --limits FILE --check --archive FILE.ze4db\n"
    "  ze4-tlm --limits FILE --check --kiss HOST:PORT | --serial DEVICE [--baud N]\n"
    "Reads the logs (or the archive, in timeline order) and prints every run of\n"
    "consecutive beacons beyond a yellow or red limit of FILE, one line each,\n"
    "tab-separated: channel number, level (yellow or red), first and last beacon\n"
    "number of the run (with an archive, their spacecraft times in UTC too), count\n"
    "of beacons, worst value. Nothing is written or stored. With several logs the\n"
    "beacon numbers run on from one log to the next, in the order named. A live\n"
    "check prints each excursion the moment it trips (its last beacon, count and\n"
    "worst value as they stand then) and records nothing. --limits FILE also goes\n"
    "with any live session or standard-input run: its excursions are printed the\n"
    "same way, beside the session's summary.\n"
    "Exit status: 1 a log or the archive could not be read, else 3 a red limit\n"
    "tripped, else 0 (yellow excursions alone exit 0).\n";

namespace {

struct CheckArgs {
  std::optional<std::string> limits;
  std::optional<std::string> archive;
  std::vector<std::string> logs;
};

std::optional<std::string> Parse(const std::vector<std::string>& args, CheckArgs& a) {
  bool optionsEnded = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& w = args[i];
    if (!optionsEnded && (w == "--limits" || w == "--archive")) {
      if (i + 1 >= args.size() || args[i + 1].empty()) return "option " + w + " needs a path";
      auto& slot = w == "--limits" ? a.limits : a.archive;
      if (slot) return "option " + w + " given twice";
      slot = args[++i];
    } else if (!optionsEnded && w == "--check") {
      continue;
    } else if (!optionsEnded && w == "--") {
      optionsEnded = true;
    } else if (!optionsEnded && w.size() > 1 && w[0] == '-') {
      return "--check takes --limits FILE and logs or --archive FILE, not " + w;
    } else if (w.empty()) {
      return std::string("the log name is empty");
    } else {
      a.logs.push_back(w);
    }
  }
  if (!a.limits) return std::string("--check needs --limits FILE");
  if (a.archive && !a.logs.empty()) {
    return std::string("--check reads logs or an archive, not both");
  }
  if (!a.archive && a.logs.empty()) return std::string("--check needs logs or --archive FILE");
  return std::nullopt;
}

// Feeds every beacon a load decodes to the checker, numbered on from `base`.
class CheckObserver final : public LoadObserver {
 public:
  CheckObserver(LimitChecker& checker, long long base, std::ostream& err)
      : checker_(checker), base_(base), err_(err) {}
  void BeaconDecoded(long long k, const SnapshotRecord& rec) override {
    checker_.Check(base_ + k, rec.Values);
  }
  bool StopRequested() override { return ze4::StopRequested(); }
  void Problem(std::string_view message) override { err_ << "ze4-tlm: " << message << '\n'; }

 private:
  LimitChecker& checker_;
  long long base_;
  std::ostream& err_;
};

// The excursions in the order of their first beacon, then by channel and level.
std::vector<Excursion> Sorted(std::vector<Excursion> all) {
  std::sort(all.begin(), all.end(), [](const Excursion& x, const Excursion& y) {
    return std::tie(x.first, x.channel, x.level) < std::tie(y.first, y.channel, y.level);
  });
  return all;
}

void PrintExcursion(const Excursion& e, const Timeline* t, std::ostream& out) {
  std::string times;
  if (t) {
    for (const long long k : {e.first, e.last}) {
      const long long utc = t->Utc(static_cast<std::size_t>(k - 1));
      if (!times.empty()) times += '\t';
      times += utc == kNoTime ? std::string("-") : FormatUtc(utc);
    }
  }
  out << ExcursionLine(e, times) << '\n';
}

// A run a signal ended ends by that signal (main raises it).
int Stopped() { return StopSignal() != 0 ? 128 + StopSignal() : kToolFailed; }

}  // namespace

std::string ExcursionLine(const Excursion& e, std::string_view times) {
  std::string line = std::to_string(e.channel);
  line.append("\t").append(LevelName(e.level));
  line.append("\t").append(std::to_string(e.first));
  line.append("\t").append(std::to_string(e.last));
  if (!times.empty()) line.append("\t").append(times);
  line.append("\t").append(std::to_string(e.count));
  line.append("\t").append(ValueText(e.channel, e.worst));
  return line;
}

bool IsCheckCommand(const std::vector<std::string>& args) {
  for (const std::string& a : args) {
    if (a == "--") return false;
    if (a == "--check") return true;
  }
  return false;
}

int RunCheckTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  // A live session's check prints each excursion as it trips.
  if (IsStreamCommand(args)) return RunStreamTool(args, out, err);
  CheckArgs a;
  if (auto problem = Parse(args, a)) {
    err << "ze4-tlm: " << *problem << "\nTry 'ze4-tlm --help' for more information.\n";
    return kToolUsage;
  }
  Limits limits;
  std::string error;
  if (!ReadLimitsFile(*a.limits, limits, error)) {
    err << "ze4-tlm: " << error << "\nNothing was checked.\n";
    return kToolUsage;
  }
  LimitChecker checker(limits);
  int status = kToolOk;

  if (a.archive) {
    auto archive = Archive::Open(*a.archive, Archive::Mode::kRead, error);
    Timeline t;
    if (!archive || !archive->LoadTimeline(t, error, false)) {
      err << "ze4-tlm: " << error << '\n';
      return kToolFailed;
    }
    ArchivedBeacon b;
    SnapshotRecord rec;
    for (std::size_t i = 0; i < t.beacons.size(); ++i) {
      if (StopRequested()) return Stopped();
      if (!archive->ReadBeacon(t.beacons[i].id, b)) {
        err << "ze4-tlm: " << archive->Failure("cannot read") << '\n';
        return kToolFailed;
      }
      rec = DecodeBeacon(b.payload);
      checker.Check(static_cast<long long>(i) + 1, rec.Values);
    }
    checker.EndRuns();
    for (const Excursion& e : Sorted(checker.Excursions())) PrintExcursion(e, &t, out);
  } else {
    BeaconLoader loader;
    loader.SetRetainSnapshots(false);
    long long base = 0;
    for (const std::string& log : a.logs) {
      CheckObserver observer(checker, base, err);
      FileOutputs outputs;
      outputs.report = false;
      const LoadResult result = LoadLogFile(loader, log, observer, outputs);
      checker.EndRuns();
      if (result.stopped) return Stopped();
      if (!result.Ok()) status = kToolFailed;
      base += result.beacons;
    }
    for (const Excursion& e : Sorted(checker.Excursions())) PrintExcursion(e, nullptr, out);
  }
  if (!out.flush()) {
    err << "ze4-tlm: cannot write the excursions to standard output\n";
    return kToolFailed;
  }
  if (status != kToolOk) return status;
  return checker.RedTripped() ? kToolRedLimit : kToolOk;
}

}  // namespace ze4
