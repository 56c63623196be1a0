/*
 * Checks the byte conversions, text formatters and decimal-separator lookup of conversions.h. Edge
 * bytes such as 0, 127, 128 and 255 pin down sign handling and special cases; every byte's table
 * entry is compared bit for bit with its formula; TwoDecimals is compared with printf over every
 * value a one- or two-byte channel can take. The locale test sets LC_ALL, LC_NUMERIC and LANG,
 * then unsets all three at the end.
 */
#include "conversions.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <functional>

namespace ze4 {
namespace {

// The call is wrapped in a lambda so each conversion runs inside the check loop and a failure
// names its case.
struct NumberCase {
  const char* name;
  std::function<double()> call;
  double expected;
};

TEST(Conversions, NumbersAtTheEdges) {
  // ThermistorTemp(0) is 0, not the formula's value at a zero byte. BatteryTemp keeps 128 positive
  // but maps 129 to 255 as negative, unlike SignedByte, where 128 is -128. BatteryCurrent's cases
  // fit a signed 16-bit reading with the low three bits cleared, times 0.891: FFF8 and FFFF both
  // give -8. AccumulatedCurrent keeps all 16 bits and scales them by 0.25.
  const NumberCase cases[] = {
      {"AdcVolts(0)", [] { return AdcVolts(0); }, 0.0},
      {"AdcVolts(255)", [] { return AdcVolts(255); }, 255 * 0.007843},
      {"SenseCurrent(0)", [] { return SenseCurrent(0); }, 0.0},
      {"SenseCurrent(255)", [] { return SenseCurrent(255); }, 3.0 * 100 * 1000 / 256},
      {"ThermistorTemp(0)", [] { return ThermistorTemp(0); }, 0.0},
      {"ThermistorTemp(40)", [] { return ThermistorTemp(40); }, -std::log(40 / 85.01) / 0.0352},
      {"BatteryTemp(128)", [] { return BatteryTemp(128); }, 128},
      {"BatteryTemp(129)", [] { return BatteryTemp(129); }, -127},
      {"BatteryTemp(255)", [] { return BatteryTemp(255); }, -1},
      {"BatteryTemp(0)", [] { return BatteryTemp(0); }, 0},
      {"SignedByte(127)", [] { return SignedByte(127); }, 127},
      {"SignedByte(128)", [] { return SignedByte(128); }, -128},
      {"SignedByte(255)", [] { return SignedByte(255); }, -1},
      {"BatteryCurrent(00,07)", [] { return BatteryCurrent(0x00, 0x07); }, 0.0},
      {"BatteryCurrent(01,00)", [] { return BatteryCurrent(0x01, 0x00); }, 0.891 * 256},
      {"BatteryCurrent(FF,F8)", [] { return BatteryCurrent(0xFF, 0xF8); }, 0.891 * -8},
      {"BatteryCurrent(FF,FF)", [] { return BatteryCurrent(0xFF, 0xFF); }, 0.891 * -8},
      {"BatteryCurrent(80,00)", [] { return BatteryCurrent(0x80, 0x00); }, 0.891 * -32768},
      {"AccumulatedCurrent(FF,FF)", [] { return AccumulatedCurrent(0xFF, 0xFF); }, -0.25},
      {"AccumulatedCurrent(7F,FF)", [] { return AccumulatedCurrent(0x7F, 0xFF); }, 0.25 * 32767},
      {"AccumulatedCurrent(00,07)", [] { return AccumulatedCurrent(0x00, 0x07); }, 1.75},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(c.call(), c.expected) << c.name;

  // 255 × 0.007843 is 1.999965, just under 2 volts.
  EXPECT_LT(AdcVolts(255), 2.0);
  // At byte 85 the formula gives -ln(85/85.01)/0.0352, a small positive value below 0.01.
  EXPECT_GT(ThermistorTemp(85), 0.0);
  EXPECT_LT(ThermistorTemp(85), 0.01);
  EXPECT_NEAR(ThermistorTemp(40), 21.4, 0.05);
  // Temperatures rise as the byte falls.
  for (int b = 2; b < 256; ++b) {
    EXPECT_GT(ThermistorTemp(static_cast<std::uint8_t>(b - 1)),
              ThermistorTemp(static_cast<std::uint8_t>(b)));
  }
}

// The byte conversions come from tables; every entry must be the formula's
// result computed at run time, bit for bit.
TEST(Conversions, TablesAreTheFormulasForEveryByte) {
  for (int b = 0; b < 256; ++b) {
    volatile double value = b;  // keeps the compiler from folding the formulas
    const double adc = 0.007843 * value;
    const double sense = ((value / 255) * 3) * (1.0 / 256) * 100 * 1000;
    const auto u = static_cast<std::uint8_t>(b);
    // bit_cast compares the exact bits, which is stricter than comparing the doubles with ==.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(AdcVolts(u)), std::bit_cast<std::uint64_t>(adc)) << b;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(SenseCurrent(u)), std::bit_cast<std::uint64_t>(sense))
        << b;
  }
}

// PadRight's results here are all 21 characters wide: a 20-character name still gets one trailing
// space, and a 21-character name is returned unchanged.
TEST(Conversions, TextForms) {
  const struct {
    std::string got;
    const char* expected;
  } cases[] = {
      {HexByte(10), "0A"},
      {HexByte(171), "AB"},
      {HexByte(0), "00"},
      {HexByte(255), "FF"},
      {BinaryByte(5), "00000101"},
      {BinaryByte(0), "00000000"},
      {BinaryByte(0x80), "10000000"},
      {PadRight("", 20), "                     "},
      {PadRight("Solar Panel Volts", 20), "Solar Panel Volts    "},
      {PadRight("exactly twenty chars", 20), "exactly twenty chars "},
      {PadRight("twenty-one characters", 20), "twenty-one characters"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.expected);
}

// Exact binary ties round as printf rounds them (0.125 gives 0.12, 0.375 gives 0.38), -0.001 keeps
// its sign as -0.00, and 1e20, which is beyond 64-bit integers, is still printed in full.
TEST(Conversions, TwoDecimalsMatchesPrintfInEveryChannelRange) {
  const struct {
    double value;
    char sep;
    const char* expected;
  } cases[] = {
      {5.1, '.', "5.10"},
      {0, '.', "0.00"},
      {2.5, ',', "2,50"},
      {1234.5, '.', "1234.50"},
      {1234.5, ',', "1234,50"},
      {-7.128, '.', "-7.13"},
      {0.125, '.', "0.12"},
      {0.375, '.', "0.38"},
      {-0.001, '.', "-0.00"},
      {16777215, '.', "16777215.00"},
      {1e20, '.', "100000000000000000000.00"},
  };
  for (const auto& c : cases) EXPECT_EQ(TwoDecimals(c.value, c.sep), c.expected) << c.value;

  // Every value a channel can take comes from one or two bytes: compare the
  // formatter with printf over all of them.
  char expected[64];
  for (int hi = 0; hi < 256; ++hi) {
    for (int lo = 0; lo < 256; ++lo) {
      const auto h = static_cast<std::uint8_t>(hi), l = static_cast<std::uint8_t>(lo);
      // These are the two-byte readings, plus a three-byte count with 255 as its top byte whose
      // largest value is 16777215.
      for (double v : {BatteryCurrent(h, l), AccumulatedCurrent(h, l), hi * 256.0 + lo,
                       lo + 256.0 * hi + 65536.0 * 255}) {
        std::snprintf(expected, sizeof expected, "%.2f", v);
        ASSERT_EQ(TwoDecimals(v, '.'), expected) << v;
      }
    }
    const auto b = static_cast<std::uint8_t>(hi);
    // These are the one-byte channels with the scalings that reports apply to them.
    for (double v : {3 * AdcVolts(b), 2 * AdcVolts(b), 0.4 * SenseCurrent(b), 2 * SenseCurrent(b),
                     ThermistorTemp(b), BatteryTemp(b), 0.03904 * b}) {
      std::snprintf(expected, sizeof expected, "%.2f", v);
      ASSERT_EQ(TwoDecimals(v, '.'), expected) << v;
    }
  }
}

TEST(Conversions, DecimalSeparatorOfTheLocale) {
  EXPECT_EQ(DecimalSeparatorForLocale("de_DE.UTF-8"), ',');
  EXPECT_EQ(DecimalSeparatorForLocale("fr_FR"), ',');
  EXPECT_EQ(DecimalSeparatorForLocale("en_US.UTF-8"), '.');
  EXPECT_EQ(DecimalSeparatorForLocale("C"), '.');
  EXPECT_EQ(DecimalSeparatorForLocale("C.UTF-8"), '.');
  EXPECT_EQ(DecimalSeparatorForLocale("POSIX"), '.');
  // An empty locale name falls back to '.'.
  EXPECT_EQ(DecimalSeparatorForLocale(""), '.');

  // LC_ALL wins over LC_NUMERIC, which wins over LANG; empty ones are skipped.
  const struct {
    const char* lcAll;
    const char* lcNumeric;
    const char* lang;
    char expected;
  } cases[] = {
      {"de_DE.UTF-8", "en_US.UTF-8", "en_US.UTF-8", ','},
      {"C", "de_DE.UTF-8", "de_DE.UTF-8", '.'},
      {"", "de_DE.UTF-8", "en_US.UTF-8", ','},
      {nullptr, nullptr, "de_DE.UTF-8", ','},
      {nullptr, nullptr, nullptr, '.'},
  };
  for (const auto& c : cases) {
    // A null entry unsets its variable, so each case starts from exactly the three values it
    // lists.
    for (auto [name, value] : {std::pair{"LC_ALL", c.lcAll}, std::pair{"LC_NUMERIC", c.lcNumeric},
                               std::pair{"LANG", c.lang}}) {
      if (value)
        setenv(name, value, 1);
      else
        unsetenv(name);
    }
    EXPECT_EQ(LocaleDecimalSeparator(), c.expected);
  }
  // All three variables are cleared so that later tests see no locale settings.
  unsetenv("LC_ALL");
  unsetenv("LC_NUMERIC");
  unsetenv("LANG");
}

}  // namespace
}  // namespace ze4
