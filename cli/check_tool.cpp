#include "check_tool.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <functional>
#include <iostream>
#include <limits>
#include <optional>
#include <ostream>
#include <tuple>
#include <utility>

#include "archive.h"
#include "archive_tool.h"
#include "beacon.h"
#include "channel_limits.h"
#include "direct_output.h"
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
  int checks = 0;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& w = args[i];
    if (!optionsEnded && (w == "--limits" || w == "--archive")) {
      if (i + 1 >= args.size() || args[i + 1].empty()) return "option " + w + " needs a path";
      auto& slot = w == "--limits" ? a.limits : a.archive;
      if (slot) return "option " + w + " given twice";
      slot = args[++i];
    } else if (!optionsEnded && w == "--check") {
      if (checks++ > 0) return std::string("option --check given twice");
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

// utcOf: the UTC time of beacon number k, with an archive (none: a log).
void PrintExcursion(const Excursion& e, const std::function<long long(long long k)>* utcOf,
                    std::ostream& out) {
  std::string times;
  if (utcOf != nullptr) {
    for (const long long k : {e.first, e.last}) {
      const long long utc = (*utcOf)(k);
      if (!times.empty()) times += '\t';
      times += utc == kNoTime ? std::string("-") : FormatUtc(utc);
    }
  }
  out << ExcursionLine(e, times) << '\n';
}

// A run a signal ended ends by that signal (main raises it).
int Stopped() { return StopSignal() != 0 ? 128 + StopSignal() : kToolFailed; }

// The ids of a block's beacons, with their bytes (read from the block) or
// none (its summary shows them all within every limit).
struct IdRange {
  long long first = 0, last = 0;
  std::size_t payloads = 0;  // where the first beacon's bytes are in the pool
  bool read = false;
  long long block = 0;
};

// The archive's blocks as their summaries place them against the limits:
// those whose values all lie within, and those to read.
struct BlockPlan {
  std::vector<IdRange> within;
  std::vector<IdRange> toRead;
};

// Reads the blocks' summaries once. False when reading failed.
bool PlanBlocks(Archive& archive, const std::vector<int>& channels, const Limits& limits,
                BlockPlan& plan) {
  return archive.ForEachBlockSummary([&](const BlockSummary& sum) {
    bool within = true;
    for (const int ch : channels) {
      const auto c = static_cast<std::size_t>(ch);
      within = within && limits.channels[c].Holds(sum.min[c], sum.max[c]);
    }
    (within ? plan.within : plan.toRead)
        .push_back({sum.firstId, sum.lastId, 0, !within, sum.block});
  });
}

// Whether the plan shows every beacon of the archive within every limit:
// no block to read, and the blocks' ids covering every id up to lastId, the
// last beacon's.
bool AllWithin(long long lastId, const BlockPlan& plan) {
  if (!plan.toRead.empty()) return false;
  std::vector<std::pair<long long, long long>> ids;
  for (const IdRange& r : plan.within) ids.emplace_back(r.first, r.last);
  std::sort(ids.begin(), ids.end());
  long long covered = 0;  // every id up to this one lies in a block
  for (const auto& [first, last] : ids) {
    if (first > covered + 1) return false;
    covered = std::max(covered, last);
  }
  return lastId >= 0 && covered >= lastId;
}

// Checks the archive's beacons in timeline order. Only blocks the plan
// reads are read; the beacons of the others are within every limit.
// Beacons of blocks without a summary (archives written before summaries
// were kept) are read one by one. Returns the exit status.
int CheckArchive(Archive& archive, const Timeline& t, const std::vector<int>& channels,
                 BlockPlan plan, LimitChecker& checker, std::ostream& err) {
  std::vector<IdRange>& ranges = plan.within;
  std::vector<IdRange>& toRead = plan.toRead;
  // The bytes of the beacons of the blocks to read, in a pool. An id of a
  // beacon stored elsewhere is read all the same; one that no beacon has
  // stays absent.
  std::size_t needed = 0;
  for (IdRange& r : toRead) {
    r.payloads = needed;
    needed += static_cast<std::size_t>(r.last - r.first + 1);
  }
  std::vector<BeaconPayload> pool(needed);
  std::vector<bool> present(needed, false);
  ArchivedBeacon b;
  if (needed * 16 < t.beacons.size()) {
    // A few blocks: read beacon by beacon.
    for (const IdRange& r : toRead) {
      for (long long id = r.first; id <= r.last; ++id) {
        if (StopRequested()) return Stopped();
        if (!archive.ReadBeacon(id, b)) continue;
        const auto at = r.payloads + static_cast<std::size_t>(id - r.first);
        pool[at] = b.payload;
        present[at] = true;
      }
    }
  } else {
    // Many: one pass over the whole file, in id order, as the ranges are.
    std::vector<const IdRange*> byId;
    for (const IdRange& r : toRead) byId.push_back(&r);
    std::sort(byId.begin(), byId.end(),
              [](const IdRange* x, const IdRange* y) { return x->first < y->first; });
    std::size_t next = 0;
    const bool all = archive.ForEachBeacon([&](long long id, const BeaconPayload& payload) {
      while (next < byId.size() && byId[next]->last < id) ++next;
      for (std::size_t j = next; j < byId.size() && byId[j]->first <= id; ++j) {
        if (byId[j]->last < id) continue;
        const auto at = byId[j]->payloads + static_cast<std::size_t>(id - byId[j]->first);
        pool[at] = payload;
        present[at] = true;
      }
    });
    if (!all) {
      err << "ze4-tlm: " << archive.Failure("cannot read") << '\n';
      return kToolFailed;
    }
  }
  // Read blocks first among ranges that start together: an id another
  // import stored inside a block's range has its bytes there.
  ranges.insert(ranges.begin(), toRead.begin(), toRead.end());
  std::sort(ranges.begin(), ranges.end(), [](const IdRange& x, const IdRange& y) {
    return std::tie(x.first, y.read) < std::tie(y.first, x.read);
  });
  std::array<double, kValueCount> values{};
  const auto check = [&](long long k, const BeaconPayload& payload) {
    for (const int ch : channels) values[static_cast<std::size_t>(ch)] = DecodeChannel(payload, ch);
    checker.Check(k, values);
  };
  for (std::size_t i = 0; i < t.beacons.size(); ++i) {
    const long long id = t.beacons[i].id;
    const long long k = static_cast<long long>(i) + 1;
    // The ranges holding id: among the last ones that start at or before it.
    const auto after = std::upper_bound(ranges.begin(), ranges.end(), id,
                                        [](long long x, const IdRange& r) { return x < r.first; });
    const BeaconPayload* readHere = nullptr;
    bool within = false;
    // Ranges seldom overlap (a live session's block filled on while
    // another import wrote): a few steps back suffice.
    for (auto r = after; r != ranges.begin() && after - r < 8 && readHere == nullptr;) {
      --r;
      if (r->last < id) continue;
      if (!r->read) {
        within = true;
        continue;
      }
      const auto at = r->payloads + static_cast<std::size_t>(id - r->first);
      if (present[at]) readHere = &pool[at];
    }
    if (readHere != nullptr) {
      check(k, *readHere);
    } else if (within) {
      checker.CheckWithin(k);
    } else {
      if (StopRequested()) return Stopped();
      if (!archive.ReadBeacon(id, b)) {
        err << "ze4-tlm: " << archive.Failure("cannot read") << '\n';
        return kToolFailed;
      }
      check(k, b.payload);
    }
  }
  checker.EndRuns();
  return kToolOk;
}

// Checks the archive along the timeline it keeps, without holding it:
// only the beacons of the blocks the plan reads are checked, each at its
// number on the timeline; every other beacon lies within every limit, and
// the gap it leaves in the numbers ends every run. Needs every block's
// summary and a kept timeline: without either, none (the caller checks
// beacon by beacon along the timeline it loads). Fills clocks with the
// spacecraft clock of each beacon checked, by number.
std::optional<int> CheckAlongKeptTimeline(Archive& archive, const std::vector<int>& channels,
                                          const BlockPlan& plan, LimitChecker& checker,
                                          std::vector<std::pair<long long, long long>>& clocks,
                                          std::ostream& err) {
  std::vector<BlockSpan> spans;
  bool complete = false;
  if (!archive.BlockSpans(spans, complete)) {
    err << "ze4-tlm: " << archive.Failure("cannot read") << '\n';
    return kToolFailed;
  }
  // Blocks are numbered 1.. without gaps: span i is block i + 1.
  if (!complete || spans.size() != plan.within.size() + plan.toRead.size()) return std::nullopt;
  std::vector<const BlockSpan*> toRead;
  for (const IdRange& r : plan.toRead) {
    if (r.block < 1 || r.block > static_cast<long long>(spans.size())) return std::nullopt;
    toRead.push_back(&spans[static_cast<std::size_t>(r.block - 1)]);
  }
  std::sort(toRead.begin(), toRead.end(),
            [](const BlockSpan* x, const BlockSpan* y) { return x->block < y->block; });
  std::vector<std::pair<long long, BeaconPayload>> read;
  std::size_t beacons = 0;
  for (const BlockSpan* b : toRead) beacons += static_cast<std::size_t>(b->count);
  read.reserve(beacons);
  if (!archive.ForEachBeaconIn(toRead, [&](long long id, long long, const BeaconPayload& p) {
        read.emplace_back(id, p);
      })) {
    err << "ze4-tlm: " << archive.Failure("cannot read") << '\n';
    return kToolFailed;
  }
  std::sort(read.begin(), read.end(),
            [](const auto& x, const auto& y) { return x.first < y.first; });
  const long long maxId = read.empty() ? 0 : read.back().first;
  std::vector<bool> isRead(static_cast<std::size_t>(maxId) + 1, false);
  for (const auto& [id, payload] : read) isRead[static_cast<std::size_t>(id)] = true;
  std::array<double, kValueCount> values{};
  clocks.clear();
  const bool walked =
      archive.ForEachKeptTimelineEntry([&](std::size_t i, const Timeline::Entry& e) {
        if (e.id < 0 || e.id > maxId || !isRead[static_cast<std::size_t>(e.id)]) return;
        const auto at = std::lower_bound(read.begin(), read.end(), e.id,
                                         [](const auto& x, long long id) { return x.first < id; });
        const long long k = static_cast<long long>(i) + 1;
        for (const int ch : channels)
          values[static_cast<std::size_t>(ch)] = DecodeChannel(at->second, ch);
        checker.Check(k, values);
        clocks.emplace_back(k, e.clock);
      });
  if (!walked) return std::nullopt;
  if (StopRequested()) return Stopped();
  checker.EndRuns();
  return kToolOk;
}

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
  // The excursions are the run's answer: a standard output the program
  // started without would swallow them and leave only the status.
  if (&out == &std::cout && StandardStreamWasClosed(STDOUT_FILENO)) {
    err << "ze4-tlm: cannot write the excursions to standard output: it was closed when the "
           "program started\n";
    return kToolFailed;
  }
  Limits limits;
  std::string error;
  if (!ReadLimitsFile(*a.limits, limits, error)) {
    // A stop while the file was read (a FIFO waiting for a writer) ends the
    // run as the signal does, not as a wrong command line.
    if (StopRequested()) return Stopped();
    err << "ze4-tlm: " << error << "\nNothing was checked.\n";
    return kToolUsage;
  }
  // A file of comments alone (or cut short) checks nothing: said, so that
  // silence is not taken for "all within".
  if (limits.Empty()) err << "ze4-tlm: " << *a.limits << ": no limits in this file\n";
  LimitChecker checker(limits);
  int status = kToolOk;

  if (a.archive) {
    // Opened as an export opens it (for writing when it may be written,
    // though nothing is), so that closing it leaves no side files behind.
    ArchiveArgs open;
    open.path = a.archive;
    auto archive = OpenRunArchive(open, false, err);
    if (!archive) return kToolFailed;
    archive->MapForReading();
    // The summaries, the blocks and the timeline read as one state of the
    // archive, whatever another program adds meanwhile.
    const bool snapshot = archive->BeginRead();
    struct EndRead {
      Archive& a;
      bool on;
      ~EndRead() {
        if (on) a.EndRead();
      }
    } endRead{*archive, snapshot};
    // Nothing to check: said, so that silence is not taken for "all within".
    const long long lastId = archive->ContentKey()[0];
    if (lastId < 0) {
      err << "ze4-tlm: " << archive->Failure("cannot read") << '\n';
      return kToolFailed;
    }
    if (lastId == 0) {
      err << "ze4-tlm: " << *a.archive << ": no beacons in this archive\n";
      return kToolOk;
    }
    std::vector<int> channels;
    for (int ch = 0; ch < kValueCount; ++ch) {
      if (limits.channels[static_cast<std::size_t>(ch)].Any()) channels.push_back(ch);
    }
    BlockPlan plan;
    if (!PlanBlocks(*archive, channels, limits, plan)) {
      err << "ze4-tlm: " << archive->Failure("cannot read") << '\n';
      return kToolFailed;
    }
    // Every beacon in a block whose values all lie within: nothing to
    // find, and no need of the timeline's order.
    if (AllWithin(lastId, plan)) return kToolOk;
    std::vector<std::pair<long long, long long>> clocks;
    const std::optional<int> along =
        CheckAlongKeptTimeline(*archive, channels, plan, checker, clocks, err);
    if (along && *along != kToolOk) return *along;
    if (along) {
      const long long shift = static_cast<long long>(archive->ClockOffsetMinutes()) * 60;
      const std::function<long long(long long)> utcOf = [&](long long k) {
        const auto at = std::lower_bound(clocks.begin(), clocks.end(), std::pair{k, kNoTime});
        const long long clock = at != clocks.end() && at->first == k ? at->second : kNoTime;
        return clock == kNoTime ? kNoTime : clock - shift;
      };
      for (const Excursion& e : Sorted(checker.Excursions())) PrintExcursion(e, &utcOf, out);
    } else {
      checker = LimitChecker(limits);
      Timeline t;
      if (!archive->LoadTimeline(t, error, false)) {
        err << "ze4-tlm: " << error << '\n';
        return kToolFailed;
      }
      const int read = CheckArchive(*archive, t, channels, std::move(plan), checker, err);
      if (read != kToolOk) return read;
      const std::function<long long(long long)> utcOf = [&](long long k) {
        return t.Utc(static_cast<std::size_t>(k - 1));
      };
      for (const Excursion& e : Sorted(checker.Excursions())) PrintExcursion(e, &utcOf, out);
    }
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
      // Read, but nothing to check: said, so that silence is not taken for "all within".
      if (result.logOpened && result.beacons == 0) {
        err << "ze4-tlm: " << log << ": no beacons from Q7KZ in this log\n";
      }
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
