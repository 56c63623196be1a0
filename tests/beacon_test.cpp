/*
 * Tests the beacon decoder and the acceptance check by building frame buffers byte by byte,
 * decoding them into a SnapshotRecord and comparing every channel value and text field with
 * formulas restated here. BufferWith places chosen bytes at frame positions, and Adc, Sense and
 * Therm restate the conversions that the expected values are built from. The bit-for-bit test
 * fills the whole buffer with each byte value in turn. It checks every channel against a formula
 * list whose order must follow the channel numbering. The acceptance test walks through many
 * callsigns and checks that IsBeacon on raw bytes agrees with IsBeacon on the address texts.
 */
#include "beacon.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <vector>

#include "address.h"
#include "conversions.h"

namespace ze4 {
namespace {

// Writes each listed byte at its position, used directly as the index into bytes. Other positions
// keep FrameBuffer's default contents, which the expectations here treat as zero.
FrameBuffer BufferWith(const std::map<int, std::uint8_t>& bytes) {
  FrameBuffer f;
  for (auto [pos, b] : bytes) f.bytes[static_cast<std::size_t>(pos)] = b;
  return f;
}

// Adc(255) is about 2.0; channels scale it by 2 or 3.
double Adc(int b) { return 0.007843 * b; }
// Sense(255) = 3 / 256 * 100000 = 1171.875; channels scale it by 0.4 or 2.
double Sense(int b) { return ((b / 255.0) * 3) * (1.0 / 256) * 100 * 1000; }
// Therm(85) is just above 0 and falls as b rises; a zero byte would make the log infinite.
double Therm(int b) { return -1 * std::log(b / 85.01) / 0.0352; }

TEST(DecodeBeacon, TextFieldsFromTheExamples) {
  // clang-format off
  const FrameBuffer f = BufferWith({{19, 5}, {20, 1},                                   // SeqNo
                                    {21, 9}, {22, 27}, {23, 12}, {24, 17}, {25, 5}, {26, 3},  // RTC
                                    {124, 5}, {125, 12}, {126, 7}, {127, 8}, {128, 9},   // date
                                    {129, 0xFE},                                        // code
                                    {130, 0x0D}, {131, 0xF0}, {132, 0xAD}, {133, 0x0B}});
  // clang-format on
  SnapshotRecord rec;
  DecodeBeacon(f, rec);
  // SeqNo is little-endian across positions 19 and 20: 5 + 1 * 256 = 261.
  EXPECT_EQ(rec.SeqNo, 261);
  // Positions 21 to 26 print in order with two-digit padding.
  EXPECT_EQ(rec.RtcTime.View(), "09/27/12 17:05:03");
  // The date is a fixed 09/ prefix followed by positions 124 to 128, printed without padding.
  EXPECT_EQ(rec.ErrLogDate.View(), "09/5/12 7:8:9");
  // Position 129 is read as a signed byte, so 0xFE gives -2.
  EXPECT_EQ(rec.ErrLogCode, -2);
  // Positions 133 down to 130 print as two uppercase hex digits each, the last position first.
  EXPECT_EQ(rec.ErrLogAddress.View(), "0BADF00D");

  // Unset positions are zero here, which shows the limits: 0xFF 0xFF is 65535, 255 keeps three
  // digits despite the padding, and 0x7F stays positive.
  const FrameBuffer wide = BufferWith(
      {{19, 0xFF}, {20, 0xFF}, {21, 255}, {124, 255}, {125, 100}, {126, 10}, {129, 0x7F}});
  DecodeBeacon(wide, rec);
  EXPECT_EQ(rec.SeqNo, 65535);
  EXPECT_EQ(rec.RtcTime.View(), "255/00/00 00:00:00");
  EXPECT_EQ(rec.ErrLogDate.View(), "09/255/100 10:0:0");
  EXPECT_EQ(rec.ErrLogCode, 127);
  EXPECT_EQ(rec.ErrLogAddress.View(), "00000000");
}

// PayloadHex writes positions 18 through 145, 128 bytes, as two hex digits and a space each: 128 *
// 3 = 384 characters.
TEST(DecodeBeacon, PayloadHexCoversPositions18To145Only) {
  std::map<int, std::uint8_t> bytes;
  for (int pos = 1; pos <= 200; ++pos) bytes[pos] = static_cast<std::uint8_t>(pos);
  SnapshotRecord rec;
  DecodeBeacon(BufferWith(bytes), rec);
  const std::string hex = PayloadHex(rec);
  ASSERT_EQ(hex.size(), 384u);
  EXPECT_EQ(hex.substr(0, 9), "12 13 14 ");            // positions 18, 19, 20
  EXPECT_EQ(hex.substr(381), "91 ");                   // position 145, with the trailing space
  // Offset 102 * 3 is position 18 + 102 = 120, whose byte here is 120 = 0x78.
  EXPECT_EQ(hex.substr(102 * 3, 12), "78 79 7A 7B ");  // positions 120..123
}

// One hand-built beacon, every channel checked against its position and formula.
TEST(DecodeBeacon, EveryChannelFromItsPosition) {
  // Panel n fills eight positions from 27 + 8n, giving channels 8n to 8n + 7, so positions 27 to
  // 66 fill channels 0 to 39.
  std::map<int, std::uint8_t> bytes;
  for (int n = 0; n < 5; ++n) {
    const int pos = 27 + 8 * n;
    const std::uint8_t panel[8] = {
        static_cast<std::uint8_t>(100 + n), static_cast<std::uint8_t>(10 + n),
        static_cast<std::uint8_t>(20 + n),  static_cast<std::uint8_t>(30 + n),
        static_cast<std::uint8_t>(40 + n),  static_cast<std::uint8_t>(50 + n),
        static_cast<std::uint8_t>(60 + n),  static_cast<std::uint8_t>(150 + n)};
    for (int o = 0; o < 8; ++o) bytes[pos + o] = panel[o];
  }
  // Positions 67 to 84 fill channels 40 to 57.
  for (int pos = 67; pos <= 84; ++pos)
    bytes[pos] = static_cast<std::uint8_t>(pos + 100);  // 167..184
  // clang-format off
  const std::map<int, std::uint8_t> rest = {
      {85, 0x05}, {86, 0xA0}, {87, 107}, {88, 200}, {89, 0x0F}, {90, 0x01}, {91, 0x34}, {92, 0x12},
      {93, 0x81}, {94, 0x42}, {95, 99},  {96, 128}, {97, 0xF8}, {98, 0xFF}, {99, 0xFF}, {100, 0xFF},
      {101, 0x11}, {102, 0x22}, {103, 0x34}, {104, 0x12}, {105, 0x33}, {106, 0x44}, {107, 77},
      {108, 88}, {109, 99}, {110, 60}, {111, 70}, {112, 80}, {113, 90}, {114, 0x01}, {115, 0x02},
      {116, 0x03}, {117, 4}, {118, 5}, {119, 6}, {120, 0xAA}, {134, 1}, {135, 1}, {136, 2},
      {137, 0}, {138, 0}, {139, 3}, {140, 0xFF}, {141, 0xFF}, {142, 9}, {143, 0}, {144, 0}, {145, 0}};
  // clang-format on
  bytes.insert(rest.begin(), rest.end());
  SnapshotRecord rec;
  DecodeBeacon(BufferWith(bytes), rec);

  // Worked values for channels 58 onward: 61 is 200 - 256 = -56. 62 joins 0x01 at position 90 with
  // 0x0F & 0xF8 = 0x08 at 89 to give 264. 68 is 0xFFF8 - 65536 = -8. 69 is 0xFFFF read as -1,
  // times 0.25. 83 is positions 114 to 116 little-endian. 87 to 92 are little-endian words from
  // positions 134 to 145. Position 120 (0xAA) feeds no channel.
  std::map<int, double> expected;
  for (int n = 0; n < 5; ++n) {
    expected[8 * n + 0] = 3 * Adc(100 + n);
    expected[8 * n + 1] = 0.4 * Sense(10 + n);
    expected[8 * n + 2] = 0.4 * Sense(20 + n);
    expected[8 * n + 3] = 30 + n;
    expected[8 * n + 4] = 40 + n;
    expected[8 * n + 5] = Therm(50 + n);
    expected[8 * n + 6] = Therm(60 + n);
    expected[8 * n + 7] = 2 * Adc(150 + n);
  }
  // clang-format off
  const std::map<int, double> others = {
      {40, 2 * Sense(167)}, {41, 2 * Sense(168)}, {42, 2 * Adc(169)}, {43, Therm(170)},
      {44, 2 * Adc(171)}, {45, 2 * Adc(172)}, {46, 3 * Adc(173)}, {47, 0.4 * Sense(174)},
      {48, 0.4 * Sense(175)}, {49, 0.4 * Sense(176)}, {50, 0.4 * Sense(177)}, {51, 0.4 * Sense(178)},
      {52, 2 * Sense(179)}, {53, Therm(180)}, {54, Therm(181)}, {55, Therm(182)},
      {56, 2 * Adc(183)}, {57, 2 * Adc(184)},
      {58, 5}, {59, 160}, {60, 0.03904 * 107}, {61, -56}, {62, 0.891 * 264}, {63, 0.25 * 0x1234},
      {64, 129}, {65, 66}, {66, 0.03904 * 99}, {67, 128}, {68, 0.891 * -8}, {69, -0.25},
      {70, 0x11}, {71, 0x22}, {72, 0x1234}, {73, 0x33}, {74, 0x44}, {75, 77}, {76, 88}, {77, 99},
      {78, 0}, {79, 0.4 * Sense(60)}, {80, Therm(70)}, {81, 2 * Adc(80)}, {82, 2 * Adc(90)},
      {83, 0x030201}, {84, 4}, {85, 5}, {86, 6},
      {87, 257}, {88, 2}, {89, 768}, {90, 65535}, {91, 9}, {92, 0}};
  // clang-format on
  expected.insert(others.begin(), others.end());
  // Ensures the expected map names every channel exactly once, so no channel goes unchecked.
  ASSERT_EQ(expected.size(), static_cast<std::size_t>(kValueCount));
  for (auto [ch, value] : expected)
    EXPECT_DOUBLE_EQ(rec.Values[static_cast<std::size_t>(ch)], value) << "channel " << ch;
}

TEST(DecodeBeacon, Channel78IsAlwaysZeroAndEveryFieldIsRewritten) {
  std::map<int, std::uint8_t> bytes;
  for (int pos = 1; pos <= 512; ++pos) bytes[pos] = 0xFF;
  SnapshotRecord rec;
  // Stale contents, so that any field the decoder left alone would show up in the comparison
  // below.
  rec.Values.fill(123.0);
  rec.RtcTime.Set("stale");
  DecodeBeacon(BufferWith(bytes), rec);
  // Channel 78 is zero even with every byte at 0xFF.
  EXPECT_EQ(rec.Values[78], 0.0);
  EXPECT_EQ(rec.RtcTime.View(), "255/255/255 255:255:255");
  // An all-zero buffer (a beacon of 100 positions reads zeros past its end)
  // overwrites every field again.
  DecodeBeacon(FrameBuffer{}, rec);
  SnapshotRecord zero;
  DecodeBeacon(FrameBuffer{}, zero);
  // Equality with a freshly decoded record shows that the 123.0 values and the stale text were all
  // replaced.
  EXPECT_EQ(rec, zero);
  EXPECT_EQ(rec.ErrLogDate.View(), "09/0/0 0:0:0");
}

// The formulas worked out at run time, for comparing bit for bit with the
// decoder's tables.
double Runtime(double v) {
  volatile double keep = v;  // not folded by the compiler
  return keep;
}

// Every byte value at every position: each channel and text field exactly as
// its formula gives it.
TEST(DecodeBeacon, EveryByteValueBitForBit) {
  using Formula = std::function<double(double)>;  // of the byte's value
  const Formula adc3 = [](double b) { return 3 * (0.007843 * b); };
  const Formula adc2 = [](double b) { return 2 * (0.007843 * b); };
  const Formula sense04 = [](double b) {
    return 0.4 * (((b / 255.0) * 3) * (1.0 / 256) * 100 * 1000);
  };
  const Formula sense2 = [](double b) {
    return 2 * (((b / 255.0) * 3) * (1.0 / 256) * 100 * 1000);
  };
  // The decoder yields 0.0 for a zero byte instead of the infinite log.
  const Formula therm = [](double b) { return b == 0 ? 0.0 : -1 * std::log(b / 85.01) / 0.0352; };
  const Formula raw = [](double b) { return b; };
  const Formula cell = [](double b) { return 0.03904 * b; };
  // Only values above 128 wrap: 129 gives -127, while 128 stays 128.
  const Formula battTemp = [](double b) { return b > 128 ? b - 256 : b; };
  // Both bytes of the word equal b, read little-endian and signed: b = 0x80 gives 0x8080 - 65536 =
  // -32640.
  const Formula signed16 = [](double b) { return b * 256 + b - (b >= 128 ? 65536 : 0); };
  const Formula battCurrent = [](double b) {
    // The low byte keeps only its top five bits: b = 0xFF gives 0xFFF8 - 65536 = -8, times 0.891.
    const double lo = static_cast<int>(b) & 0xF8;
    return 0.891 * (b * 256 + lo - (b >= 128 ? 65536 : 0));
  };
  const Formula accumulated = [&](double b) { return 0.25 * signed16(b); };
  const Formula word = [](double b) { return b + 256.0 * b; };

  // Formulas in channel order: 40 panel entries, then 18, then two battery groups of 6, then 17
  // (channel 78 fixed at 0, channel 83 three bytes wide), then 6 words.
  std::vector<Formula> channel;
  for (int n = 0; n < 5; ++n)
    channel.insert(channel.end(), {adc3, sense04, sense04, raw, raw, therm, therm, adc2});
  channel.insert(channel.end(),
                 {sense2, sense2, adc2, therm, adc2, adc2, adc3, sense04, sense04, sense04, sense04,
                  sense04, sense2, therm, therm, therm, adc2, adc2});
  for (int b = 0; b < 2; ++b)
    channel.insert(channel.end(), {raw, raw, cell, battTemp, battCurrent, accumulated});
  channel.insert(
      channel.end(),
      {raw, raw, word, raw, raw, raw, raw, raw, [](double) { return 0.0; }, sense04, therm, adc2,
       adc2, [](double b) { return b + 256.0 * b + 65536.0 * b; }, raw, raw, raw});
  for (int i = 0; i < 6; ++i) channel.push_back(word);
  ASSERT_EQ(channel.size(), static_cast<std::size_t>(kValueCount));

  for (int b = 0; b < 256; ++b) {
    FrameBuffer f;
    f.bytes.fill(static_cast<std::uint8_t>(b));
    f.bytes[0] = 0;
    SnapshotRecord rec;
    DecodeBeacon(f, rec);
    for (std::size_t ch = 0; ch < channel.size(); ++ch) {
      // Comparing bit patterns catches even a last-bit rounding difference between the decoder and
      // these formulas.
      ASSERT_EQ(std::bit_cast<std::uint64_t>(rec.Values[ch]),
                std::bit_cast<std::uint64_t>(channel[ch](Runtime(b))))
          << "channel " << ch << ", byte " << b;
    }
    char text[64];
    std::snprintf(text, sizeof text, "%02d/%02d/%02d %02d:%02d:%02d", b, b, b, b, b, b);
    ASSERT_EQ(rec.RtcTime.View(), text) << b;
    std::snprintf(text, sizeof text, "09/%d/%d %d:%d:%d", b, b, b, b, b);
    ASSERT_EQ(rec.ErrLogDate.View(), text) << b;
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X", b, b, b, b);
    ASSERT_EQ(rec.ErrLogAddress.View(), text) << b;
    // b = 255 gives -1.
    ASSERT_EQ(rec.ErrLogCode, b > 127 ? b - 256 : b);
    // Both SeqNo bytes are b, so b + 256 * b = 257 * b.
    ASSERT_EQ(rec.SeqNo, b * 257);
  }
}

// The loader decides acceptance on the frame's bytes; that must be the rule
// on the callsign texts for every address, including the ones whose texts
// only match after trimming or dropping bit 0.
TEST(BeaconAcceptance, BytesDecideAsTheTextsDo) {
  // Shifted characters: space, Q, 7, K, Z, and Q with bit 0 set.
  const std::uint8_t alphabet[] = {0x40, 0xA2, 0x6E, 0x96, 0xB4, 0xA3};
  // SSID 0, SSID 0 with the C/R and extension bits, SSID 1.
  const std::uint8_t ssids[] = {0x60, 0xE1, 0x62};
  // Both addresses start as the spacecraft callsign with SSID byte 0x60, so the address not under
  // test stays the spacecraft's.
  const std::uint8_t spacecraft[] = {0xA2, 0x6E, 0x96, 0xB4, 0x40, 0x40, 0x60};
  long long accepted = 0;
  long long checked = 0;
  // Base-6 counter choosing an alphabet entry for each of the six callsign characters: 6^6 = 46656
  // callsigns.
  std::size_t digits[6] = {};
  for (;;) {
    for (std::uint8_t ssid : ssids) {
      // The varied callsign goes into one address at a time.
      for (int pos : {kDestinationPos, kSourcePos}) {
        FrameBuffer f;
        for (int i = 0; i < 7; ++i) {
          f.bytes[static_cast<std::size_t>(kDestinationPos + i)] = spacecraft[i];
          f.bytes[static_cast<std::size_t>(kSourcePos + i)] = spacecraft[i];
        }
        for (int i = 0; i < 6; ++i)
          f.bytes[static_cast<std::size_t>(pos + i)] = alphabet[digits[i]];
        f.bytes[static_cast<std::size_t>(pos + 6)] = ssid;
        // Each frame is judged at both 99 and 100 positions.
        for (long long positions : {99LL, 100LL}) {
          const bool byText =
              IsBeacon(AddressText(f, kDestinationPos), AddressText(f, kSourcePos), positions);
          ASSERT_EQ(IsBeacon(f, positions), byText)
              << AddressText(f, kDestinationPos) << " / " << AddressText(f, kSourcePos);
          accepted += byText;
          ++checked;
        }
      }
    }
    std::size_t i = 0;
    while (i < 6 && ++digits[i] == std::size(alphabet)) digits[i++] = 0;
    // i reaches 6 only when all digits roll over together, after every combination has been
    // visited, starting with all spaces.
    if (i == 6) break;
  }
  // Q7KZ at three places among spaces, its Q with bit 0 clear or set, two SSID
  // bytes that mean 0, in either address.
  EXPECT_EQ(accepted, 3 * 2 * 2 * 2);
  // Each of the 46656 callsigns is checked for 3 SSID bytes, 2 addresses and 2 lengths.
  EXPECT_EQ(checked, 46656 * 3 * 2 * 2);
}

}  // namespace
}  // namespace ze4
