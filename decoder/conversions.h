// Sensor conversions: raw beacon bytes to engineering values and the text
// forms the report and the window print. All pure functions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ze4 {

double AdcVolts(std::uint8_t b);                          // 0.007843 * b
double SenseCurrent(std::uint8_t b);                      // ((b/255)*3)*(1/256)*100*1000
double ThermistorTemp(std::uint8_t b);                    // 0 for b == 0, else -ln(b/85.01)/0.0352
double BatteryTemp(std::uint8_t b);                       // b-256 above 128, else b
double BatteryCurrent(std::uint8_t hi, std::uint8_t lo);  // 0.891 * int16(hi:(lo & 0xF8))
double AccumulatedCurrent(std::uint8_t hi, std::uint8_t lo);  // 0.25 * int16(hi:lo)
std::int16_t SignedByte(std::uint8_t b);                      // b-256 above 127, else b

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
