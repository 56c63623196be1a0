/*
 * Reads, writes back and applies the limits an operator sets per channel. ParseLimits takes the
 * text line by line: WithoutComment and SplitWords cut it into words, FindChannel resolves the
 * first word, and ParseChannelLine fills that channel's ChannelLimits. FormatChannelLimits and
 * ReplaceChannelLimits write lines in the same grammar, so ParseLimits reads them back.
 * LimitChecker copies the Limits and turns each channel with a limit into a Bounds. Each Check
 * then extends or closes one run per channel and level; a run trips when it reaches persist, and
 * Close moves it to ended_. ExcursionIndex sorts finished excursions into per-channel spans for
 * lookup by beacon number.
 */
#include "channel_limits.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>
#include <tuple>

#include "catalogue.h"
#include "conversions.h"
#include "spacecraft.h"

namespace ze4 {

namespace {

// The channels KindOf reports as status bytes, and so the only ones a line may give "expect".
constexpr int kStatusBytes[] = {58, 59, 64, 65, 70, 71, 73, 74, 78};
constexpr int kMaxPersist = 1'000'000;
// A limits file is typed by hand: anything larger is not one.
constexpr std::size_t kMaxLimitsFile = 4U << 20U;

// Built on the first call: each channel a group covers gets the group's caption, then its
// subheading if any, then "/" and the catalogue label. A channel no group covers keeps an empty
// path.
const std::array<std::string, kValueCount>& ChannelPaths() {
  static const std::array<std::string, kValueCount> paths = [] {
    std::array<std::string, kValueCount> p;
    const ChannelCatalogue& cat = DefaultCatalogue();
    for (const ChannelGroup& g : ChannelGroups()) {
      // Groups may reach past kValueCount (the catalogue runs to 95); this bound keeps those
      // channels out of the array.
      for (int ch = g.first; ch <= g.last && ch < kValueCount; ++ch) {
        std::string path(g.frameCaption);
        if (!g.subheading.empty()) path.append(" ").append(g.subheading);
        p[static_cast<std::size_t>(ch)] = path + "/" + cat[static_cast<std::size_t>(ch)].Label;
      }
    }
    return p;
  }();
  return paths;
}

// The four-iterator std::equal returns false when the lengths differ. The unsigned char cast keeps
// std::tolower defined for bytes above 127.
bool SameIgnoringCase(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

// A byte as decimal 0..255 or hex 0x00..0xFF.
std::optional<std::uint8_t> ParseByte(std::string_view s) {
  int base = 10;
  // "0x" alone has size 2, so it stays base 10; from_chars then stops at the 'x' and the end check
  // rejects it.
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    base = 16;
  }
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value, base);
  // from_chars into an unsigned rejects a '-' sign. "256" and "0x1FF" parse but exceed 255, and
  // "12a" fails the end check.
  if (s.empty() || ec != std::errc() || end != s.data() + s.size() || value > 255) {
    return std::nullopt;
  }
  return static_cast<std::uint8_t>(value);
}

// Splits a line (its comment removed) into words; a word in double quotes
// may hold spaces. Returns false on a quote left open.
bool SplitWords(std::string_view line, std::vector<std::string>& words, std::string& error) {
  std::size_t i = 0;
  while (true) {
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    // Words are appended to the caller's vector, so it should be empty on entry.
    if (i >= line.size()) return true;
    if (line[i] == '"') {
      const std::size_t close = line.find('"', i + 1);
      if (close == std::string_view::npos) {
        error = "a quote is not closed";
        return false;
      }
      // The word is the text between the quotes, without them; "" gives an empty word.
      words.emplace_back(line.substr(i + 1, close - i - 1));
      i = close + 1;
      // A close quote must end the word, so "A/B"x is refused rather than read as two words.
      if (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) {
        error = "a space must follow the quoted channel name";
        return false;
      }
    } else {
      const std::size_t start = i;
      while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) ++i;
      words.emplace_back(line.substr(start, i - start));
    }
  }
}

// text with every byte that is not printable ASCII as \xNN, so that a
// message quoting a file's words cannot drive the terminal it is shown on.
std::string Printable(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b < 0x7F) {
      out += c;
    } else {
      out += "\\x" + HexByte(b);
    }
  }
  return out;
}

// The line up to its comment: a '#' outside quotes starts one.
std::string_view WithoutComment(std::string_view line) {
  // Each quote flips the state, with no escape, so a '#' inside a quoted channel name is kept.
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '"') quoted = !quoted;
    if (line[i] == '#' && !quoted) return line.substr(0, i);
  }
  return line;
}

// Parses one line's words after CHANNEL into limits; false with error.
bool ParseChannelLine(int channel, const std::vector<std::string>& words, ChannelLimits& lim,
                      std::string& error) {
  // Word 0 is the channel, already resolved by the caller.
  std::size_t i = 1;
  const auto takePersist = [&](const std::string& w) {
    // The caller has already matched the "persist=" prefix, so the first 8 characters are skipped.
    const std::string_view n = std::string_view(w).substr(8);
    int value = 0;
    const auto [end, ec] = std::from_chars(n.data(), n.data() + n.size(), value);
    if (n.empty() || ec != std::errc() || end != n.data() + n.size() || value < 1 ||
        value > kMaxPersist) {
      error = "persist= takes a whole number of beacons from 1 to " + std::to_string(kMaxPersist);
      return false;
    }
    lim.persist = value;
    return true;
  };
  if (i < words.size() && SameIgnoringCase(words[i], "expect")) {
    if (!IsStatusByte(channel)) {
      error = "channel " + std::to_string(channel) +
              " is not a status byte: expect is for status bytes";
      return false;
    }
    std::string list;
    for (++i; i < words.size(); ++i) {
      const std::string& w = words[i];
      if (SameIgnoringCase(w, "yellow") || SameIgnoringCase(w, "red") ||
          SameIgnoringCase(w.substr(0, 8), "persist=")) {
        break;
      }
      // Values are separated by commas; a space may stand beside a comma
      // but never between two values.
      if (!list.empty() && list.back() != ',' && w.front() != ',') {
        error = "separate the expected values with commas: '" + list + " " + w + "'";
        return false;
      }
      list += w;
    }
    if (list.empty()) {
      error = "expect needs the expected values, as 0x00,0x08";
      return false;
    }
    // A trailing or doubled comma leaves an empty item, which ParseByte refuses; a repeated value
    // is kept once.
    std::string_view rest = list;
    while (true) {
      const std::size_t comma = rest.find(',');
      const std::string_view item = rest.substr(0, comma);
      const auto byte = ParseByte(item);
      if (!byte) {
        error = "'" + std::string(item) + "' is not a byte value (0..255 or 0x00..0xFF)";
        return false;
      }
      if (std::find(lim.expected.begin(), lim.expected.end(), *byte) == lim.expected.end()) {
        lim.expected.push_back(*byte);
      }
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
    // The level word is optional; without it expectedLevel keeps its default, kRed.
    if (i < words.size() &&
        (SameIgnoringCase(words[i], "yellow") || SameIgnoringCase(words[i], "red"))) {
      lim.expectedLevel =
          SameIgnoringCase(words[i], "red") ? LimitLevel::kRed : LimitLevel::kYellow;
      ++i;
    }
  } else {
    static constexpr const char* kBoundNames[] = {"YELLOW_LOW", "YELLOW_HIGH", "RED_LOW",
                                                  "RED_HIGH"};
    // Words 1..4 are read in the order yellow low, yellow high, red low, red high. A persist= word
    // here means too few bounds were given.
    for (int b = 0; b < 4; ++b, ++i) {
      if (i >= words.size() || SameIgnoringCase(words[i].substr(0, 8), "persist=")) {
        error = std::string("missing ") + kBoundNames[b] +
                ": give four bounds, each a number or - for none";
        return false;
      }
      if (words[i] == "-") continue;
      const auto value = ParseTypedNumber(words[i]);
      if (!value) {
        error = std::string(kBoundNames[b]) + " '" + words[i] + "' is not a number or -";
        return false;
      }
      // Even b is a low bound and odd b a high one; b / 2 is the level. For example, b = 2 writes
      // low[1], the red low.
      auto& slot = b % 2 == 0 ? lim.low[b / 2] : lim.high[b / 2];
      slot = *value;
    }
    // With yellow 3.3..4.2 and red 3.0..4.4 every check passes; a red low of 3.5 fails the next
    // test, since it lies above the yellow low.
    for (int lv = 0; lv < 2; ++lv) {
      const char* name = lv == 0 ? "yellow" : "red";
      if (lim.low[lv] && lim.high[lv] && *lim.low[lv] > *lim.high[lv]) {
        error = std::string(name) + " low " + ShortestNumber(*lim.low[lv]) + " lies above " + name +
                " high " + ShortestNumber(*lim.high[lv]);
        return false;
      }
    }
    if (lim.low[0] && lim.low[1] && *lim.low[1] > *lim.low[0]) {
      error = "red low " + ShortestNumber(*lim.low[1]) + " lies above yellow low " +
              ShortestNumber(*lim.low[0]) + ": the red range must hold the yellow one";
      return false;
    }
    if (lim.high[0] && lim.high[1] && *lim.high[1] < *lim.high[0]) {
      error = "red high " + ShortestNumber(*lim.high[1]) + " lies below yellow high " +
              ShortestNumber(*lim.high[0]) + ": the red range must hold the yellow one";
      return false;
    }
    // One level bounding each side: no value would lie within both ranges
    // (a column put in the wrong place), and every beacon would trip.
    if (lim.low[1] && lim.high[0] && *lim.low[1] > *lim.high[0]) {
      error = "red low " + ShortestNumber(*lim.low[1]) + " lies above yellow high " +
              ShortestNumber(*lim.high[0]) + ": no value would be within both";
      return false;
    }
    if (lim.high[1] && lim.low[0] && *lim.high[1] < *lim.low[0]) {
      error = "red high " + ShortestNumber(*lim.high[1]) + " lies below yellow low " +
              ShortestNumber(*lim.low[0]) + ": no value would be within both";
      return false;
    }
  }
  // persist= may only come last and at most once.
  if (i < words.size() && SameIgnoringCase(words[i].substr(0, 8), "persist=")) {
    if (!takePersist(words[i])) return false;
    ++i;
  }
  if (i < words.size()) {
    error = "unexpected '" + words[i] + "' after the limits";
    return false;
  }
  return true;
}

}  // namespace

// The text is validated by hand before from_chars, which would also accept exponents, "inf" and
// "nan". The copy lets a ',' be rewritten as '.': "3,7" reads as 3.7. "1.2.3", "-" and "." are
// refused.
std::optional<double> ParseTypedNumber(std::string_view s) {
  std::string text(s);
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
  bool digits = false;
  bool separator = false;
  for (; i < text.size(); ++i) {
    if (std::isdigit(static_cast<unsigned char>(text[i]))) {
      digits = true;
    } else if ((text[i] == '.' || text[i] == ',') && !separator) {
      separator = true;
      text[i] = '.';
    } else {
      return std::nullopt;
    }
  }
  if (!digits) return std::nullopt;
  // text is not empty here, since digits is set. from_chars takes a '-' but not a leading '+', so
  // the '+' is skipped.
  const char* begin = text.data() + (text[0] == '+' ? 1 : 0);
  double value = 0;
  const auto [end, ec] = std::from_chars(begin, text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

// std::to_chars without a format or precision writes the shortest text that reads back to the same
// double.
std::string ShortestNumber(double v) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

std::string ChannelPath(int channel) {
  if (channel < 0 || channel >= kValueCount) return {};
  return ChannelPaths()[static_cast<std::size_t>(channel)];
}

// A name that is all digits is taken as a number. An out-of-range number such as "93" is none
// rather than falling through to the name lookup.
std::optional<int> FindChannel(std::string_view name) {
  int n = -1;
  const auto res = std::from_chars(name.data(), name.data() + name.size(), n);
  if (!name.empty() && res.ec == std::errc() && res.ptr == name.data() + name.size()) {
    if (n >= 0 && n < kValueCount) return n;
    return std::nullopt;
  }
  // The label is what follows the last '/'. The group must equal either the caption alone or the
  // caption with its subheading, so "CDH/VSUM" and a full ChannelPath both match.
  const auto slash = name.rfind('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view group = name.substr(0, slash);
  const std::string_view label = name.substr(slash + 1);
  const ChannelCatalogue& catalogue = DefaultCatalogue();
  std::optional<int> found;
  for (const ChannelGroup& g : ChannelGroups()) {
    std::string full(g.frameCaption);
    if (!g.subheading.empty()) full.append(" ").append(g.subheading);
    if (group != g.frameCaption && group != full) continue;
    for (int ch = g.first; ch <= g.last && ch < kValueCount; ++ch) {
      if (catalogue[static_cast<std::size_t>(ch)].Label != label) continue;
      // The same label under one caption in two groups makes the short name ambiguous, so none is
      // returned.
      if (found && *found != ch) return std::nullopt;  // names two channels
      found = ch;
    }
  }
  return found;
}

ValueKind KindOf(int channel) {
  if (std::find(std::begin(kStatusBytes), std::end(kStatusBytes), channel) !=
      std::end(kStatusBytes)) {
    return ValueKind::kStatus;
  }
  // Every channel that is neither a status byte nor in these ranges counts as a measurement.
  const bool count =
      channel == 72 || (channel >= 75 && channel <= 77) || (channel >= 83 && channel <= 92);
  return count ? ValueKind::kCount : ValueKind::kMeasure;
}

std::string ValueText(int channel, double value) {
  switch (KindOf(channel)) {
    case ValueKind::kStatus:
      // The value is rounded and its low byte taken: 33.0 prints "0x21", and -1 prints "0xFF".
      return "0x" + HexByte(static_cast<std::uint8_t>(std::llround(value) & 0xFF));
    case ValueKind::kCount: return std::to_string(std::llround(value));
    case ValueKind::kMeasure: break;
  }
  return TwoDecimals(value, '.');
}

std::string_view LevelName(LimitLevel level) {
  switch (level) {
    case LimitLevel::kYellow: return "yellow";
    case LimitLevel::kRed: return "red";
    case LimitLevel::kNone: break;
  }
  return "";
}

bool ChannelLimits::Any() const {
  return low[0] || low[1] || high[0] || high[1] || !expected.empty();
}

bool ChannelLimits::Beyond(LimitLevel level, double value) const {
  // kNone gives 0 - 1, which wraps to the largest size_t, so lv > 1 turns it away with yellow and
  // red as the only levels left.
  const auto lv = static_cast<std::size_t>(level) - 1;
  if (lv > 1) return false;
  if (low[lv] && value < *low[lv]) return true;
  if (high[lv] && value > *high[lv]) return true;
  // An expectation counts only at its own level: an unexpected byte with expectedLevel kRed is not
  // beyond yellow.
  if (!expected.empty() && level == expectedLevel) {
    const auto byte = static_cast<std::uint8_t>(std::llround(value) & 0xFF);
    return std::find(expected.begin(), expected.end(), byte) == expected.end();
  }
  return false;
}

double ChannelLimits::Excess(LimitLevel level, double value) const {
  const auto lv = static_cast<std::size_t>(level) - 1;
  if (lv > 1) return 0;
  if (low[lv] && value < *low[lv]) return *low[lv] - value;
  if (high[lv] && value > *high[lv]) return value - *high[lv];
  // Only an unexpected status byte reaches true here, and it ranks as 1, its distance having no
  // meaning.
  return Beyond(level, value) ? 1 : 0;
}

bool ChannelLimits::Holds(double min, double max) const {
  // A NaN end cannot be bounded, so the caller must look at the beacons themselves.
  if (std::isnan(min) || std::isnan(max)) return false;
  for (std::size_t lv = 0; lv < 2; ++lv) {
    if (low[lv] && min < *low[lv]) return false;
    if (high[lv] && max > *high[lv]) return false;
  }
  if (!expected.empty()) {
    // With expected values, only a block whose values are all one byte can be shown to hold them.
    if (min != max) return false;
    const auto byte = static_cast<std::uint8_t>(std::llround(min) & 0xFF);
    return std::find(expected.begin(), expected.end(), byte) != expected.end();
  }
  return true;
}

bool Limits::Empty() const {
  return std::none_of(channels.begin(), channels.end(),
                      [](const ChannelLimits& c) { return c.Any(); });
}

bool ParseLimits(std::string_view text, Limits& out, std::string& error) {
  // Results go to a local copy and reach out only after the last line parses, so a failure leaves
  // out unchanged.
  Limits parsed;
  // A byte-order mark, as some editors write one, is no part of the first line.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  // lineOf holds the line where each channel got its limits; line numbers start at 1, so 0 means
  // not seen yet.
  std::array<int, kValueCount> lineOf{};
  int lineNo = 0;
  while (!text.empty()) {
    ++lineNo;
    const std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    // A last line without '\n' takes the rest of the text.
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    // Lines ending CR LF lose the CR as well.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const auto fail = [&](const std::string& what) {
      error = "line " + std::to_string(lineNo) + ": " + Printable(what);
      return false;
    };
    if (line.find('\0') != std::string_view::npos) return fail("not text (a NUL byte)");
    line = WithoutComment(line);
    std::vector<std::string> words;
    std::string problem;
    if (!SplitWords(line, words, problem)) return fail(problem);
    if (words.empty()) continue;
    const auto channel = FindChannel(words[0]);
    if (!channel) {
      return fail("'" + words[0] +
                  "' is no channel: give its number 0..92 or its group and label in quotes, "
                  "as \"-Y Axis/Solar Panel Volts\"");
    }
    const auto ch = static_cast<std::size_t>(*channel);
    // A second line for the same channel is an error and is never merged or overridden.
    if (lineOf[ch] != 0) {
      return fail("channel " + std::to_string(*channel) + " already has limits on line " +
                  std::to_string(lineOf[ch]));
    }
    lineOf[ch] = lineNo;
    if (!ParseChannelLine(*channel, words, parsed.channels[ch], problem)) return fail(problem);
  }
  out = std::move(parsed);
  return true;
}

bool ReadLimitsFile(const std::string& path, Limits& out, std::string& error) {
  std::error_code ec;
  // A folder gets a message of its own rather than a failure from the open or read below.
  if (std::filesystem::is_directory(path, ec)) {
    error = path + ": cannot be read: it is a folder";
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = path + ": cannot be read: " + std::strerror(errno);
    return false;
  }
  std::string text;
  char buf[65536];
  // read returns false on the final short chunk, but gcount still holds its bytes, so they are
  // appended. The loop stops only when a read yields nothing.
  while (in.read(buf, sizeof buf) || in.gcount() > 0) {
    text.append(buf, static_cast<std::size_t>(in.gcount()));
    // The size is checked per chunk, so at most one buffer beyond the cap is ever held.
    if (text.size() > kMaxLimitsFile) {
      error = path + ": too large for a limits file";
      return false;
    }
  }
  // bad() reports a read failure; eof and fail alone are the normal end of the loop.
  if (in.bad()) {
    error = path + ": cannot be read";
    return false;
  }
  std::string problem;
  if (!ParseLimits(text, out, problem)) {
    error = path + ": " + problem;
    return false;
  }
  return true;
}

std::string FormatChannelLimits(int channel, const ChannelLimits& lim) {
  std::string line(1, '"');
  line.append(ChannelPath(channel)).append(1, '"');
  if (!lim.expected.empty()) {
    line += " expect ";
    for (std::size_t i = 0; i < lim.expected.size(); ++i) {
      if (i > 0) line += ',';
      line += "0x" + HexByte(lim.expected[i]);
    }
    // Red is the parser's default level, so only yellow needs writing.
    if (lim.expectedLevel == LimitLevel::kYellow) line += " yellow";
  } else {
    // The bound order, yellow low, yellow high, red low, red high, matches what ParseChannelLine
    // reads.
    for (const auto* bound : {&lim.low[0], &lim.high[0], &lim.low[1], &lim.high[1]}) {
      line += ' ';
      line += *bound ? ShortestNumber(**bound) : "-";
    }
  }
  // persist=1 is the parser's default and is left out.
  if (lim.persist != 1) line += " persist=" + std::to_string(lim.persist);
  return line;
}

std::string FormatLimits(const Limits& limits) {
  std::string text;
  for (int ch = 0; ch < kValueCount; ++ch) {
    const ChannelLimits& lim = limits.channels[static_cast<std::size_t>(ch)];
    if (!lim.Any()) continue;
    text += "# channel " + std::to_string(ch) + "\n" + FormatChannelLimits(ch, lim) + "\n";
  }
  return text;
}

std::string ReplaceChannelLimits(std::string_view text, int channel, const ChannelLimits& lim) {
  // New lines end as the file's first line does (CR LF or LF).
  const std::size_t firstEnd = text.find('\n');
  // The line end is taken from the first line only; a file whose first line has no '\n' gets "\n".
  const char* eol = firstEnd != std::string_view::npos && firstEnd > 0 && text[firstEnd - 1] == '\r'
                        ? "\r\n"
                        : "\n";
  std::string out;
  bool replaced = false;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    const std::string_view line =
        text.substr(0, nl == std::string_view::npos ? text.size() : nl + 1);
    text.remove_prefix(line.size());
    // The channel's own line: the one whose first word names it.
    std::string_view body = line;
    while (!body.empty() && (body.back() == '\n' || body.back() == '\r')) body.remove_suffix(1);
    std::vector<std::string> words;
    std::string ignored;
    const std::string_view content = WithoutComment(body);
    // A line that does not split, such as one with an open quote, or that names another channel,
    // is copied as it stands.
    const bool mine =
        SplitWords(content, words, ignored) && !words.empty() && FindChannel(words[0]) == channel;
    if (!mine) {
      out += line;
      continue;
    }
    // Its comment and its line end stay with it.
    if (!replaced && lim.Any()) {
      out += FormatChannelLimits(channel, lim);
      // The old comment is kept, two spaces after the new limits.
      if (content.size() < body.size()) out.append("  ").append(body.substr(content.size()));
      out.append(line.substr(body.size()));
      // A last line that had no line end gains one.
      if (line.size() == body.size()) out += eol;
    }
    replaced = true;
  }
  if (!replaced && lim.Any()) {
    // A file without a final line end gets one before the new line is added.
    if (!out.empty() && out.back() != '\n') out += eol;
    out += FormatChannelLimits(channel, lim) + eol;
  }
  return out;
}

LimitChecker::LimitChecker(const Limits& limits, bool keepEnded)
    : limits_(limits), keepEnded_(keepEnded) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  for (int ch = 0; ch < kValueCount; ++ch) {
    const ChannelLimits& lim = limits_.channels[static_cast<std::size_t>(ch)];
    if (!lim.Any()) continue;
    // checked_ ends up in channel order and holds only channels with a limit, so Check skips the
    // rest.
    Bounds& b = checked_.emplace_back();
    b.channel = ch;
    for (std::size_t lv = 0; lv < 2; ++lv) {
      // A missing bound becomes infinite, so the comparisons in Check need no test for presence.
      b.low[lv] = lim.low[lv].value_or(-kInf);
      b.high[lv] = lim.high[lv].value_or(kInf);
    }
    if (!lim.expected.empty()) {
      // kYellow becomes 0 and kRed becomes 1, the index Check compares with lv.
      b.expectedLevel = static_cast<int>(lim.expectedLevel) - 1;
      b.unexpected.fill(true);
      // Every byte starts out unexpected, and each listed value is then cleared.
      for (const std::uint8_t v : lim.expected) b.unexpected[v] = false;
    }
  }
}

bool LimitChecker::Check(long long k, const std::array<double, kValueCount>& values) {
  // lastChecked_ is 0 before any beacon, so numbering must start above 0. A skipped number, such
  // as 7 after 5, closes every open run.
  if (lastChecked_ != 0 && k != lastChecked_ + 1) EndRuns();
  lastChecked_ = k;
  tripped_.clear();
  for (const Bounds& b : checked_) {
    const auto c = static_cast<std::size_t>(b.channel);
    const double v = values[c];
    for (std::size_t lv = 0; lv < 2; ++lv) {
      Run& r = runs_[c][lv];
      // NaN compares false: a value that is no number is within.
      bool beyond = v < b.low[lv] || v > b.high[lv];
      if (!beyond && b.expectedLevel == static_cast<int>(lv)) {
        // The value is rounded to its low byte as the index into the 256-entry table.
        beyond = b.unexpected[static_cast<std::size_t>(std::llround(v) & 0xFF)];
      }
      if (!beyond) {
        if (r.count > 0) Close(b.channel, static_cast<int>(lv));
        continue;
      }
      const auto level = static_cast<LimitLevel>(lv + 1);
      const double excess = limits_.channels[c].Excess(level, v);
      if (r.count == 0) {
        // A new run starts with this beacon as its first, last and worst.
        r = Run{k, k, 1, v, excess};
        ++openRuns_;
      } else {
        r.last = k;
        ++r.count;
        if (excess > r.worstExcess) {
          r.worst = v;
          r.worstExcess = excess;
        }
      }
      // The test is == rather than >=, so a run trips once, on the beacon that makes it persist
      // long. With persist=3 and beacons 10..12 beyond, it trips at 12 with first 10.
      if (r.count == limits_.channels[c].persist) {
        tripped_.push_back(Excursion{b.channel, level, r.first, r.last, r.count, r.worst, true});
        if (level == LimitLevel::kRed) redTripped_ = true;
      }
    }
  }
  return !tripped_.empty();
}

LimitLevel LimitChecker::State(int channel) const {
  if (channel < 0 || channel >= kValueCount) return LimitLevel::kNone;
  const auto c = static_cast<std::size_t>(channel);
  const int persist = limits_.channels[c].persist;
  // A run still open with at least persist beacons has tripped; red is tested first so it wins
  // over yellow.
  if (runs_[c][1].count >= persist) return LimitLevel::kRed;
  if (runs_[c][0].count >= persist) return LimitLevel::kYellow;
  return LimitLevel::kNone;
}

void LimitChecker::CheckWithin(long long k) {
  // Every value within closes every open run, so only the gap rule and the closing need doing.
  if (lastChecked_ != 0 && k != lastChecked_ + 1) EndRuns();
  lastChecked_ = k;
  tripped_.clear();
  if (openRuns_ > 0) EndRuns();
}

void LimitChecker::Close(int channel, int level) {
  const auto c = static_cast<std::size_t>(channel);
  Run& r = runs_[c][static_cast<std::size_t>(level)];
  // openRuns_ lets CheckWithin skip the scan when nothing is open.
  --openRuns_;
  // A run that ended short of persist never tripped and is dropped.
  if (keepEnded_ && r.count >= limits_.channels[c].persist) {
    ended_.push_back(Excursion{channel, static_cast<LimitLevel>(level + 1), r.first, r.last,
                               r.count, r.worst, false});
  }
  // Resetting count to 0 marks the slot as having no run.
  r = Run{};
}

void LimitChecker::EndRuns() {
  for (const Bounds& b : checked_) {
    for (int lv = 0; lv < 2; ++lv) {
      if (runs_[static_cast<std::size_t>(b.channel)][static_cast<std::size_t>(lv)].count > 0) {
        Close(b.channel, lv);
      }
    }
  }
}

std::vector<Excursion> LimitChecker::Excursions() const {
  std::vector<Excursion> all = ended_;
  for (const Bounds& b : checked_) {
    const int ch = b.channel;
    const auto c = static_cast<std::size_t>(ch);
    for (int lv = 0; lv < 2; ++lv) {
      const Run& r = runs_[c][static_cast<std::size_t>(lv)];
      // Open runs that have not reached persist are left out, as Close drops them.
      if (r.count > 0 && r.count >= limits_.channels[c].persist) {
        all.push_back(Excursion{ch, static_cast<LimitLevel>(lv + 1), r.first, r.last, r.count,
                                r.worst, true});
      }
    }
  }
  return all;
}

void ExcursionIndex::Build(std::vector<Excursion> excursions) {
  // Sorting by first beacon first keeps each channel-and-level span list in order of start, which
  // the binary search in LevelAt needs.
  std::sort(excursions.begin(), excursions.end(), [](const Excursion& x, const Excursion& y) {
    return std::tie(x.first, x.channel, x.level) < std::tie(y.first, y.channel, y.level);
  });
  all_ = std::move(excursions);
  for (auto& levels : spans_) {
    for (auto& spans : levels) spans.clear();
  }
  for (const Excursion& e : all_) {
    // Out-of-range channels and kNone have no slot in spans_ and are skipped.
    if (e.channel < 0 || e.channel >= kValueCount || e.level == LimitLevel::kNone) continue;
    spans_[static_cast<std::size_t>(e.channel)][static_cast<std::size_t>(e.level) - 1].push_back(
        {e.first, e.last});
  }
}

LimitLevel ExcursionIndex::LevelAt(int channel, long long k) const {
  if (channel < 0 || channel >= kValueCount) return LimitLevel::kNone;
  // lv counts 1 then 0, so red is found before yellow.
  for (std::size_t lv = 2; lv-- > 0;) {
    const std::vector<Span>& spans = spans_[static_cast<std::size_t>(channel)][lv];
    // The last run that starts at or before k.
    const auto after = std::upper_bound(spans.begin(), spans.end(), k,
                                        [](long long x, const Span& s) { return x < s.first; });
    // Runs of one level do not overlap, so only the latest run starting at or before k can hold
    // it. With spans [5,8] and [12,20] and k = 10, the candidate is [5,8], which ends at 8, so the
    // result is none.
    if (after != spans.begin() && std::prev(after)->last >= k) {
      return static_cast<LimitLevel>(lv + 1);
    }
  }
  return LimitLevel::kNone;
}

}  // namespace ze4
