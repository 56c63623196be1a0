#include "beacon.h"

#include <array>
#include <cstring>
#include <utility>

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

// How a channel's value is worked out from the byte(s) at its position.
enum class Formula : std::uint8_t {
  Zero,                // no position: always 0
  Byte,                // raw
  Word,                // 16-bit, little-endian
  Word24,              // 24-bit, little-endian
  AdcVolts2,           // 2 x AdcVolts
  AdcVolts3,           // 3 x AdcVolts
  SenseCurrent04,      // 0.4 x SenseCurrent
  SenseCurrent2,       // 2 x SenseCurrent
  Thermistor,          // ThermistorTemp
  CellVolts,           // 0.03904 x raw
  BatteryTemp,         // BatteryTemp
  BatteryCurrent,      // BatteryCurrent(hi, lo), lo first
  AccumulatedCurrent,  // AccumulatedCurrent(hi, lo), lo first
};

constexpr int Width(Formula f) {
  switch (f) {
    case Formula::Zero: return 0;
    case Formula::Word:
    case Formula::BatteryCurrent:
    case Formula::AccumulatedCurrent: return 2;
    case Formula::Word24: return 3;
    default: return 1;
  }
}

struct ChannelField {
  Formula formula = Formula::Zero;
  int position = kPayloadFirst;  // frame position of its first (lowest) byte
};

// The field map of channels 0..92.
constexpr std::array<ChannelField, kValueCount> FieldMap() {
  using enum Formula;
  std::array<ChannelField, kValueCount> map{};
  // Five side panels (-Y, -X, +Y, +X, -Z), eight channels each, from position 27.
  constexpr Formula kPanel[8] = {AdcVolts3, SenseCurrent04, SenseCurrent04, Byte,
                                 Byte,      Thermistor,     Thermistor,     AdcVolts2};
  for (int n = 0; n < 5; ++n)
    for (int o = 0; o < 8; ++o) map[8 * n + o] = {kPanel[o], 27 + 8 * n + o};
  // CDH data acquisition and power: channels 40..57 at positions 67..84.
  constexpr Formula kCdh[18] = {
      SenseCurrent2, SenseCurrent2,  AdcVolts2,      Thermistor,     AdcVolts2,      AdcVolts2,
      AdcVolts3,     SenseCurrent04, SenseCurrent04, SenseCurrent04, SenseCurrent04, SenseCurrent04,
      SenseCurrent2, Thermistor,     Thermistor,     Thermistor,     AdcVolts2,      AdcVolts2};
  for (int i = 0; i < 18; ++i) map[40 + i] = {kCdh[i], 67 + i};
  // Batteries A (positions 85..92) and B (93..100): channels 58..63 and 64..69.
  for (int b = 0; b < 2; ++b) {
    const int pos = 85 + 8 * b;
    const int ch = 58 + 6 * b;
    map[ch + 0] = {Byte, pos};
    map[ch + 1] = {Byte, pos + 1};
    map[ch + 2] = {CellVolts, pos + 2};
    map[ch + 3] = {BatteryTemp, pos + 3};
    map[ch + 4] = {BatteryCurrent, pos + 4};
    map[ch + 5] = {AccumulatedCurrent, pos + 6};
  }
  // CDH status and communication.
  map[70] = {Byte, 101};
  map[71] = {Byte, 102};
  map[72] = {Word, 103};
  map[73] = {Byte, 105};
  for (int ch = 74; ch <= 77; ++ch) map[ch] = {Byte, ch + 32};
  // Payload: channel 78 has no position in the beacon.
  map[78] = {Zero, kPayloadFirst};
  map[79] = {SenseCurrent04, 110};
  map[80] = {Thermistor, 111};
  map[81] = {AdcVolts2, 112};
  map[82] = {AdcVolts2, 113};
  // Timers.
  map[83] = {Word24, 114};
  for (int ch = 84; ch <= 86; ++ch) map[ch] = {Byte, ch + 33};
  // I2C statistics, six 16-bit counters from position 134.
  for (int i = 0; i < 6; ++i) map[87 + i] = {Word, 134 + 2 * i};
  return map;
}
constexpr auto kFieldMap = FieldMap();

constexpr bool InsidePayload(int position, int width) {
  return position >= kPayloadFirst && position + width - 1 <= kPayloadLast;
}
constexpr bool EveryFieldInsidePayload() {
  for (const ChannelField& field : kFieldMap)
    if (!InsidePayload(field.position, Width(field.formula))) return false;
  return true;
}
static_assert(EveryFieldInsidePayload());

// The value of formula F over the bytes b[0], b[1], ... of its field. The
// one place each formula is written.
template <Formula F>
double Evaluate(const std::uint8_t* b) {
  if constexpr (F == Formula::Zero) return 0;
  if constexpr (F == Formula::Byte) return b[0];
  if constexpr (F == Formula::Word) return b[0] + 256.0 * b[1];
  if constexpr (F == Formula::Word24) return b[0] + 256.0 * b[1] + 65536.0 * b[2];
  if constexpr (F == Formula::AdcVolts2) return kAdcVolts2[b[0]];
  if constexpr (F == Formula::AdcVolts3) return kAdcVolts3[b[0]];
  if constexpr (F == Formula::SenseCurrent04) return kSenseCurrent04[b[0]];
  if constexpr (F == Formula::SenseCurrent2) return kSenseCurrent2[b[0]];
  if constexpr (F == Formula::Thermistor) return ThermistorTable()[b[0]];
  if constexpr (F == Formula::CellVolts) return kCellVolts[b[0]];
  if constexpr (F == Formula::BatteryTemp) return BatteryTemp(b[0]);
  if constexpr (F == Formula::BatteryCurrent) return BatteryCurrent(b[1], b[0]);
  if constexpr (F == Formula::AccumulatedCurrent) return AccumulatedCurrent(b[1], b[0]);
}

// Channel Ch of the payload (whose first byte is position 18).
template <std::size_t Ch>
double ChannelValue(const std::uint8_t* payload) {
  constexpr ChannelField field = kFieldMap[Ch];
  return Evaluate<field.formula>(payload + (field.position - kPayloadFirst));
}

// One decoder per channel, for reading a single channel.
template <std::size_t... Ch>
constexpr auto ChannelDecoders(std::index_sequence<Ch...>) {
  return std::array<double (*)(const std::uint8_t*), sizeof...(Ch)>{&ChannelValue<Ch>...};
}
constexpr auto kChannelDecoders = ChannelDecoders(std::make_index_sequence<kValueCount>{});

// Every channel, each decoder written out in place.
template <std::size_t... Ch>
void DecodeValues(const std::uint8_t* payload, double* values, std::index_sequence<Ch...>) {
  ((values[Ch] = ChannelValue<Ch>(payload)), ...);
}

constexpr int kSeqNoPosition = 19;  // 16-bit, little-endian
double SeqNoOf(const std::uint8_t* payload) {
  return Evaluate<Formula::Word>(payload + (kSeqNoPosition - kPayloadFirst));
}

// Every field but the values and the payload, from the payload p (frame
// position 18 first).
void DecodeFields(const std::uint8_t* p, SnapshotRecord& rec) {
  const auto at = [p](int position) { return p + (position - kPayloadFirst); };
  rec.SeqNo = SeqNoOf(p);
  JoinDecimals(rec.RtcTime, "", at(21), "// ::", kDecimalWide);
  JoinDecimals(rec.ErrLogDate, "09/", at(124), "/ ::", kDecimal);
  rec.ErrLogCode = SignedByte(*at(129));
  // The 32-bit address at 130..133, most significant byte first.
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (std::size_t i = 0; i < 4; ++i) {
    const std::uint8_t b = *at(133 - static_cast<int>(i));
    rec.ErrLogAddress.chars[2 * i] = kHex[b >> 4];
    rec.ErrLogAddress.chars[2 * i + 1] = kHex[b & 0x0F];
  }
  rec.ErrLogAddress.chars[8] = '\0';
}

}  // namespace

void DecodeBeacon(const FrameBuffer& frame, SnapshotRecord& rec) {
  // Every position read here (18..145) lies inside the buffer.
  const std::uint8_t* const f = frame.bytes.data();

  DecodeFields(f + kPayloadFirst, rec);
  std::memcpy(rec.Payload.data(), f + kPayloadFirst, kPayloadBytes);

  DecodeValues(f + kPayloadFirst, rec.Values.data(), std::make_index_sequence<kValueCount>{});
}

void DecodeBeaconFields(const BeaconPayload& payload, SnapshotRecord& rec) {
  DecodeFields(payload.data(), rec);
}

SnapshotRecord DecodeBeacon(const BeaconPayload& payload) {
  FrameBuffer frame;
  std::memcpy(frame.bytes.data() + kPayloadFirst, payload.data(), kPayloadBytes);
  SnapshotRecord rec;
  DecodeBeacon(frame, rec);
  return rec;
}

double DecodeChannel(const BeaconPayload& payload, int channel) {
  if (channel < 0 || channel >= kValueCount) return 0;
  return kChannelDecoders[static_cast<std::size_t>(channel)](payload.data());
}

ChannelSource SourceOfChannel(int channel) {
  if (channel < 0 || channel >= kValueCount) return {};
  const ChannelField& field = kFieldMap[static_cast<std::size_t>(channel)];
  static_assert(static_cast<int>(Formula::AccumulatedCurrent) < kFormulaCount);
  return {field.position - kPayloadFirst, static_cast<int>(field.formula),
          Width(field.formula) <= 1, Width(field.formula)};
}

double DecodeSeqNo(const BeaconPayload& payload) { return SeqNoOf(payload.data()); }

}  // namespace ze4
