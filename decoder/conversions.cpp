#include "conversions.h"

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <langinfo.h>
#include <locale.h>

namespace ze4 {

double AdcVolts(std::uint8_t b) { return 0.007843 * b; }

double SenseCurrent(std::uint8_t b) {
  return ((b / 255.0) * 3) * (1.0 / 256) * 100 * 1000;
}

double ThermistorTemp(std::uint8_t b) {
  if (b == 0) return 0;
  return -1 * std::log(b / 85.01) / 0.0352;
}

double BatteryTemp(std::uint8_t b) { return b > 128 ? b - 256.0 : b; }

namespace {
// hi:lo as a 16-bit two's-complement number.
int Signed16(std::uint8_t hi, std::uint8_t lo) {
  int r = hi * 256 + lo;
  return hi >= 128 ? r - 65536 : r;
}
}  // namespace

double BatteryCurrent(std::uint8_t hi, std::uint8_t lo) {
  return 0.891 * Signed16(hi, static_cast<std::uint8_t>(lo & 0xF8));
}

double AccumulatedCurrent(std::uint8_t hi, std::uint8_t lo) { return 0.25 * Signed16(hi, lo); }

std::int16_t SignedByte(std::uint8_t b) {
  return static_cast<std::int16_t>(b > 127 ? b - 256 : b);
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

int FormatTwoDecimals(double value, char decimalSep, char* out) {
  if (!std::isfinite(value)) {
    const char* text = std::isnan(value) ? "nan" : (value > 0 ? "inf" : "-inf");
    const int len = static_cast<int>(std::strlen(text));
    std::memcpy(out, text, static_cast<std::size_t>(len));
    return len;
  }
  // Fast path: value * 100 rounded to the nearest whole number, taken only
  // when the product is far from a rounding tie, so that its rounding error
  // cannot change the result; it then matches printf("%.2f") exactly.
  const double scaled = value * 100.0;
  const double magnitude = std::fabs(scaled);
  if (magnitude < 2147483648.0) {
    const double whole = std::floor(magnitude);
    const double frac = magnitude - whole;
    if (std::fabs(frac - 0.5) > 1e-6) {
      unsigned long long n = static_cast<unsigned long long>(whole) + (frac > 0.5 ? 1 : 0);
      char digits[24];
      int len = 0;
      do {
        digits[len++] = static_cast<char>('0' + n % 10);
        n /= 10;
      } while (n != 0);
      while (len < 3) digits[len++] = '0';
      int pos = 0;
      if (std::signbit(value)) out[pos++] = '-';
      for (int i = len - 1; i >= 2; --i) out[pos++] = digits[i];
      out[pos++] = decimalSep;
      out[pos++] = digits[1];
      out[pos++] = digits[0];
      return pos;
    }
  }
  // Ties and huge values: the library's exact conversion.
  char buf[400];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 2);
  int len = static_cast<int>(res.ptr - buf);
  if (len > 31) len = 31;  // only for values beyond 1e29, which no channel reaches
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
    "af", "az", "be", "bg", "bs", "ca", "cs", "da", "de", "el", "es", "et", "eu", "fi",
    "fo", "fr", "gl", "hr", "hu", "hy", "id", "is", "it", "ka", "kk", "ky", "lb", "lt",
    "lv", "mk", "mn", "nb", "nl", "nn", "no", "pl", "pt", "ro", "ru", "sk", "sl", "sq",
    "sr", "sv", "tr", "uk", "uz", "vi",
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
