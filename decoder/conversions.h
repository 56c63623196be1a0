// Sensor conversions: raw beacon bytes to engineering values and the text
// forms the report and the window print. All pure functions.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace ze4 {

// The result of f for every byte value, worked out once by the compiler. The
// arithmetic is the one the function does at run time (IEEE double, in the
// order written), so a table entry is bit for bit the function's result.
template <class F>
constexpr std::array<double, 256> ByteTable(F f) {
  std::array<double, 256> table{};
  for (int b = 0; b < 256; ++b) table[static_cast<std::size_t>(b)] = f(b);
  return table;
}

// 0.007843 * b
inline constexpr std::array<double, 256> kAdcVoltsTable =
    ByteTable([](int b) { return 0.007843 * b; });
// ((b / 255) * 3) * (1 / 256) * 100 * 1000
inline constexpr std::array<double, 256> kSenseCurrentTable =
    ByteTable([](int b) { return ((b / 255.0) * 3) * (1.0 / 256) * 100 * 1000; });

inline double AdcVolts(std::uint8_t b) { return kAdcVoltsTable[b]; }
inline double SenseCurrent(std::uint8_t b) { return kSenseCurrentTable[b]; }
double ThermistorTemp(std::uint8_t b);  // 0 for b == 0, else -ln(b/85.01)/0.0352
// b - 256 above 128, else b
inline double BatteryTemp(std::uint8_t b) { return b > 128 ? b - 256.0 : b; }
// hi:lo as a 16-bit two's-complement number.
inline int Signed16(std::uint8_t hi, std::uint8_t lo) {
  const int r = hi * 256 + lo;
  return hi >= 128 ? r - 65536 : r;
}
// 0.891 * int16(hi:(lo & 0xF8))
inline double BatteryCurrent(std::uint8_t hi, std::uint8_t lo) {
  return 0.891 * Signed16(hi, static_cast<std::uint8_t>(lo & 0xF8));
}
// 0.25 * int16(hi:lo)
inline double AccumulatedCurrent(std::uint8_t hi, std::uint8_t lo) {
  return 0.25 * Signed16(hi, lo);
}
// b - 256 above 127, else b
inline std::int16_t SignedByte(std::uint8_t b) {
  return static_cast<std::int16_t>(b > 127 ? b - 256 : b);
}

std::string HexByte(std::uint8_t b);     // two upper-case hex digits, "0A"
std::string BinaryByte(std::uint8_t b);  // eight '0'/'1', most significant bit first
// text followed by spaces up to width n+1; a text longer than n comes back unchanged.
std::string PadRight(std::string_view text, int n);

// Writes value in fixed notation with exactly two decimals, decimalSep as the
// separator, a '-' for negative values (as printf's "%.2f" rounds them) and no
// thousands separator: 1234.5 -> "1234.50" / "1234,50". Non-finite values are
// written "nan", "inf" or "-inf". Returns the number of characters written to
// out, which must have room for 32.
int FormatTwoDecimals(double value, char decimalSep, char* out);
std::string TwoDecimals(double value, char decimalSep);

// The decimal separator of the user's locale: the first of LC_ALL,
// LC_NUMERIC and LANG that is set and not empty names the locale. The
// system's locale data is asked first; a locale it does not have installed
// is looked up by its language in a built-in list. "C", "POSIX" or nothing
// set gives '.'.
char LocaleDecimalSeparator();
// The same for a given locale name such as "de_DE.UTF-8".
char DecimalSeparatorForLocale(std::string_view localeName);

}  // namespace ze4
