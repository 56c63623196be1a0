/*
 * Adds logs to a mission archive and exports one, as the --archive mode of ze4-tlm.
 * TakeArchiveOption reads one option at a time into ArchiveArgs, and CheckArchiveArgs then refuses
 * combinations that do not go together. OpenRunArchive picks the archive's open mode from the
 * request and stores a new clock offset. RunArchiveExport makes every check that needs no archive
 * first, opens it, and tries to answer a --series from block summaries before it loads the
 * timeline. It then writes the summary and series to the output stream, and feeds the report, CSV
 * and InfluxDB lines beacon by beacon in timeline order, discarding all of them on a stop or
 * failure.
 */
#include "archive_tool.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <ostream>

#include "beacon.h"
#include "catalogue.h"
#include "channel_limits.h"
#include "conversions.h"
#include "csv.h"
#include "output_file.h"
#include "run_files.h"
#include "series.h"
#include "spacecraft.h"
#include "stop_request.h"
#include "tlm_report.h"
#include "tlm_tool.h"

namespace ze4 {

const char* const kArchiveUsage =
    "Mission archive:\n"
    "  ze4-tlm --archive FILE.ze4db [--station CALL] [--clock-offset HOURS] LOG...\n"
    "                 add the logs to the archive (created when missing); reports are\n"
    "                 written as without it unless --no-report; one line per log tells\n"
    "                 its beacons, how many were new, already there, and conflicts\n"
    "  ze4-tlm --archive FILE [--station CALL] --kiss HOST:PORT | --serial DEVICE\n"
    "                 add a live session to the archive as beacons arrive\n"
    "  ze4-tlm --archive FILE [-o REPORT] [--csv FILE] [--influx FILE] [--summary]\n"
    "          [--series CHANNEL --buckets N] [--from T] [--to T]\n"
    "                 export the archive (no log named): the .tlm report, the CSV (with\n"
    "                 a last UTC column), InfluxDB line protocol, a summary (counts,\n"
    "                 span, boots with their last error, passes, stations), or one\n"
    "                 channel's series over N time buckets (time, min, max, count,\n"
    "                 tab-separated; empty buckets left out). - is standard output.\n"
    "  --station CALL     the receiving station; remembered as the archive's default\n"
    "  --clock-offset H   the spacecraft clock's offset from UTC in hours (default -7),\n"
    "                     kept in the archive\n"
    "  --from T, --to T   ISO 8601 UTC (2012-09-27T17:05:03Z, 2012-09-27) or, ending\n"
    "                     in S, the spacecraft's clock (2012-09-27T10:05:03S)\n"
    "  CHANNEL            its number (0..92) or \"Group/Label\" (\"-Y Axis/Solar Panel Volts\")\n";

namespace {

// Turns an offset in hours into whole minutes, rejecting empty text, trailing characters,
// non-finite values and anything outside -14..14; "-7" gives -420 and "5.5" gives 330.
bool ParseOffsetHours(const std::string& text, int& minutes) {
  if (text.empty()) return false;
  std::size_t pos = 0;
  double hours = 0;
  try {
    hours = std::stod(text, &pos);
  } catch (...) {
    return false;
  }
  // The isfinite test is what stops "nan": NaN fails both range comparisons, so it would pass
  // them. pos short of the end catches text such as "7h".
  if (pos != text.size() || !std::isfinite(hours) || hours < -14 || hours > 14) return false;
  // lround rounds half away from zero: 0.01 hours is 0.6 minutes, which becomes 1.
  minutes = static_cast<int>(std::lround(hours * 60));
  return true;
}

// The digits come from the absolute value and the sign is printed apart, so -420 gives
// "UTC-07:00", 330 gives "UTC+05:30" and 0 gives "UTC+00:00".
std::string OffsetText(int minutes) {
  char buf[32];
  const int m = std::abs(minutes);
  std::snprintf(buf, sizeof buf, "UTC%c%02d:%02d", minutes < 0 ? '-' : '+', m / 60, m % 60);
  return buf;
}

// A beacon without a valid clock prints as "-".
std::string TimeOrNone(long long utc) { return utc == kNoTime ? "-" : FormatUtc(utc); }

// An empty call sign, for receptions with no station named, prints as "unknown".
std::string StationName(const std::string& call) { return call.empty() ? "unknown" : call; }

// Escapes a tag value of InfluxDB's line protocol.
std::string InfluxTag(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == ',' || c == '=' || c == ' ' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// to_chars with no precision writes the shortest text that reads back to the same double, without
// regard to locale (3.5 gives "3.5"), and 64 bytes holds any double in that form.
void AppendNumber(std::string& out, double v) {
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, res.ptr);
}

// Reading the archive failed midway (its message names the file and the reason).
struct ArchiveUnreadable {
  // Thrown out of the export's reading steps and caught once in RunArchiveExport, which prints
  // this message.
  std::string message;
};

// The timeline indexes [first, last] a --from/--to range covers; first > last
// when it covers none.
struct Range {
  std::size_t first = 0, last = 0;
  // first and last mean something only when this is false: an empty range and a one-beacon range
  // at index 0 both have first == last == 0.
  bool empty = true;
};

// The times --from and --to name, in UTC seconds (the whole range when not
// given), read with the archive's clock offset.
bool TimesOf(const ArchiveArgs& a, int offsetMinutes, long long& from, long long& to,
             std::string& problem) {
  // With neither option given, the bounds are the extremes of long long, so every timed beacon
  // passes the test.
  from = std::numeric_limits<long long>::min();
  to = std::numeric_limits<long long>::max();
  if (a.from && !ParseTime(*a.from, offsetMinutes, from)) {
    problem = "--from " + *a.from + ": not a time (e.g. 2012-09-27T17:05:03Z)";
    return false;
  }
  if (a.to && !ParseTime(*a.to, offsetMinutes, to)) {
    problem = "--to " + *a.to + ": not a time (e.g. 2012-09-27T17:05:03Z)";
    return false;
  }
  // A --to without seconds covers its whole last minute or day.
  if (a.to && a.to->find(':') == std::string::npos) {
    // A date alone has no colon; moving the bound 86399 seconds later takes it to that day's last
    // second, so --to 2012-09-27 keeps the beacons from later that day.
    to += 86400 - 1;
  } else if (a.to && std::count(a.to->begin(), a.to->end(), ':') == 1) {
    // One colon means hours and minutes alone; 59 seconds more reaches the end of that minute. A
    // full time such as 10:05:03S has two colons and is left as it is.
    to += 59;
  }
  return true;
}

// With no --from or --to, the range is the whole timeline. Otherwise it runs from the first to the
// last timed beacon whose UTC lies in [from, to]. For example, times 10, none, 30 and 50 with the
// range [5, 40] give first 0 and last 2, which takes in the untimed beacon 1.
std::optional<Range> RangeOf(const Timeline& t, const ArchiveArgs& a, std::string& problem) {
  long long from = 0, to = 0;
  if (!TimesOf(a, t.offsetMinutes, from, to, problem)) return std::nullopt;
  Range r;
  if (!a.from && !a.to) {
    r.empty = t.beacons.empty();
    r.last = t.beacons.empty() ? 0 : t.beacons.size() - 1;
    return r;
  }
  // Beacons without a time inside the range (between two that are in it) are in it.
  for (std::size_t i = 0; i < t.beacons.size(); ++i) {
    const long long utc = t.Utc(i);
    if (utc == kNoTime || utc < from || utc > to) continue;
    if (r.empty) r.first = i;
    r.last = i;
    r.empty = false;
  }
  return r;
}

}  // namespace

// Only these options take the next argument; --summary is a flag and is handled on its own.
bool ArchiveOptionTakesValue(const std::string& o) {
  return o == "--archive" || o == "--station" || o == "--clock-offset" || o == "--influx" ||
         o == "--from" || o == "--to" || o == "--series" || o == "--buckets";
}

// Returns false, leaving i unchanged, when args[i] is not an archive option. Otherwise it returns
// true, with i moved past any value taken and problem set when the option or its value is refused.
// A refused value still counts as recognised.
bool TakeArchiveOption(const std::vector<std::string>& args, std::size_t& i, ArchiveArgs& a,
                       std::optional<std::string>& problem) {
  const std::string& o = args[i];
  if (o == "--summary") {
    a.summary = true;
    return true;
  }
  if (!ArchiveOptionTakesValue(o)) return false;
  // An empty next argument counts as missing, so --station "" is refused rather than stored.
  if (i + 1 >= args.size() || args[i + 1].empty()) {
    problem = "option " + o + " needs a value";
    return true;
  }
  const std::string& v = args[++i];
  // The targets are optionals, so a set one tests true. A second occurrence sets problem and keeps
  // the first value.
  const auto once = [&](auto& target, auto value) {
    if (target) {
      problem = "option " + o + " given twice";
    } else {
      target = value;
    }
  };
  if (o == "--archive") {
    // "-" stands for standard output in the export options; the archive must be opened by name,
    // and its folder is checked for writing.
    if (v == "-") {
      problem = "the archive must be a file, not standard input or output";
      return true;
    }
    once(a.path, v);
  } else if (o == "--station") {
    // Only bytes 33..126 pass, so spaces, control characters and every byte of non-ASCII UTF-8 are
    // refused.
    const bool printable = std::all_of(v.begin(), v.end(), [](char c) {
      return static_cast<unsigned char>(c) > ' ' && static_cast<unsigned char>(c) < 127;
    });
    if (!printable || v.size() > 32) {
      problem = "--station " + v + ": a call sign is up to 32 printable characters, no spaces";
      return true;
    }
    once(a.station, v);
  } else if (o == "--clock-offset") {
    int minutes = 0;
    if (!ParseOffsetHours(v, minutes)) {
      problem = "--clock-offset " + v + ": not an offset in hours from -14 to 14 (e.g. -7)";
      return true;
    }
    once(a.clockOffsetMinutes, minutes);
  } else if (o == "--influx") {
    once(a.influxPath, v);
  } else if (o == "--from") {
    once(a.from, v);
  } else if (o == "--to") {
    once(a.to, v);
  } else if (o == "--series") {
    // A misspelt channel fails here, before any archive is opened; the text is stored and looked
    // up again at export.
    if (!FindChannel(v)) {
      problem = "--series " + v + ": no such channel (a number 0..92 or \"Group/Label\")";
      return true;
    }
    once(a.series, v);
  } else if (o == "--buckets") {
    long long n = 0;
    const auto res = std::from_chars(v.data(), v.data() + v.size(), n);
    // from_chars must take the whole value, so "10x", " 5" and "+5" are refused; a value too large
    // for long long gives an error code rather than wrapping.
    if (res.ec != std::errc() || res.ptr != v.data() + v.size() || n < 1 || n > 10000000) {
      problem = "--buckets " + v + ": not a count from 1 to 10000000";
      return true;
    }
    once(a.buckets, n);
  }
  return true;
}

// Returns nothing when no archive option was given or the set fits together, and otherwise the
// message to show. With logs named, only the export options are refused. Without logs, --station
// is refused and --series and --buckets must come as a pair.
std::optional<std::string> CheckArchiveArgs(const ArchiveArgs& a, bool logsGiven) {
  if (!a.Any()) return std::nullopt;
  if (!a.path) return std::string("the archive options need --archive FILE");
  if (logsGiven) {
    if (a.influxPath || a.from || a.to || a.summary || a.series || a.buckets) {
      return std::string(
          "--influx, --from, --to, --summary, --series and --buckets export an archive: "
          "name no log with them");
    }
    return std::nullopt;
  }
  if (a.station) return std::string("--station goes with the logs or session it names");
  if (a.series.has_value() != a.buckets.has_value()) {
    return std::string("--series and --buckets go together");
  }
  return std::nullopt;
}

// Adding opens in create mode. An export opens for writing when a clock offset is to be stored, or
// when the file and its folder can both be written; otherwise it opens read-only. The offset is
// written only when it differs from the stored one. On failure the error goes to err and the
// result is null.
std::unique_ptr<Archive> OpenRunArchive(const ArchiveArgs& a, bool adding, std::ostream& err) {
  std::string error;
  // An export opens a writable archive for writing all the same (it writes
  // nothing), so that closing it tidies SQLite's side files away.
  const std::string::size_type slash = a.path->rfind('/');
  // The folder keeps its trailing slash: "/data/a.ze4db" gives "/data/", "/a.ze4db" gives "/" and
  // "a.ze4db" gives ".".
  const std::string folder = slash == std::string::npos ? "." : a.path->substr(0, slash + 1);
  const bool writable =
      ::access(a.path->c_str(), W_OK) == 0 && ::access(folder.c_str(), W_OK | X_OK) == 0;
  const Archive::Mode mode = adding                             ? Archive::Mode::kCreate
                             : a.clockOffsetMinutes || writable ? Archive::Mode::kWrite
                                                                : Archive::Mode::kRead;
  std::unique_ptr<Archive> archive = Archive::Open(*a.path, mode, error);
  if (!archive) {
    err << "ze4-tlm: " << error << '\n';
    return nullptr;
  }
  if (a.clockOffsetMinutes && *a.clockOffsetMinutes != archive->ClockOffsetMinutes() &&
      !archive->SetClockOffsetMinutes(*a.clockOffsetMinutes, error)) {
    err << "ze4-tlm: " << error << '\n';
    return nullptr;
  }
  return archive;
}

// The text is appended after a log's own figures, hence the leading comma; for example ", archive:
// 12 new, 3 already there, 1 conflict", with "conflict" singular only for exactly one.
std::string ImportSummary(const ImportCounts& c) {
  if (c.logKnown) return ", archive: added before, nothing new";
  std::string s = ", archive: " + std::to_string(c.added) + " new, " + std::to_string(c.known) +
                  " already there, " + std::to_string(c.conflicts) +
                  (c.conflicts == 1 ? " conflict" : " conflicts");
  return s;
}

namespace {

// The summary: counts, span, clock, stations, boots with the last error
// before each, passes.
bool PrintSummary(Archive& archive, const Timeline& t, const Range& r, std::ostream& out) {
  // The span's ends are the first and last timed beacons in timeline order, not the smallest and
  // largest times.
  long long untimed = 0;
  long long firstUtc = kNoTime, lastUtc = kNoTime;
  for (std::size_t i = r.first; !r.empty && i <= r.last; ++i) {
    const long long utc = t.Utc(i);
    if (utc == kNoTime) {
      ++untimed;
      continue;
    }
    if (firstUtc == kNoTime) firstUtc = utc;
    lastUtc = utc;
  }
  // The count includes untimed beacons; the line after it gives how many of them there are.
  const long long count = r.empty ? 0 : static_cast<long long>(r.last - r.first + 1);
  out << "archive\t" << archive.Path() << '\n'
      << "beacons\t" << count << '\n'
      << "receptions\t" << t.receptions << '\n'
      << "conflicts\t" << t.conflicts << '\n'
      << "without a valid clock\t" << untimed << '\n'
      << "span\t" << TimeOrNone(firstUtc) << '\t' << TimeOrNone(lastUtc) << '\n'
      << "spacecraft clock\t" << OffsetText(t.offsetMinutes) << '\n'
      << "stations\t" << t.stations.size();
  for (const std::string& s : t.stations) out << '\t' << StationName(s);
  out << '\n';

  // Boots inside the range, each with the last error-log entry of the beacon before it.
  std::vector<const TimelineBoot*> boots;
  for (const TimelineBoot& b : t.boots) {
    // A boot is listed when its [first, last] overlaps the range at all; a boot that crosses an
    // edge is clipped to the range just below.
    if (!r.empty && b.last >= r.first && b.first <= r.last) boots.push_back(&b);
  }
  out << "boots\t" << boots.size() << '\n';
  for (const TimelineBoot* b : boots) {
    const std::size_t first = std::max(b->first, r.first);
    const std::size_t last = std::min(b->last, r.last);
    out << "boot " << b->number << '\t' << TimeOrNone(t.Utc(first)) << '\t'
        << TimeOrNone(t.Utc(last)) << '\t' << (last - first + 1)
        << (last == first ? " beacon" : " beacons");
    // The beacon just before the boot holds the error log that the boot followed, and it may lie
    // outside the range. A boot at index 0 has no such beacon, and if the read fails the line is
    // simply shorter.
    if (b->first > 0) {
      ArchivedBeacon before;
      if (archive.ReadBeacon(t.beacons[b->first - 1].id, before)) {
        const SnapshotRecord rec = DecodeBeacon(before.payload);
        out << "\tlast error before it: " << rec.ErrLogDate.View() << " code " << rec.ErrLogCode
            << " at " << rec.ErrLogAddress.View();
      }
    }
    out << '\n';
  }

  std::size_t passes = 0;
  // The bool adds 0 or 1, counting passes that overlap the range with the same test as the boots.
  for (const TimelinePass& p : t.passes)
    passes += !r.empty && p.last >= r.first && p.first <= r.last;
  out << "passes\t" << passes << '\n';
  // Every pass is numbered, including those outside the range, so a pass keeps its number whatever
  // --from and --to say.
  std::size_t number = 0;
  for (const TimelinePass& p : t.passes) {
    ++number;
    if (r.empty || p.last < r.first || p.first > r.last) continue;
    out << "pass " << number << '\t'
        << TimeOrNone(p.firstClock == kNoTime ? kNoTime : p.firstClock - t.offsetMinutes * 60LL)
        << '\t'
        << TimeOrNone(p.lastClock == kNoTime ? kNoTime : p.lastClock - t.offsetMinutes * 60LL)
        << '\t' << (p.last - p.first + 1) << " beacons\t" << p.missing << " missing\t"
        << p.singleStation << " heard by one station only";
    // receptions is indexed as t.stations is; stations that did not hear this pass are left off
    // the line.
    for (std::size_t s = 0; s < t.stations.size(); ++s) {
      if (p.receptions[s] != 0) out << '\t' << StationName(t.stations[s]) << ' ' << p.receptions[s];
    }
    out << '\n';
  }
  // The flush result also reflects any write on this stream that failed earlier.
  return static_cast<bool>(out.flush());
}

// One channel's series, a bucket a line.
bool PrintSeries(const std::vector<SeriesBucket>& buckets, std::ostream& out) {
  // One reused string holds each line, so the stream is written once per bucket.
  std::string line;
  for (const SeriesBucket& b : buckets) {
    line.clear();
    line += FormatUtc(b.utc);
    line += '\t';
    AppendNumber(line, b.min);
    line += '\t';
    AppendNumber(line, b.max);
    line += '\t';
    line += std::to_string(b.count);
    line += '\n';
    out << line;
  }
  return static_cast<bool>(out.flush());
}

}  // namespace

// Returns kToolUsage for a bad request, kToolFailed for an archive or write failure, kToolOk, or
// 128 plus the signal after an interruption. Clashes and the order of --from and --to are checked
// before the archive is opened, so a bad request touches nothing.
int RunArchiveExport(const ArchiveArgs& a, const FileRunPlan& plan, std::ostream& out,
                     std::ostream& err) {
  // toStdout looks only at the file outputs. onStdout also counts --summary and --series, which
  // always write to out.
  const bool toStdout = plan.reportPath == "-" || plan.csvPath == "-" || a.influxPath == "-";
  const int onStdout = (plan.reportPath == "-") + (plan.csvPath == "-") + (a.influxPath == "-") +
                       (a.summary ? 1 : 0) + (a.series ? 1 : 0);
  if (onStdout > 1) {
    err << "ze4-tlm: only one of -o -, --csv -, --influx -, --summary and --series may use "
           "standard output\nTry 'ze4-tlm --help' for more information.\n";
    return kToolUsage;
  }
  // No output may be the archive, or another output.
  FileRunPlan files;
  files.archivePath = a.path;
  files.reportPath = plan.reportPath;
  files.csvPath = plan.csvPath;
  files.noReport = true;
  std::vector<std::string> unused;
  // A clash with an empty message still ends the run as a usage error, but prints nothing.
  if (auto clash = PlanFileRun(files, unused)) {
    if (!clash->empty()) err << "ze4-tlm: " << *clash << "\nNothing was written.\n";
    return kToolUsage;
  }
  // PlanFileRun does not check the InfluxDB path, so it is checked here against the archive, the
  // report and the CSV, stopping at the first refusal; "-" paths are skipped.
  if (a.influxPath && *a.influxPath != "-") {
    RunFiles files;
    std::string refusal = AddArchive(files, *a.path);
    for (const auto& [path, what] :
         {std::pair{plan.reportPath, "the report"}, std::pair{plan.csvPath, "the CSV"}}) {
      if (refusal.empty() && path && *path != "-") {
        refusal = files.Add(RunFile::Named(*path, what, false));
      }
    }
    if (refusal.empty()) {
      refusal = files.Add(RunFile::Named(*a.influxPath, "the InfluxDB output", false));
    }
    if (!refusal.empty()) {
      err << "ze4-tlm: " << refusal << "\nNothing was written.\n";
      return kToolUsage;
    }
  }
  // A range that ends before it starts is a mistake, not an empty export.
  if (a.from && a.to) {
    long long from = 0, to = 0;
    // Compared when both are on one clock (UTC, or the spacecraft's with a
    // trailing S), whose offset then does not matter.
    const auto spacecraft = [](const std::string& t) { return !t.empty() && t.back() == 'S'; };
    std::string unread;  // told below, with the archive's offset
    // The default offset is used only for this comparison, which is skipped when one time is UTC
    // and the other is on the spacecraft clock. A time that cannot be read is reported after
    // opening, with the archive's offset.
    if (TimesOf(a, kDefaultClockOffsetMinutes, from, to, unread) &&
        spacecraft(*a.from) == spacecraft(*a.to) && to < from) {
      err << "ze4-tlm: --to " << *a.to << " comes before --from " << *a.from
          << "\nTry 'ze4-tlm --help' for more information.\n";
      return kToolUsage;
    }
  }

  std::unique_ptr<Archive> archive = OpenRunArchive(a, false, err);
  if (!archive) return kToolFailed;
  archive->MapForReading();
  std::string error;
  long long fromUtc = 0, toUtc = 0;
  // The times are read again with the archive's stored offset, which moves any spacecraft-clock
  // time ending in S.
  if (!TimesOf(a, archive->ClockOffsetMinutes(), fromUtc, toUtc, error)) {
    err << "ze4-tlm: " << error << "\nTry 'ze4-tlm --help' for more information.\n";
    return kToolUsage;
  }
  const auto seriesFailed = [&]() {
    err << "ze4-tlm: cannot write the series to standard output: " << std::strerror(errno) << '\n';
    return kToolFailed;
  };
  std::vector<SeriesBucket> series;
  bool seriesDone = false;
  if (a.series) {
    // The blocks' spans and summaries answer without the timeline.
    switch (BlockSeries(*archive, *FindChannel(*a.series), fromUtc, toUtc, *a.buckets, series)) {
      case SeriesStatus::kDone: seriesDone = true; break;
      case SeriesStatus::kNoSpans: break;
      case SeriesStatus::kUnreadable:
        err << "ze4-tlm: " << archive->Failure("cannot read") << '\n';
        return kToolFailed;
    }
    // When the series is the only output, it is printed without loading the timeline at all.
    if (seriesDone && !a.summary && !plan.reportPath && !plan.csvPath && !a.influxPath) {
      return PrintSeries(series, out) ? kToolOk : seriesFailed();
    }
  }
  Timeline t;
  if (!archive->LoadTimeline(t, error)) {
    err << "ze4-tlm: " << error << '\n';
    return kToolFailed;
  }
  std::string problem;
  const std::optional<Range> range = RangeOf(t, a, problem);
  if (!range) {
    err << "ze4-tlm: " << problem << "\nTry 'ze4-tlm --help' for more information.\n";
    return kToolUsage;
  }
  const Range r = *range;
  // When a file output goes to standard output, the closing line goes to err so it does not mix
  // into the data.
  std::ostream& talk = toStdout ? err : out;

  try {
    if (a.summary && !PrintSummary(*archive, t, r, out)) {
      err << "ze4-tlm: cannot write the summary to standard output: " << std::strerror(errno)
          << '\n';
      return kToolFailed;
    }
    // A series that the blocks could not answer is built from the timeline; a read failure throws
    // to the catch below.
    if (a.series && !seriesDone &&
        !TimelineSeries(*archive, t, fromUtc, toUtc, *FindChannel(*a.series), *a.buckets, series)) {
      throw ArchiveUnreadable{archive->Failure("cannot read")};
    }
    if (a.series && !PrintSeries(series, out)) return seriesFailed();
  } catch (const ArchiveUnreadable& e) {
    err << "ze4-tlm: " << e.message << '\n';
    return kToolFailed;
  }
  // When only --summary or --series was asked for, the run ends here.
  if (!plan.reportPath && !plan.csvPath && !a.influxPath) return kToolOk;

  // The report, CSV and InfluxDB lines, fed beacon by beacon in timeline order.
  TlmReport report(LocaleDecimalSeparator());
  std::optional<CsvSink> csv;
  OutputFile influx;
  bool ok = true;
  const auto fail = [&](const std::string& message) {
    err << "ze4-tlm: " << message << '\n';
    ok = false;
  };
  if (plan.reportPath) {
    report.SetOutputPath(*plan.reportPath);
    if (!report.Begin(archive->Path(), archive->Id())) fail(report.Error());
  }
  if (ok && plan.csvPath) {
    // The CSV gets an extra time column, filled for each row from the timeline's UTC, and left
    // empty for untimed beacons.
    csv.emplace(CsvSink::Kind::kReplaceWhenComplete, *plan.csvPath);
    csv->AddTimeColumn();
    if (!csv->Begin(archive->Path(), archive->Id())) fail(csv->Error());
  }
  if (ok && a.influxPath && !influx.Open(*a.influxPath, archive->Id())) fail(influx.Error());
  // written numbers the beacons from 1, as the report and CSV receive them; leftOut counts untimed
  // beacons, which only the InfluxDB lines drop.
  long long written = 0, leftOut = 0;
  ArchivedBeacon b;
  std::string line;
  for (std::size_t i = r.first; ok && !r.empty && i <= r.last; ++i) {
    // The stop check runs when i's low ten bits are zero, that is once every 1024 indexes.
    if ((i & 1023) == 0 && StopRequested()) break;
    if (!archive->ReadBeacon(t.beacons[i].id, b)) {
      fail(archive->Failure("cannot read"));
      break;
    }
    const SnapshotRecord rec = DecodeBeacon(b.payload);
    const long long k = ++written;
    const long long utc = t.Utc(i);
    if (plan.reportPath && !report.Take(k, rec)) fail(report.Error());
    if (csv) {
      csv->SetRowTime(utc == kNoTime ? "" : FormatUtc(utc));
      if (!csv->Take(k, rec)) fail(csv->Error());
    }
    if (a.influxPath) {
      if (utc == kNoTime) {
        ++leftOut;
        // This continue comes after the report and CSV have taken the beacon, so only the InfluxDB
        // lines lose it.
        continue;
      }
      line = "ze4,station=";
      // The beacon's station indexes t.stations; an archive with no stations gives "unknown".
      line += InfluxTag(
          StationName(t.stations.empty() ? std::string() : t.stations[t.beacons[i].station]));
      for (int ch = 0; ch < kValueCount; ++ch) {
        line += ch == 0 ? " ch" : ",ch";
        line += std::to_string(ch);
        line += '=';
        AppendNumber(line, rec.Values[static_cast<std::size_t>(ch)]);
      }
      line += ",seq=";
      line += std::to_string(t.beacons[i].seq);
      line += "i ";
      line += std::to_string(utc);
      // Line protocol wants nanoseconds, so nine zeros follow the UTC seconds: 1348765503 becomes
      // 1348765503000000000. The i after seq marks it as an integer field.
      line += "000000000\n";
      if (!influx.Write(line)) fail(influx.Error());
    }
  }
  // A stop discards all three outputs, and the status is 128 plus the signal, as a shell reports a
  // death by signal, or kToolFailed when no signal was recorded.
  if (StopRequested()) {
    report.Discard();
    if (csv) csv->Discard();
    influx.Discard();
    err << "ze4-tlm: interrupted: no export written; earlier files are unchanged\n";
    return StopSignal() != 0 ? 128 + StopSignal() : kToolFailed;
  }
  // Each output is completed and closed only while every earlier step has succeeded; on any
  // failure, Discard is called on all three.
  if (ok && plan.reportPath && !(report.Complete() && report.Close())) fail(report.Error());
  if (ok && csv && !(csv->Complete() && csv->Close())) fail(csv->Error());
  if (ok && a.influxPath && !(influx.Complete() && influx.Close())) fail(influx.Error());
  if (!ok) {
    report.Discard();
    if (csv) csv->Discard();
    influx.Discard();
    return kToolFailed;
  }
  // For example "a.ze4db: 1 beacon, report out.tlm", followed by the CSV and InfluxDB destinations
  // when present.
  talk << archive->Path() << ": " << written << (written == 1 ? " beacon" : " beacons");
  if (plan.reportPath) {
    talk << ", report " << (*plan.reportPath == "-" ? "to standard output" : *plan.reportPath);
  }
  if (plan.csvPath)
    talk << ", CSV " << (*plan.csvPath == "-" ? "to standard output" : *plan.csvPath);
  if (a.influxPath) {
    talk << ", InfluxDB lines " << (*a.influxPath == "-" ? "to standard output" : *a.influxPath);
  }
  talk << '\n';
  if (leftOut > 0) {
    err << "ze4-tlm: " << leftOut << (leftOut == 1 ? " beacon" : " beacons")
        << " without a valid clock left out of the InfluxDB lines\n";
  }
  return kToolOk;
}

}  // namespace ze4
