#include "beacon.h"

#include <array>
#include <cstring>

#include "conversions.h"

namespace ze4 {

namespace {

// Each value as DecodeBeacon's formula gives it, for every byte: the factor
// times the conversion, worked out once in the same order as the formula, so
// the entries are bit for bit the formula's results.
template <class F>
constexpr std::array<double, 256> Scaled(double factor, F f) {
  return ByteTable([=](int b) { return factor * f(static_cast<std::uint8_t>(b)); });
}
constexpr auto kAdcVolts2 = Scaled(2, [](std::uint8_t b) { return kAdcVoltsTable[b]; });
constexpr auto kAdcVolts3 = Scaled(3, [](std::uint8_t b) { return kAdcVoltsTable[b]; });
constexpr auto kSenseCurrent04 = Scaled(0.4, [](std::uint8_t b) { return kSenseCurrentTable[b]; });
constexpr auto kSenseCurrent2 = Scaled(2, [](std::uint8_t b) { return kSenseCurrentTable[b]; });
constexpr auto kCellVolts = ByteTable([](int b) { return 0.03904 * b; });

// ThermistorTemp takes a logarithm, which the compiler does not work out; the
// 256 results are computed once at start-up by the same function.
const std::array<double, 256>& ThermistorTable() {
  static const std::array<double, 256> table =
      ByteTable([](int b) { return ThermistorTemp(static_cast<std::uint8_t>(b)); });
  return table;
}

// Decimal text of every byte value, padded with NULs to four characters so
// that it is copied as one piece; `wide` has at least two digits ("05").
struct DecimalText {
  std::array<char, 4> chars{};
  int size = 0;
};
constexpr std::array<DecimalText, 256> DecimalTexts(bool wide) {
  std::array<DecimalText, 256> texts{};
  for (int b = 0; b < 256; ++b) {
    DecimalText& t = texts[static_cast<std::size_t>(b)];
    if (b >= 100) t.chars[static_cast<std::size_t>(t.size++)] = static_cast<char>('0' + b / 100);
    if (b >= 10 || wide)
      t.chars[static_cast<std::size_t>(t.size++)] = static_cast<char>('0' + b / 10 % 10);
    t.chars[static_cast<std::size_t>(t.size++)] = static_cast<char>('0' + b % 10);
  }
  return texts;
}
constexpr auto kDecimal = DecimalTexts(false);
constexpr auto kDecimalWide = DecimalTexts(true);

// Writes the bytes at positions first.. in decimal with the separators
// between them ("09/27/12 17:05:03") after prefix, into a zero-filled field
// of N characters (the texts are short enough to leave its NUL).
template <std::size_t N>
void JoinDecimals(FixedText<N>& field, std::string_view prefix, const std::uint8_t* bytes,
                  std::string_view separators, const std::array<DecimalText, 256>& texts) {
  std::array<char, 32> text{};  // room for the last four-character copy
  static_assert(N <= text.size());
  std::memcpy(text.data(), prefix.data(), prefix.size());
  std::size_t at = prefix.size();
  for (std::size_t i = 0; i <= separators.size(); ++i) {
    const DecimalText& t = texts[bytes[i]];
    std::memcpy(text.data() + at, t.chars.data(), t.chars.size());
    at += static_cast<std::size_t>(t.size);
    if (i < separators.size()) text[at++] = separators[i];
  }
  std::memcpy(field.chars.data(), text.data(), N);
}

}  // namespace

void DecodeBeacon(const FrameBuffer& frame, SnapshotRecord& rec) {
  // Every position read here (18..145) lies inside the buffer.
  const std::uint8_t* const f = frame.bytes.data();
  const auto& thermistor = ThermistorTable();
  auto& v = rec.Values;

  rec.SeqNo = f[20] * 256.0 + f[19];
  JoinDecimals(rec.RtcTime, "", f + 21, "// ::", kDecimalWide);
  JoinDecimals(rec.ErrLogDate, "09/", f + 124, "/ ::", kDecimal);
  rec.ErrLogCode = SignedByte(f[129]);
  // The 32-bit address at 130..133, most significant byte first.
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (std::size_t i = 0; i < 4; ++i) {
    const std::uint8_t b = f[133 - i];
    rec.ErrLogAddress.chars[2 * i] = kHex[b >> 4];
    rec.ErrLogAddress.chars[2 * i + 1] = kHex[b & 0x0F];
  }
  rec.ErrLogAddress.chars[8] = '\0';
  std::memcpy(rec.Payload.data(), f + kPayloadFirst, kPayloadBytes);

  // Five side panels, eight channels each.
  for (int n = 0; n < 5; ++n) {
    const std::uint8_t* const panel = f + 27 + 8 * n;
    double* const ch = v.data() + 8 * n;
    ch[0] = kAdcVolts3[panel[0]];
    ch[1] = kSenseCurrent04[panel[1]];
    ch[2] = kSenseCurrent04[panel[2]];
    ch[3] = panel[3];
    ch[4] = panel[4];
    ch[5] = thermistor[panel[5]];
    ch[6] = thermistor[panel[6]];
    ch[7] = kAdcVolts2[panel[7]];
  }

  // CDH data acquisition and power.
  v[40] = kSenseCurrent2[f[67]];
  v[41] = kSenseCurrent2[f[68]];
  v[42] = kAdcVolts2[f[69]];
  v[43] = thermistor[f[70]];
  v[44] = kAdcVolts2[f[71]];
  v[45] = kAdcVolts2[f[72]];
  v[46] = kAdcVolts3[f[73]];
  for (int ch = 47; ch <= 51; ++ch) v[ch] = kSenseCurrent04[f[ch + 27]];
  v[52] = kSenseCurrent2[f[79]];
  v[53] = thermistor[f[80]];
  v[54] = thermistor[f[81]];
  v[55] = thermistor[f[82]];
  v[56] = kAdcVolts2[f[83]];
  v[57] = kAdcVolts2[f[84]];

  // Batteries A (positions 85..92) and B (93..100).
  for (int b = 0; b < 2; ++b) {
    const std::uint8_t* const battery = f + 85 + 8 * b;
    double* const ch = v.data() + 58 + 6 * b;
    ch[0] = battery[0];
    ch[1] = battery[1];
    ch[2] = kCellVolts[battery[2]];
    ch[3] = BatteryTemp(battery[3]);
    ch[4] = BatteryCurrent(battery[5], battery[4]);
    ch[5] = AccumulatedCurrent(battery[7], battery[6]);
  }

  // CDH status and communication.
  v[70] = f[101];
  v[71] = f[102];
  v[72] = f[103] + 256.0 * f[104];
  v[73] = f[105];
  for (int ch = 74; ch <= 77; ++ch) v[ch] = f[ch + 32];

  // Payload: channel 78 has no position in the beacon.
  v[78] = 0;
  v[79] = kSenseCurrent04[f[110]];
  v[80] = thermistor[f[111]];
  v[81] = kAdcVolts2[f[112]];
  v[82] = kAdcVolts2[f[113]];

  // Timers.
  v[83] = f[114] + 256.0 * f[115] + 65536.0 * f[116];
  v[84] = f[117];
  v[85] = f[118];
  v[86] = f[119];

  // I2C statistics, six 16-bit counters from position 134.
  for (int i = 0; i < 6; ++i) v[87 + i] = f[134 + 2 * i] + 256.0 * f[135 + 2 * i];
}

}  // namespace ze4
