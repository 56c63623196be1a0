// Finding beacons by a condition: reading the condition an operator types
// (what it means, or what is wrong with it and where), testing values
// against it, and searching a store of snapshots with it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>

#include "beacon.h"
#include "beacon_query.h"
#include "channel_limits.h"
#include "conversions.h"
#include "genlog.h"

namespace ze4 {
namespace {

BeaconQuery Parsed(const std::string& text) {
  BeaconQuery query;
  QueryError error;
  EXPECT_TRUE(ParseBeaconQuery(text, query, error)) << text << ": " << error.message;
  return query;
}

std::array<double, kValueCount> Values(std::initializer_list<std::pair<int, double>> set) {
  std::array<double, kValueCount> values{};
  for (const auto& [channel, value] : set) values[static_cast<std::size_t>(channel)] = value;
  return values;
}

// What a condition means, written back in the program's own words: channel
// numbers, one operator each, the or of ands its parentheses multiply out to.
TEST(BeaconQueryParse, GoodConditionsAndTheirMeaning) {
  const struct {
    const char* text;
    const char* meaning;
  } cases[] = {
      {"60 < 3.6", "60 < 3.6"},
      {"\"Battery Batt A/Voltage\" < 3.6 and \"Battery Batt A/Current\" < 0",
       "60 < 3.6 and 62 < 0"},
      {"60 < 3.6 and 62 < 0", "60 < 3.6 and 62 < 0"},
      {"  60<3,6\tAND 62<0  ", "60 < 3.6 and 62 < 0"},  // no spaces needed; a decimal comma
      {"\"CDH/VSUM\" > 4", "46 > 4"},                   // the frame alone where that is enough
      {"\"60\" >= 1", "60 >= 1"},
      {"60 below 3.6 Or 60 ABOVE 4.2", "60 < 3.6 or 60 > 4.2"},
      {"60 <= 3.6", "60 <= 3.6"},
      {"60 >= -0.5", "60 >= -0.5"},
      {"60 = 2.5", "60 = 2.5"},
      {"60 == 2.5", "60 = 2.5"},
      {"60 != 2.5", "60 != 2.5"},
      {"60 < .5", "60 < 0.5"},
      {"60 < +3", "60 < 3"},
      {"72 >= 123", "72 >= 123"},
      // Status bytes: decimal, hex, or the eight binary digits the window shows.
      {"58 = 5", "58 = 0x05"},
      {"58 = 0x05", "58 = 0x05"},
      {"58 != 0xff", "58 != 0xFF"},
      {"58 = 00000101", "58 = 0x05"},
      {"\"Battery Batt A/Status Byte\" = 0X21", "59 = 0x21"},
      // and binds tighter than or, whichever comes first.
      {"0 > 1 or 60 < 3.6 and 62 < 0", "0 > 1 or 60 < 3.6 and 62 < 0"},
      {"60 < 3.6 and 62 < 0 or 0 > 1", "60 < 3.6 and 62 < 0 or 0 > 1"},
      {"0 > 1 or 0 > 2 or 0 > 3", "0 > 1 or 0 > 2 or 0 > 3"},
      // Parentheses, multiplied out.
      {"(0 > 1 or 60 < 3.6) and 62 < 0", "0 > 1 and 62 < 0 or 60 < 3.6 and 62 < 0"},
      {"(0 > 1 or 0 > 2) and (62 < 0 or 62 > 9)",
       "0 > 1 and 62 < 0 or 0 > 1 and 62 > 9 or 0 > 2 and 62 < 0 or 0 > 2 and 62 > 9"},
      {"((60 < 3.6))", "60 < 3.6"},
      {"60 < 3.6 and (62 < 0)", "60 < 3.6 and 62 < 0"},
  };
  for (const auto& c : cases) {
    const BeaconQuery query = Parsed(c.text);
    EXPECT_EQ(FormatBeaconQuery(query), c.meaning) << c.text;
    // The words written back read as the same condition.
    EXPECT_EQ(Parsed(FormatBeaconQuery(query)), query) << c.text;
  }
}

TEST(BeaconQueryParse, TheStructHoldsAnOrOfAndsAndTheChannelsNamed) {
  const BeaconQuery query = Parsed("62 < 0 or 60 < 3.6 and 62 >= -1,5 and 60 != 3");
  using Op = QueryOp;
  const std::vector<std::vector<QueryComparison>> expected = {
      {{62, Op::kLess, 0}},
      {{60, Op::kLess, 3.6}, {62, Op::kGreaterOrEqual, -1.5}, {60, Op::kNotEqual, 3}},
  };
  EXPECT_EQ(query.anyOf, expected);
  EXPECT_EQ(query.channels, (std::vector<int>{60, 62}));
}

// A malformed condition: one message naming what is wrong and the character
// where it is, and the query given is left as it was.
TEST(BeaconQueryParse, BadConditionsAndTheirMessage) {
  const struct {
    const char* text;
    std::size_t position;
    const char* message;
  } cases[] = {
      {"", 0, "Type a condition, as 60 < 3.6 or \"Battery Batt A/Voltage\" below 3.6 and 62 < 0."},
      {" \t ", 0,
       "Type a condition, as 60 < 3.6 or \"Battery Batt A/Voltage\" below 3.6 and 62 < 0."},
      {"60", 3,
       "Character 3: expected an operator (<, <=, >, >=, =, !=, below or above) after channel 60, "
       "found the end of the condition."},
      {"60 3.6", 4,
       "Character 4: expected an operator (<, <=, >, >=, =, !=, below or above) after channel 60, "
       "found '3.6'."},
      {"60 =< 3", 4, "Character 4: '=<' is not an operator: use <, <=, >, >=, = or !=."},
      {"60 ! 3", 4, "Character 4: '!' is not an operator: use <, <=, >, >=, = or !=."},
      {"60 <", 5, "Character 5: expected a number after '<', found the end of the condition."},
      {"60 < and 62 < 0", 6, "Character 6: expected a number after '<', found 'and'."},
      {"60 below (3)", 10, "Character 10: expected a number after 'below', found '('."},
      {"60 < 3.6.1", 6, "Character 6: '3.6.1' is not a number: write it as 3.6 or 3,6."},
      {"60 < 3.6and 62 < 0", 6, "Character 6: '3.6and' is not a number: write it as 3.6 or 3,6."},
      {"93 < 1", 1, "Character 1: there is no channel 93: channels are numbered 0 to 92."},
      {"60.5 < 1", 1, "Character 1: there is no channel 60.5: channels are numbered 0 to 92."},
      {"VSUM < 4", 1,
       "Character 1: 'VSUM' is not a channel: give its number (0 to 92) or its name in double "
       "quotes, as \"CDH/VSUM\"."},
      {"60 < 1 or \"Battery Batt C/Voltage\" < 3", 11,
       "Character 11: \"Battery Batt C/Voltage\" names no one channel: write its group and label "
       "as the window shows them, as \"Battery Batt A/Voltage\" or \"CDH/VSUM\"."},
      {"\"Battery/Temperature\" > 30", 1,
       "Character 1: \"Battery/Temperature\" names no one channel: write its group and label as "
       "the window shows them, as \"Battery Batt A/Voltage\" or \"CDH/VSUM\"."},
      {"\"\" > 30", 1, "Character 1: the quotes hold no channel name."},
      {"\"Battery Batt A/Voltage < 3", 1, "Character 1: this quote is not closed."},
      {"< 3", 1,
       "Character 1: expected a channel (its number 0 to 92, or its name in double quotes), "
       "found '<'."},
      {"60 < 3.6 62 < 0", 10,
       "Character 10: expected and, or or the end of the condition, found '62'."},
      {"60 < 3.6 and", 13,
       "Character 13: expected a channel (its number 0 to 92, or its name in double quotes), "
       "found the end of the condition."},
      {"60 < 3.6 and or 62 < 0", 14,
       "Character 14: expected a channel (its number 0 to 92, or its name in double quotes), "
       "found 'or'."},
      {"(60 < 3.6", 1, "Character 1: this ( is not closed."},
      {"60 < 3.6)", 9, "Character 9: there is no ( before this )."},
      {"(60 < 3.6 62 < 0)", 11, "Character 11: expected and, or or ), found '62'."},
      {"()", 2,
       "Character 2: expected a channel (its number 0 to 92, or its name in double quotes), "
       "found ')'."},
      {"60 < 0x05", 6,
       "Character 6: hex values such as 0x05 are for status bytes, and channel 60 (Battery Batt "
       "A/Voltage) is not one."},
      {"58 = 0x100", 6, "Character 6: 0x100 is not a byte: status bytes are 0x00 to 0xFF."},
      {"58 = 0xZZ", 6, "Character 6: '0xZZ' is not a hex byte, as 0x05."},
      {"60 = 00000101 and 58 = 1e3", 24,
       "Character 24: '1e3' is not a number: write it as 3.6 or 3,6."},
      // Counted in characters, not bytes.
      {"60 \xE2\x89\xA4 3", 4,
       "Character 4: expected an operator (<, <=, >, >=, =, !=, below or above) after channel 60, "
       "found '\xE2\x89\xA4'."},
      {"\"\xC3\x9C\" < 1 or 60 < x", 1,
       "Character 1: \"\xC3\x9C\" names no one channel: write its group and label as the window "
       "shows them, as \"Battery Batt A/Voltage\" or \"CDH/VSUM\"."},
  };
  for (const auto& c : cases) {
    BeaconQuery query = Parsed("1 > 2");
    const BeaconQuery before = query;
    QueryError error;
    EXPECT_FALSE(ParseBeaconQuery(c.text, query, error)) << c.text;
    EXPECT_EQ(error.message, c.message) << c.text;
    EXPECT_EQ(error.position, c.position) << c.text;
    EXPECT_EQ(query, before) << c.text;
  }
}

TEST(BeaconQueryParse, PositionsCountCharactersAfterOthersThanAscii) {
  // "é" is two bytes: the 'x' is character 14 though byte 15.
  QueryError error;
  BeaconQuery query;
  EXPECT_FALSE(ParseBeaconQuery("\"CDH/VSUM\" > x\xC3\xA9", query, error));
  EXPECT_EQ(error.position, 14U);
  EXPECT_FALSE(ParseBeaconQuery("(\"CDH/VSUM\" > 1) \xC3\xA9 62 < 0", query, error));
  EXPECT_EQ(error.position, 18U);
  EXPECT_EQ(error.message.substr(0, 14), "Character 18: ");
  EXPECT_FALSE(ParseBeaconQuery("60 < 1 \xC3\xA9\xC3\xA9 x", query, error));
  EXPECT_EQ(error.position, 8U);
}

TEST(BeaconQueryParse, LimitsOfSize) {
  std::string deep(kMaxQueryDepth, '(');
  deep += "60 < 1" + std::string(kMaxQueryDepth, ')');
  EXPECT_EQ(FormatBeaconQuery(Parsed(deep)), "60 < 1");
  QueryError error;
  BeaconQuery query;
  EXPECT_FALSE(ParseBeaconQuery("(" + deep + ")", query, error));
  EXPECT_EQ(error.message, "Character 33: the parentheses nest deeper than 32.");

  // Sixteen alternatives and sixteen more: 256 clauses of two comparisons.
  std::string alternatives = "(0 > 1";
  for (int i = 2; i <= 16; ++i) alternatives += " or 0 > " + std::to_string(i);
  alternatives += ")";
  EXPECT_FALSE(ParseBeaconQuery(alternatives + " and " + alternatives, query, error));
  EXPECT_EQ(error.position, alternatives.size() + 2);
  EXPECT_EQ(error.message, "Character " + std::to_string(alternatives.size() + 2) +
                               ": the condition holds more than 256 comparisons once its "
                               "parentheses are multiplied out.");
  EXPECT_EQ(Parsed(alternatives + " and 62 < 0").anyOf.size(), 16U);
}

// Text of every kind thrown at the reader: it reads a condition that it
// writes back equal, or names a place within the text.
TEST(BeaconQueryParse, AnyTextReadsOrNamesAPlaceInIt) {
  const char* const pieces[] = {
      "60", "58", "\"CDH/VSUM\"", "<",   "<=",   ">=", "=",    "!=", "!", "and", "or",      "below",
      "(",  ")",  "3.6",          "3,6", "0x05", "-1", "0x1G", "\"", " ", "x",   "00000101"};
  std::mt19937 random(7);
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    const int n = static_cast<int>(random() % 12);
    for (int i = 0; i < n; ++i) {
      text += pieces[random() % std::size(pieces)];
      if (random() % 3 != 0) text += ' ';
    }
    BeaconQuery query;
    QueryError error;
    if (ParseBeaconQuery(text, query, error)) {
      EXPECT_EQ(Parsed(FormatBeaconQuery(query)), query) << text;
    } else {
      EXPECT_LE(error.position, text.size() + 1) << text;
      EXPECT_FALSE(error.message.empty()) << text;
      if (error.position > 0) {
        EXPECT_EQ(error.message.rfind("Character " + std::to_string(error.position) + ": ", 0), 0U)
            << text;
      }
    }
  }
}

// The values compared are the values as the window shows them.
TEST(BeaconQueryEvaluate, ValuesAreComparedAsShown) {
  EXPECT_EQ(ShownValue(60, 2.49856), 2.5);  // shown 2.50
  EXPECT_EQ(ShownValue(60, 3.59999), 3.6);  // shown 3.60
  EXPECT_EQ(ShownValue(60, -0.004), 0.0);   // shown -0.00
  EXPECT_EQ(ShownValue(60, 2.125), 2.12);   // a tie, rounded as printf rounds it: 2.12
  EXPECT_EQ(ShownValue(60, 2.135), 2.13);   // 2.135 is stored just below the tie
  EXPECT_EQ(ShownValue(72, 122.6), 123.0);  // a count: whole
  EXPECT_EQ(ShownValue(58, 261.0), 5.0);    // a status byte: its byte
  EXPECT_TRUE(std::isnan(ShownValue(60, std::nan(""))));
  for (double v : {0.0, 0.015, 1.005, 2.675, 3.6, -7.125, 12345.678, 1e7 + 0.005}) {
    char text[32];
    const int n = FormatTwoDecimals(v, '.', text);
    EXPECT_EQ(ShownValue(60, v), std::stod(std::string(text, static_cast<std::size_t>(n)))) << v;
  }
}

// Each operator below, at and above its bound; equal to a bound is within
// <= and >= and outside < and >.
TEST(BeaconQueryEvaluate, EachOperatorAtItsBound) {
  const struct {
    const char* condition;
    double below, at, above;  // the value of channel 60
    bool holdsBelow, holdsAt, holdsAbove;
  } cases[] = {
      {"60 < 3.6", 3.59, 3.6, 3.61, true, false, false},
      {"60 below 3.6", 3.59, 3.6, 3.61, true, false, false},
      {"60 <= 3.6", 3.59, 3.6, 3.61, true, true, false},
      {"60 > 3.6", 3.59, 3.6, 3.61, false, false, true},
      {"60 above 3,6", 3.59, 3.6, 3.61, false, false, true},
      {"60 >= 3.6", 3.59, 3.6, 3.61, false, true, true},
      {"60 = 3.6", 3.59, 3.6, 3.61, false, true, false},
      {"60 != 3.6", 3.59, 3.6, 3.61, true, false, true},
      // Shown as 3.60: at the bound, as the window has it.
      {"60 < 3.6", 3.594, 3.5999, 3.606, true, false, false},
      {"60 = 3.6", 3.594, 3.5999, 3.606, false, true, false},
      {"60 >= 3.6", 3.594, 3.5999, 3.606, false, true, true},
      {"60 < -1", -1.01, -1.0, -0.99, true, false, false},
      {"72 <= 123", 122, 123, 124, true, true, false},
      {"58 = 0x05", 4, 5, 6, false, true, false},
      {"58 != 00000101", 4, 5, 6, true, false, true},
      {"58 > 5", 4, 5, 6, false, false, true},
  };
  for (const auto& c : cases) {
    const BeaconQuery query = Parsed(c.condition);
    const int ch = query.channels.front();
    EXPECT_EQ(Matches(query, Values({{ch, c.below}})), c.holdsBelow)
        << c.condition << " " << c.below;
    EXPECT_EQ(Matches(query, Values({{ch, c.at}})), c.holdsAt) << c.condition << " " << c.at;
    EXPECT_EQ(Matches(query, Values({{ch, c.above}})), c.holdsAbove)
        << c.condition << " " << c.above;
  }
}

TEST(BeaconQueryEvaluate, AndBindsTighterThanOr) {
  const struct {
    const char* condition;
    std::initializer_list<std::pair<int, double>> values;
    bool holds;
  } cases[] = {
      // 0 > 1 holds alone: enough for the or, whatever the and says.
      {"0 > 1 or 60 < 3.6 and 62 < 0", {{0, 2}, {60, 4}, {62, 1}}, true},
      {"60 < 3.6 and 62 < 0 or 0 > 1", {{0, 2}, {60, 4}, {62, 1}}, true},
      // Parentheses bind the or first: now 62 < 0 must hold too.
      {"(0 > 1 or 60 < 3.6) and 62 < 0", {{0, 2}, {60, 4}, {62, 1}}, false},
      {"(0 > 1 or 60 < 3.6) and 62 < 0", {{0, 2}, {60, 4}, {62, -1}}, true},
      {"0 > 1 or 60 < 3.6 and 62 < 0", {{0, 0}, {60, 3}, {62, -1}}, true},
      {"0 > 1 or 60 < 3.6 and 62 < 0", {{0, 0}, {60, 3}, {62, 1}}, false},
      {"0 > 1 or 60 < 3.6 and 62 < 0", {{0, 0}, {60, 4}, {62, -1}}, false},
      {"60 < 3.6 and 62 < 0 and 0 = 0", {{0, 0}, {60, 3}, {62, -1}}, true},
      {"60 < 3.6 and 62 < 0 and 0 = 0", {{0, 1}, {60, 3}, {62, -1}}, false},
      {"0 = 1 or 0 = 2 or 0 = 3", {{0, 3}}, true},
      {"0 = 1 or 0 = 2 or 0 = 3", {{0, 4}}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Matches(Parsed(c.condition), Values(c.values)), c.holds) << c.condition;
  }
  EXPECT_FALSE(Matches(BeaconQuery{}, Values({})));  // no comparison: no beacon
}

// A store of generated beacons: the search finds what testing every whole
// snapshot finds, going either way.
TEST(BeaconQuerySearch, FindsWhatEveryWholeSnapshotSays) {
  SnapshotStore store;
  constexpr int kBeacons = 3000;
  for (int k = 0; k < kBeacons; ++k) {
    const gen::Bytes info = gen::BeaconInfo(3, static_cast<std::uint32_t>(k));
    BeaconPayload payload{};
    std::copy_n(info.begin(), payload.size(), payload.begin());
    store.Append(payload);
  }
  // Thresholds at the median of each channel, so that about half match.
  const auto median = [&](int channel) {
    std::vector<double> v;
    for (long long k = 1; k <= kBeacons; ++k)
      v.push_back(ShownValue(channel, store.ChannelValue(k, channel)));
    std::nth_element(v.begin(), v.begin() + kBeacons / 2, v.end());
    return v[kBeacons / 2];
  };
  const std::string m60 = std::to_string(median(60));
  const std::string m62 = std::to_string(median(62));
  const std::string m46 = std::to_string(median(46));
  for (const std::string& condition : {"60 < " + m60, "60 <= " + m60 + " and 62 > " + m62,
                                       "46 >= " + m46 + " or 60 < " + m60 + " and 62 < " + m62,
                                       "60 = " + m60, std::string("0 < -1000")}) {
    const BeaconQuery query = Parsed(condition);
    std::vector<long long> expected;
    for (long long k = 1; k <= kBeacons; ++k) {
      if (Matches(query, store.Snapshot(k).Values)) expected.push_back(k);
    }
    EXPECT_EQ(MatchingSnapshots(query, store, 1, kBeacons), expected) << condition;
    EXPECT_EQ(MatchingSnapshots(query, store, -5, kBeacons + 9), expected) << condition;
    // Next from each snapshot, and previous.
    for (long long from :
         {1LL, 2LL, 17LL, kBeacons / 2LL, kBeacons - 1LL, static_cast<long long>(kBeacons)}) {
      const auto after = std::lower_bound(expected.begin(), expected.end(), from);
      EXPECT_EQ(FindMatchingSnapshot(query, store, from, kBeacons),
                after == expected.end() ? 0 : *after)
          << condition << " from " << from;
      const auto upTo = std::upper_bound(expected.begin(), expected.end(), from);
      EXPECT_EQ(FindMatchingSnapshot(query, store, from, 1),
                upTo == expected.begin() ? 0 : *(upTo - 1))
          << condition << " back from " << from;
    }
  }
  EXPECT_EQ(FindMatchingSnapshot(Parsed("0 > -1000"), store, 0, 5), 0);  // outside the store
  EXPECT_EQ(FindMatchingSnapshot(Parsed("0 > -1000"), store, 5, kBeacons + 1), 0);
  EXPECT_EQ(FindMatchingSnapshot(Parsed("0 > -1000"), store, 5, 5), 5);
}

}  // namespace
}  // namespace ze4
