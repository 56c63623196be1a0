#include "beacon.h"

#include <array>
#include <string_view>

#include "conversions.h"

namespace ze4 {

namespace {

// ThermistorTemp takes a logarithm; the 256 possible results are computed
// once, by the same function, so the values are identical.
const std::array<double, 256>& ThermistorTable() {
  static const std::array<double, 256> table = [] {
    std::array<double, 256> t{};
    for (int b = 0; b < 256; ++b)
      t[static_cast<std::size_t>(b)] = ThermistorTemp(static_cast<std::uint8_t>(b));
    return t;
  }();
  return table;
}

// Appends b in decimal: at least two digits when twoDigits, else no leading zeros.
char* PutDecimal(char* out, unsigned b, bool twoDigits) {
  if (b >= 100) *out++ = static_cast<char>('0' + b / 100);
  if (b >= 10 || twoDigits) *out++ = static_cast<char>('0' + b / 10 % 10);
  *out++ = static_cast<char>('0' + b % 10);
  return out;
}

// Joins the bytes at positions first.. with the separators between them, as
// in "09/27/12 17:05:03".
std::string_view JoinDecimals(char* buf, const FrameBuffer& frame, int first,
                              std::string_view separators, bool twoDigits) {
  char* out = buf;
  for (std::size_t i = 0; i <= separators.size(); ++i) {
    out = PutDecimal(out, frame.At(first + static_cast<int>(i)), twoDigits);
    if (i < separators.size()) *out++ = separators[i];
  }
  return std::string_view(buf, static_cast<std::size_t>(out - buf));
}

}  // namespace

void DecodeBeacon(const FrameBuffer& frame, SnapshotRecord& rec) {
  const auto p = [&frame](int pos) { return frame.At(pos); };
  const auto& thermistor = ThermistorTable();
  const auto temp = [&](int pos) { return thermistor[p(pos)]; };
  auto& v = rec.Values;

  rec.SeqNo = p(20) * 256.0 + p(19);

  char text[32];
  rec.RtcTime.Set(JoinDecimals(text, frame, 21, "// ::", true));
  text[0] = '0';
  text[1] = '9';
  text[2] = '/';
  const std::string_view date = JoinDecimals(text + 3, frame, 124, "/ ::", false);
  rec.ErrLogDate.Set(std::string_view(text, date.size() + 3));
  rec.ErrLogCode = SignedByte(p(129));
  rec.ErrLogAddress.Set(HexByte(p(133)) + HexByte(p(132)) + HexByte(p(131)) + HexByte(p(130)));
  for (int i = 0; i < kPayloadBytes; ++i)
    rec.Payload[static_cast<std::size_t>(i)] = p(kPayloadFirst + i);

  // Five side panels, eight channels each.
  for (int n = 0; n < 5; ++n) {
    const int pos = 27 + 8 * n;
    const int ch = 8 * n;
    v[ch + 0] = 3 * AdcVolts(p(pos + 0));
    v[ch + 1] = 0.4 * SenseCurrent(p(pos + 1));
    v[ch + 2] = 0.4 * SenseCurrent(p(pos + 2));
    v[ch + 3] = p(pos + 3);
    v[ch + 4] = p(pos + 4);
    v[ch + 5] = temp(pos + 5);
    v[ch + 6] = temp(pos + 6);
    v[ch + 7] = 2 * AdcVolts(p(pos + 7));
  }

  // CDH data acquisition and power.
  v[40] = 2 * SenseCurrent(p(67));
  v[41] = 2 * SenseCurrent(p(68));
  v[42] = 2 * AdcVolts(p(69));
  v[43] = temp(70);
  v[44] = 2 * AdcVolts(p(71));
  v[45] = 2 * AdcVolts(p(72));
  v[46] = 3 * AdcVolts(p(73));
  for (int ch = 47; ch <= 51; ++ch) v[ch] = 0.4 * SenseCurrent(p(ch + 27));
  v[52] = 2 * SenseCurrent(p(79));
  v[53] = temp(80);
  v[54] = temp(81);
  v[55] = temp(82);
  v[56] = 2 * AdcVolts(p(83));
  v[57] = 2 * AdcVolts(p(84));

  // Batteries A (positions 85..92) and B (93..100).
  for (int b = 0; b < 2; ++b) {
    const int pos = 85 + 8 * b;
    const int ch = 58 + 6 * b;
    v[ch + 0] = p(pos + 0);
    v[ch + 1] = p(pos + 1);
    v[ch + 2] = 0.03904 * p(pos + 2);
    v[ch + 3] = BatteryTemp(p(pos + 3));
    v[ch + 4] = BatteryCurrent(p(pos + 5), p(pos + 4));
    v[ch + 5] = AccumulatedCurrent(p(pos + 7), p(pos + 6));
  }

  // CDH status and communication.
  v[70] = p(101);
  v[71] = p(102);
  v[72] = p(103) + 256.0 * p(104);
  v[73] = p(105);
  for (int ch = 74; ch <= 77; ++ch) v[ch] = p(ch + 32);

  // Payload: channel 78 has no position in the beacon.
  v[78] = 0;
  v[79] = 0.4 * SenseCurrent(p(110));
  v[80] = temp(111);
  v[81] = 2 * AdcVolts(p(112));
  v[82] = 2 * AdcVolts(p(113));

  // Timers.
  v[83] = p(114) + 256.0 * p(115) + 65536.0 * p(116);
  v[84] = p(117);
  v[85] = p(118);
  v[86] = p(119);

  // I2C statistics, six 16-bit counters from position 134.
  for (int i = 0; i < 6; ++i) v[87 + i] = p(134 + 2 * i) + 256.0 * p(135 + 2 * i);
}

}  // namespace ze4
