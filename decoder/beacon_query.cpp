/*
 * Reads a condition typed by an operator into an or-of-ands list and tests stored snapshots
 * against it. Tokenize splits the text into words, quoted names, runs of operator characters and
 * parentheses, ending with an end token. A recursive descent (Condition, Term, Factor, Comparison)
 * then builds the clause list, multiplying out each "and" as it goes and capping both the
 * comparisons and the nesting depth. ParseBeaconQuery also gathers the distinct channels, so the
 * searches ask the store for those channels alone. Every comparison tests the value as it is
 * shown, rounded, not the raw decoded value.
 */
#include "beacon_query.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <optional>

#include "beacon.h"
#include "channel_limits.h"

namespace ze4 {

namespace {

// A piece of the condition's text.
struct Token {
  // kEnd is also the sentinel that Tokenize always appends last, so a parser reading past the last
  // real token keeps seeing it.
  enum class Kind { kWord, kQuoted, kOperator, kOpen, kClose, kEnd };
  Kind kind = Kind::kEnd;
  std::string_view text;  // a quoted name without its quotes
  std::size_t at = 0;     // byte offset of its first character (its quote)
};

bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }
bool IsOperatorChar(char c) { return c == '<' || c == '>' || c == '=' || c == '!'; }
// A comma does not end a word, so "3,6" stays one value; "60<3.6" splits into 60, < and 3.6.
bool EndsWord(char c) {
  return IsSpace(c) || IsOperatorChar(c) || c == '(' || c == ')' || c == '"';
}

// The four-iterator std::equal makes texts of different lengths unequal before any character is
// compared.
bool SameIgnoringCase(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

bool IsWord(const Token& t, std::string_view word) {
  return t.kind == Token::Kind::kWord && SameIgnoringCase(t.text, word);
}

// Keywords are refused where a channel or a value is expected, so "and < 3" is an error rather
// than a channel lookup.
bool IsKeyword(const Token& t) {
  return IsWord(t, "and") || IsWord(t, "or") || IsWord(t, "below") || IsWord(t, "above");
}

std::string_view OperatorText(QueryOp op) {
  switch (op) {
    case QueryOp::kLess: return "<";
    case QueryOp::kLessOrEqual: return "<=";
    case QueryOp::kGreater: return ">";
    case QueryOp::kGreaterOrEqual: return ">=";
    case QueryOp::kEqual: return "=";
    case QueryOp::kNotEqual: return "!=";
  }
  return "?";
}

// Tokenize takes a whole run of operator characters, so "<<" or "=<" arrives here as one token and
// gets nullopt; "==" is accepted as "=".
std::optional<QueryOp> OperatorOf(const Token& t) {
  if (t.kind == Token::Kind::kWord) {
    if (SameIgnoringCase(t.text, "below")) return QueryOp::kLess;
    if (SameIgnoringCase(t.text, "above")) return QueryOp::kGreater;
    return std::nullopt;
  }
  if (t.kind != Token::Kind::kOperator) return std::nullopt;
  if (t.text == "<") return QueryOp::kLess;
  if (t.text == "<=") return QueryOp::kLessOrEqual;
  if (t.text == ">") return QueryOp::kGreater;
  if (t.text == ">=") return QueryOp::kGreaterOrEqual;
  if (t.text == "=" || t.text == "==") return QueryOp::kEqual;
  if (t.text == "!=") return QueryOp::kNotEqual;
  return std::nullopt;
}

using Clauses = std::vector<std::vector<QueryComparison>>;

// The total across all clauses, which is the quantity kMaxQueryComparisons caps.
std::size_t ComparisonsIn(const Clauses& clauses) {
  std::size_t n = 0;
  for (const auto& clause : clauses) n += clause.size();
  return n;
}

// Used once per text: the tokens' views point into text_, so the text must outlive the parser, and
// error_ is written only when parsing fails.
class QueryParser {
 public:
  QueryParser(std::string_view text, QueryError& error) : text_(text), error_(error) {}

  bool Parse(Clauses& out) {
    if (!Tokenize()) return false;
    // The end token is always present, so front() is valid; a text of spaces alone yields only it
    // and is reported at position 0, as a blank condition.
    if (tokens_.front().kind == Token::Kind::kEnd) {
      error_.message =
          "Type a condition, as 60 < 3.6 or \"Battery Batt A/Voltage\" below 3.6 and 62 < 0.";
      error_.position = 0;
      return false;
    }
    if (!Condition(out, 0)) return false;
    const Token& t = Peek();
    if (t.kind == Token::Kind::kEnd) return true;
    // Factor consumes only the ")" it opened, so a ")" left here has no matching "(" and gets its
    // own message.
    if (t.kind == Token::Kind::kClose) return Fail(t, "there is no ( before this )");
    return Fail(t, "expected and, or or the end of the condition, found " + Found(t));
  }

 private:
  // The character (1-based) at byte offset `at`.
  std::size_t CharacterAt(std::size_t at) const {
    // Counts bytes that are not UTF-8 continuation bytes (10xxxxxx) before `at`; for "é<" the "<"
    // is at byte 2 and is reported as character 2.
    std::size_t n = 1;
    for (std::size_t i = 0; i < at && i < text_.size(); ++i) {
      if ((static_cast<unsigned char>(text_[i]) & 0xC0U) != 0x80U) ++n;
    }
    return n;
  }

  bool FailAt(std::size_t at, const std::string& what) {
    error_.position = CharacterAt(at);
    error_.message = "Character " + std::to_string(error_.position) + ": " + what + ".";
    return false;
  }
  bool Fail(const Token& t, const std::string& what) { return FailAt(t.at, what); }

  // text between two marks (built by appending: GCC 12 warns, wrongly, of
  // an overlapping copy in "'" + text + "'" when it optimises hard).
  static std::string Quoted(char mark, std::string_view text) {
    std::string out(1, mark);
    out.append(text);
    out += mark;
    return out;
  }
  static std::string Found(const Token& t) {
    switch (t.kind) {
      case Token::Kind::kEnd: return "the end of the condition";
      case Token::Kind::kQuoted: return Quoted('"', t.text);
      default: return Quoted('\'', t.text);
    }
  }

  // A quoted name runs to the next double quote, with no escapes; an unclosed quote is the only
  // failure here.
  bool Tokenize() {
    std::size_t i = 0;
    while (true) {
      while (i < text_.size() && IsSpace(text_[i])) ++i;
      if (i >= text_.size()) break;
      Token t;
      t.at = i;
      const char c = text_[i];
      if (c == '(' || c == ')') {
        t.kind = c == '(' ? Token::Kind::kOpen : Token::Kind::kClose;
        t.text = text_.substr(i, 1);
        ++i;
      } else if (c == '"') {
        const std::size_t close = text_.find('"', i + 1);
        if (close == std::string_view::npos) return FailAt(i, "this quote is not closed");
        t.kind = Token::Kind::kQuoted;
        t.text = text_.substr(i + 1, close - i - 1);
        i = close + 1;
      } else if (IsOperatorChar(c)) {
        const std::size_t start = i;
        while (i < text_.size() && IsOperatorChar(text_[i])) ++i;
        t.kind = Token::Kind::kOperator;
        t.text = text_.substr(start, i - start);
      } else {
        // The word is never empty, because c itself is none of the characters that end a word.
        const std::size_t start = i;
        while (i < text_.size() && !EndsWord(text_[i])) ++i;
        t.kind = Token::Kind::kWord;
        t.text = text_.substr(start, i - start);
      }
      tokens_.push_back(t);
    }
    Token end;
    end.at = text_.size();
    tokens_.push_back(end);
    return true;
  }

  const Token& Peek() const { return tokens_[next_]; }
  // Never steps past the end token, so repeated calls at the end keep returning it instead of
  // reading past the vector.
  const Token& Next() {
    const Token& t = tokens_[next_];
    if (t.kind != Token::Kind::kEnd) ++next_;
    return t;
  }

  bool TooMany(const Token& at, const Clauses& clauses) {
    if (ComparisonsIn(clauses) <= kMaxQueryComparisons) return false;
    Fail(at, "the condition holds more than " + std::to_string(kMaxQueryComparisons) +
                 " comparisons once its parentheses are multiplied out");
    return true;
  }

  // condition := term { "or" term }
  bool Condition(Clauses& out, int depth) {
    Clauses result;
    if (!Term(result, depth)) return false;
    while (IsWord(Peek(), "or")) {
      const Token& orWord = Next();
      Clauses more;
      if (!Term(more, depth)) return false;
      result.insert(result.end(), more.begin(), more.end());
      if (TooMany(orWord, result)) return false;
    }
    out = std::move(result);
    return true;
  }

  // term := factor { "and" factor }: every clause of the one side joined to
  // every clause of the other.
  bool Term(Clauses& out, int depth) {
    Clauses result;
    if (!Factor(result, depth)) return false;
    while (IsWord(Peek(), "and")) {
      const Token& andWord = Next();
      Clauses right;
      if (!Factor(right, depth)) return false;
      Clauses product;
      for (const auto& a : result) {
        for (const auto& b : right) {
          std::vector<QueryComparison> clause = a;
          clause.insert(clause.end(), b.begin(), b.end());
          product.push_back(std::move(clause));
        }
        // Stops building once the cap is passed, so an oversized product is not built in full
        // before TooMany reports it.
        if (ComparisonsIn(product) > kMaxQueryComparisons) break;
      }
      if (TooMany(andWord, product)) return false;
      result = std::move(product);
    }
    out = std::move(result);
    return true;
  }

  // factor := "(" condition ")" | comparison
  bool Factor(Clauses& out, int depth) {
    if (Peek().kind != Token::Kind::kOpen) {
      QueryComparison c;
      if (!Comparison(c)) return false;
      out = {{c}};
      return true;
    }
    const Token& open = Next();
    // Checked before recursing, so the first "(" nested deeper than kMaxQueryDepth is the one
    // reported.
    if (depth + 1 > kMaxQueryDepth) {
      return Fail(open, "the parentheses nest deeper than " + std::to_string(kMaxQueryDepth));
    }
    if (!Condition(out, depth + 1)) return false;
    const Token& t = Next();
    if (t.kind == Token::Kind::kClose) return true;
    // The condition inside ran to the end of the text, so the error points at the unclosed "("
    // rather than at the end.
    if (t.kind == Token::Kind::kEnd) return Fail(open, "this ( is not closed");
    return Fail(t, "expected and, or or ), found " + Found(t));
  }

  // comparison := channel operator value
  bool Comparison(QueryComparison& out) {
    if (!Channel(out.channel)) return false;
    const Token& op = Next();
    const std::optional<QueryOp> which = OperatorOf(op);
    if (!which) {
      if (op.kind == Token::Kind::kOperator) {
        return Fail(op, Quoted('\'', op.text) + " is not an operator: use <, <=, >, >=, = or !=");
      }
      return Fail(op, "expected an operator (<, <=, >, >=, =, !=, below or above) after channel " +
                          std::to_string(out.channel) + ", found " + Found(op));
    }
    out.op = *which;
    return Value(out.channel, op, out.value);
  }

  // FindChannel is asked first, for quoted and bare words alike; a bare word it does not find but
  // that reads as a number is reported as a channel number out of range.
  bool Channel(int& channel) {
    const Token& t = Next();
    const std::string expected =
        "expected a channel (its number 0 to 92, or its name in double quotes), found " + Found(t);
    if (t.kind == Token::Kind::kQuoted) {
      if (const std::optional<int> found = FindChannel(t.text)) {
        channel = *found;
        return true;
      }
      if (t.text.empty()) return Fail(t, "the quotes hold no channel name");
      return Fail(t, Found(t) +
                         " names no one channel: write its group and label as the window shows "
                         "them, as \"Battery Batt A/Voltage\" or \"CDH/VSUM\"");
    }
    if (t.kind != Token::Kind::kWord || IsKeyword(t)) return Fail(t, expected);
    if (const std::optional<int> found = FindChannel(t.text)) {
      channel = *found;
      return true;
    }
    if (ParseTypedNumber(t.text)) {
      return Fail(t,
                  "there is no channel " + std::string(t.text) + ": channels are numbered 0 to 92");
    }
    return Fail(t, Found(t) +
                       " is not a channel: give its number (0 to 92) or its name in double "
                       "quotes, as \"CDH/VSUM\"");
  }

  // Three forms are tried in order: hex with a 0x prefix and eight binary digits (both only on
  // status channels), then ParseTypedNumber.
  bool Value(int channel, const Token& op, double& value) {
    const Token& t = Next();
    if (t.kind != Token::Kind::kWord || IsKeyword(t)) {
      return Fail(t, "expected a number after " + Found(op) + ", found " + Found(t));
    }
    const std::string_view s = t.text;
    const bool status = IsStatusByte(channel);
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
      if (!status) {
        return Fail(t, "hex values such as " + std::string(s) +
                           " are for status bytes, and channel " + std::to_string(channel) + " (" +
                           ChannelPath(channel) + ") is not one");
      }
      unsigned byte = 0;
      const std::string_view digits = s.substr(2);
      const auto [end, ec] =
          std::from_chars(digits.data(), digits.data() + digits.size(), byte, 16);
      // A full parse above 0xFF, as 0x1FF (511), or an overflow is "not a byte"; a partial parse
      // such as 0x1G falls to the next check as "not a hex byte".
      if (ec == std::errc::result_out_of_range ||
          (ec == std::errc() && end == digits.data() + digits.size() && byte > 0xFF)) {
        return Fail(t, std::string(s) + " is not a byte: status bytes are 0x00 to 0xFF");
      }
      if (ec != std::errc() || end != digits.data() + digits.size()) {
        return Fail(t, Quoted('\'', s) + " is not a hex byte, as 0x05");
      }
      value = byte;
      return true;
    }
    // A status byte as the window shows it: eight binary digits.
    if (status && s.size() == 8 && s.find_first_not_of("01") == std::string_view::npos) {
      unsigned byte = 0;
      std::from_chars(s.data(), s.data() + s.size(), byte, 2);
      value = byte;
      return true;
    }
    if (const std::optional<double> number = ParseTypedNumber(s)) {
      value = *number;
      return true;
    }
    return Fail(t, Quoted('\'', s) + " is not a number: write it as 3.6 or 3,6");
  }

  std::string_view text_;
  QueryError& error_;
  std::vector<Token> tokens_;
  std::size_t next_ = 0;
};

}  // namespace

// Builds into a local and assigns out only after parsing succeeds, so a failed parse leaves out
// untouched; "60 < 3 or 60 > 4 and 62 < 0" gives channels {60, 62}.
bool ParseBeaconQuery(std::string_view text, BeaconQuery& out, QueryError& error) {
  Clauses clauses;
  if (!QueryParser(text, error).Parse(clauses)) return false;
  BeaconQuery query;
  for (const auto& clause : clauses) {
    for (const QueryComparison& c : clause) query.channels.push_back(c.channel);
  }
  std::sort(query.channels.begin(), query.channels.end());
  query.channels.erase(std::unique(query.channels.begin(), query.channels.end()),
                       query.channels.end());
  query.anyOf = std::move(clauses);
  out = std::move(query);
  return true;
}

// Channels are written by number, and no parentheses are needed, since the clauses are already an
// or of ands and "and" binds tighter.
std::string FormatBeaconQuery(const BeaconQuery& query) {
  std::string text;
  for (std::size_t i = 0; i < query.anyOf.size(); ++i) {
    if (i > 0) text += " or ";
    const auto& clause = query.anyOf[i];
    for (std::size_t j = 0; j < clause.size(); ++j) {
      const QueryComparison& c = clause[j];
      if (j > 0) text += " and ";
      text += std::to_string(c.channel);
      text += ' ';
      text += OperatorText(c.op);
      text += ' ';
      // Only whole values 0..255 of a status channel are written in hex, as two digits: 5 becomes
      // "0x05".
      const bool byte = IsStatusByte(c.channel) && c.value >= 0 && c.value <= 255 &&
                        c.value == std::floor(c.value);
      if (byte) {
        static constexpr char kHex[] = "0123456789ABCDEF";
        const auto b = static_cast<unsigned>(c.value);
        text += "0x";
        text += kHex[b >> 4U];
        text += kHex[b & 0xFU];
      } else {
        text += ShortestNumber(c.value);
      }
    }
  }
  return text;
}

// Non-finite values pass through unchanged; a status value is rounded and then cut to its low
// byte, so 261.4 becomes 261 and then 5.
double ShownValue(int channel, double value) {
  if (!std::isfinite(value)) return value;
  switch (KindOf(channel)) {
    case ValueKind::kStatus: return static_cast<double>(std::llround(value) & 0xFF);
    case ValueKind::kCount: return static_cast<double>(std::llround(value));
    case ValueKind::kMeasure: break;
  }
  // To the hundredth, as FormatTwoDecimals rounds: away from a tie by the
  // product's own rounding, else through the library's exact conversion.
  const double hundredths = std::fabs(value * 100.0);
  // The quick path rounds the magnitude half up and restores the sign: 3.14159 gives 314.159 and
  // then 3.14, and -2.678 gives 267.8, then 268 and -2.68.
  if (hundredths < 2147483648.0) {
    double whole = 0;
    const double frac = std::modf(hundredths, &whole);
    if (std::fabs(frac - 0.5) > 1e-6) {
      return std::copysign(whole + (frac > 0.5 ? 1 : 0), value) / 100.0;
    }
  }
  // A product within 1e-6 of a tie, or one too large for the quick path, goes through to_chars,
  // which rounds the exact binary value to two places; 400 characters hold even the largest double
  // in fixed form.
  char buf[400];
  const auto printed = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 2);
  double shown = value;
  std::from_chars(buf, printed.ptr, shown);
  return shown;
}

bool Holds(const QueryComparison& c, double value) {
  const double v = ShownValue(c.channel, value);
  switch (c.op) {
    case QueryOp::kLess: return v < c.value;
    case QueryOp::kLessOrEqual: return v <= c.value;
    case QueryOp::kGreater: return v > c.value;
    case QueryOp::kGreaterOrEqual: return v >= c.value;
    case QueryOp::kEqual: return v == c.value;
    case QueryOp::kNotEqual: return v != c.value;
  }
  return false;
}

// A channel outside 0..92 makes its comparison fail, and with it the clause; an empty anyOf
// returns false.
bool Matches(const BeaconQuery& query, const std::array<double, kValueCount>& values) {
  for (const auto& clause : query.anyOf) {
    const bool all = std::all_of(clause.begin(), clause.end(), [&values](const QueryComparison& c) {
      return c.channel >= 0 && c.channel < kValueCount &&
             Holds(c, values[static_cast<std::size_t>(c.channel)]);
    });
    if (all) return true;
  }
  return false;
}

// Returns 0 when any bound lies outside 1..count, which includes an empty store; 0 can mean "none"
// because snapshots are numbered from 1.
long long FindMatchingSnapshot(const BeaconQuery& query, const SnapshotStore& store, long long from,
                               long long to) {
  const long long count = store.SnapshotCount();
  if (query.anyOf.empty() || from < 1 || to < 1 || from > count || to > count) return 0;
  std::array<double, kValueCount> values{};
  const long long step = to >= from ? 1 : -1;
  for (long long k = from;; k += step) {
    // Only the query's channels are refreshed at each step; the other entries of values stay 0 and
    // are never read by Matches.
    for (int ch : query.channels) values[static_cast<std::size_t>(ch)] = store.ChannelValue(k, ch);
    if (Matches(query, values)) return k;
    // Checked after the test, so `to` itself is tried; when from equals to, one snapshot is
    // tested.
    if (k == to) return 0;
  }
}

// Unlike FindMatchingSnapshot, the range is clamped rather than rejected; it is empty when first
// exceeds last after clamping.
std::vector<long long> MatchingSnapshots(const BeaconQuery& query, const SnapshotStore& store,
                                         long long first, long long last) {
  std::vector<long long> found;
  first = std::max(first, 1LL);
  last = std::min(last, store.SnapshotCount());
  if (query.anyOf.empty()) return found;
  std::array<double, kValueCount> values{};
  for (long long k = first; k <= last; ++k) {
    for (int ch : query.channels) values[static_cast<std::size_t>(ch)] = store.ChannelValue(k, ch);
    if (Matches(query, values)) found.push_back(k);
  }
  return found;
}

}  // namespace ze4
