#include "conversions.h"

#include <langinfo.h>
#include <locale.h>

#include <array>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace ze4 {

double ThermistorTemp(std::uint8_t b) {
  if (b == 0) return 0;
  return -1 * std::log(b / 85.01) / 0.0352;
}

std::string HexByte(std::uint8_t b) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  return std::string{kDigits[b >> 4], kDigits[b & 0x0F]};
}

std::string BinaryByte(std::uint8_t b) {
  std::string out(8, '0');
  for (int bit = 0; bit < 8; ++bit) {
    if (b & (0x80 >> bit)) out[static_cast<std::size_t>(bit)] = '1';
  }
  return out;
}

std::string PadRight(std::string_view text, int n) {
  std::string out(text);
  const long long len = static_cast<long long>(text.size());
  if (len <= n) out.append(static_cast<std::size_t>(n - len + 1), ' ');
  return out;
}

namespace {
// "00" "01" ... "99": two digits at a time.
constexpr auto kDigitPairs = [] {
  std::array<char, 200> pairs{};
  for (std::size_t i = 0; i < 100; ++i) {
    pairs[2 * i] = static_cast<char>('0' + i / 10);
    pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
  }
  return pairs;
}();
}  // namespace

int FormatTwoDecimals(double value, char decimalSep, char* out) {
  if (!std::isfinite(value)) {
    const char* text = std::isnan(value) ? "nan" : (value > 0 ? "inf" : "-inf");
    const int len = static_cast<int>(std::strlen(text));
    std::memcpy(out, text, static_cast<std::size_t>(len));
    return len;
  }
  // Fast path: value * 100 rounded to the nearest whole number. It is taken
  // only when the product lies clearly away from a rounding tie (its error is
  // below 3e-7 in this range), so the result is the one printf("%.2f") gives.
  const double magnitude = std::fabs(value * 100.0);
  if (magnitude < 2147483648.0) {
    const auto whole = static_cast<std::uint32_t>(magnitude);
    const double frac = magnitude - whole;
    if (std::fabs(frac - 0.5) > 1e-6) {
      const std::uint32_t n = whole + (frac > 0.5 ? 1 : 0);
      const std::uint32_t integer = n / 100;
      const std::uint32_t cents = n % 100;
      char* p = out;
      if (std::signbit(value)) *p++ = '-';
      const auto pair = [](char* at, std::uint32_t twoDigits) {
        std::memcpy(at, &kDigitPairs[2 * twoDigits], 2);
      };
      // 0..9999 without leading zeros.
      const auto upTo4 = [&pair](char* at, std::uint32_t v) {
        if (v < 10) {
          *at++ = static_cast<char>('0' + v);
        } else if (v < 100) {
          pair(at, v);
          at += 2;
        } else if (v < 1000) {
          *at++ = static_cast<char>('0' + v / 100);
          pair(at, v % 100);
          at += 2;
        } else {
          pair(at, v / 100);
          pair(at + 2, v % 100);
          at += 4;
        }
        return at;
      };
      if (integer < 10000) {
        p = upTo4(p, integer);
      } else {  // up to 21474836: the digits above the last four, then those four
        p = upTo4(p, integer / 10000);
        pair(p, integer % 10000 / 100);
        pair(p + 2, integer % 100);
        p += 4;
      }
      *p++ = decimalSep;
      pair(p, cents);
      p += 2;
      const int pos = static_cast<int>(p - out);
      return pos;
    }
  }
  // Ties and large values: the library's exact conversion.
  char buf[400];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 2);
  int len = static_cast<int>(res.ptr - buf);
  if (len > 31) len = 31;  // only for values beyond 1e28, which no channel reaches
  for (int i = 0; i < len; ++i) out[i] = buf[i] == '.' ? decimalSep : buf[i];
  return len;
}

std::string TwoDecimals(double value, char decimalSep) {
  char buf[32];
  return std::string(buf, static_cast<std::size_t>(FormatTwoDecimals(value, decimalSep, buf)));
}

namespace {

// Languages whose usual decimal separator is a comma, for locales that are
// not installed on this machine.
constexpr const char* kCommaLanguages[] = {
    "af", "az", "be", "bg", "bs", "ca", "cs", "da", "de", "el", "es", "et", "eu", "fi", "fo", "fr",
    "gl", "hr", "hu", "hy", "id", "is", "it", "ka", "kk", "ky", "lb", "lt", "lv", "mk", "mn", "nb",
    "nl", "nn", "no", "pl", "pt", "ro", "ru", "sk", "sl", "sq", "sr", "sv", "tr", "uk", "uz", "vi",
};

char SeparatorByLanguage(std::string_view name) {
  const std::size_t cut = name.find_first_of("_.@");
  const std::string_view language = name.substr(0, cut);
  for (const char* lang : kCommaLanguages) {
    if (language == lang) return ',';
  }
  return '.';
}

}  // namespace

char DecimalSeparatorForLocale(std::string_view localeName) {
  if (localeName.empty() || localeName == "C" || localeName == "POSIX" ||
      localeName.starts_with("C.")) {
    return '.';
  }
  const std::string name(localeName);
  if (locale_t loc = newlocale(LC_NUMERIC_MASK, name.c_str(), static_cast<locale_t>(0))) {
    const char* radix = nl_langinfo_l(RADIXCHAR, loc);
    const char sep = (radix != nullptr && radix[0] == ',') ? ',' : '.';
    freelocale(loc);
    return sep;
  }
  return SeparatorByLanguage(localeName);
}

char LocaleDecimalSeparator() {
  for (const char* var : {"LC_ALL", "LC_NUMERIC", "LANG"}) {
    const char* value = std::getenv(var);
    if (value != nullptr && value[0] != '\0') return DecimalSeparatorForLocale(value);
  }
  return '.';
}

}  // namespace ze4
