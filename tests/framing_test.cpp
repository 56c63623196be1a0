#include "decoder/framing.h"

#include <gtest/gtest.h>

#include <vector>

namespace ze4 {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct Collected {
  Bytes content;  // the positions kept, 1..min(positions, 512)
  long long positions;
  bool closed;
  bool zeroPastEnd;  // every position beyond the frame reads 0
  bool operator==(const Collected& o) const {
    return content == o.content && positions == o.positions && closed == o.closed &&
           zeroPastEnd == o.zeroPastEnd;
  }
};

void PrintTo(const Collected& c, std::ostream* os) {
  *os << "{positions " << c.positions << (c.closed ? " closed" : " cut off") << ", bytes";
  for (std::uint8_t b : c.content) *os << ' ' << std::hex << int(b) << std::dec;
  *os << (c.zeroPastEnd ? "" : ", STALE BYTES past end") << '}';
}

// Feeds input in pieces of `piece` bytes (0: all at once) and collects the frames.
std::vector<Collected> Collect(const Bytes& input, std::size_t piece = 0) {
  std::vector<Collected> frames;
  FrameCollector collector;
  auto onFrame = [&frames](const Frame& f) {
    Collected c;
    const long long kept = std::min<long long>(f.positions, kFrameBufferSize);
    for (int pos = 1; pos <= kept; ++pos) c.content.push_back(f.buffer.At(pos));
    c.positions = f.positions;
    c.closed = f.closed;
    c.zeroPastEnd = true;
    for (long long pos = kept + 1; pos <= kFrameBufferSize; ++pos) {
      if (f.buffer.At(static_cast<int>(pos)) != 0) c.zeroPastEnd = false;
    }
    frames.push_back(c);
  };
  if (piece == 0) piece = input.size() + 1;
  for (std::size_t at = 0; at < input.size(); at += piece) {
    collector.Feed(input.data() + at, std::min(piece, input.size() - at), onFrame);
  }
  collector.Finish(onFrame);
  return frames;
}

Collected Closed(Bytes content) {
  const auto n = static_cast<long long>(content.size());
  return {std::move(content), n, true, true};
}
Collected CutOff(Bytes content) {
  const auto n = static_cast<long long>(content.size());
  return {std::move(content), n, false, true};
}

TEST(FrameCollector, TableOfByteStrings) {
  const struct {
    const char* name;
    Bytes input;
    std::vector<Collected> expected;
  } cases[] = {
      // Delimiting
      {"frames with their own FENDs",
       {0xC0, 0x41, 0xC0, 0xC0, 0x42, 0xC0},
       {Closed({0x41}), Closed({0x42})}},
      {"frames sharing one FEND",
       {0xC0, 0x41, 0xC0, 0x42, 0xC0, 0x43, 0xC0},
       {Closed({0x41}), Closed({0x42}), Closed({0x43})}},
      {"back-to-back FENDs delimit nothing", {0xC0, 0xC0, 0xC0}, {}},
      {"bytes before the first FEND are skipped", {0x41, 0x42, 0xC0, 0x43, 0xC0}, {Closed({0x43})}},
      {"no FEND at all", {0x41, 0x42, 0x0D, 0x0A}, {}},
      {"empty input", {}, {}},
      {"cut off by the end", {0xC0, 0x41, 0x42}, {CutOff({0x41, 0x42})}},
      {"FEND as the very last byte opens nothing", {0xC0, 0x41, 0xC0}, {Closed({0x41})}},
      // Escapes
      {"FESC TFEND", {0xC0, 0x01, 0xDB, 0xDC, 0x02, 0xC0}, {Closed({0x01, 0xC0, 0x02})}},
      {"FESC TFESC", {0xC0, 0x01, 0xDB, 0xDD, 0x02, 0xC0}, {Closed({0x01, 0xDB, 0x02})}},
      {"TFEND and TFESC alone are data", {0xC0, 0xDC, 0xDD, 0xC0}, {Closed({0xDC, 0xDD})}},
      {"FESC before an ordinary byte is dropped",
       {0xC0, 0xDB, 0x41, 0xDC, 0xC0},
       {Closed({0x41, 0xDC})}},
      {"FESC FESC TFEND", {0xC0, 0xDB, 0xDB, 0xDC, 0xC0}, {Closed({0xC0})}},
      {"FESC FEND ends the frame",
       {0xC0, 0x41, 0xDB, 0xC0, 0xDC, 0xC0},
       {Closed({0x41}), Closed({0xDC})}},
      {"FESC alone is no position", {0xC0, 0xDB, 0xC0, 0x41, 0xC0}, {Closed({0x41})}},
      {"FESC at the end of the input", {0xC0, 0x41, 0xDB}, {CutOff({0x41})}},
      // CR LF
      {"CR LF keeps the CR only", {0xC0, 0x0D, 0x0A, 0x41, 0xC0}, {Closed({0x0D, 0x41})}},
      {"LF first in a frame is data", {0xC0, 0x0A, 0x41, 0xC0}, {Closed({0x0A, 0x41})}},
      {"lone LF is data", {0xC0, 0x41, 0x0A, 0x42, 0xC0}, {Closed({0x41, 0x0A, 0x42})}},
      {"CR LF LF keeps the second LF", {0xC0, 0x0D, 0x0A, 0x0A, 0xC0}, {Closed({0x0D, 0x0A})}},
      {"CR CR LF", {0xC0, 0x0D, 0x0D, 0x0A, 0xC0}, {Closed({0x0D, 0x0D})}},
      {"CR FESC LF: the LF does not follow the CR",
       {0xC0, 0x0D, 0xDB, 0x0A, 0xC0},
       {Closed({0x0D, 0x0A})}},
      {"CR at the end of one frame, LF first in the next",
       {0xC0, 0x0D, 0xC0, 0x0A, 0xC0},
       {Closed({0x0D}), Closed({0x0A})}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Collect(c.input), c.expected) << c.name;
    for (std::size_t piece : {1, 2, 3})
      EXPECT_EQ(Collect(c.input, piece), c.expected) << c.name << ", fed in pieces of " << piece;
  }
}

TEST(FrameCollector, ShortFrameAfterLongOneReadsZerosPastItsEnd) {
  Bytes input{0xC0};
  input.insert(input.end(), 300, 0x55);
  input.insert(input.end(), {0xC0, 0x41, 0xC0});
  const auto frames = Collect(input);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[1], Closed({0x41}));  // zeroPastEnd checked inside
}

TEST(FrameCollector, OverlongFrameKeepsFirst512Positions) {
  Bytes input{0xC0};
  for (int i = 0; i < 700; ++i) input.push_back(static_cast<std::uint8_t>(i % 100));
  input.insert(input.end(), {0xC0, 0x41, 0xC0});
  const auto frames = Collect(input);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].positions, 700);
  ASSERT_EQ(frames[0].content.size(), 512u);
  EXPECT_EQ(frames[0].content[511], 511 % 100);
  EXPECT_EQ(frames[1], Closed({0x41}));
}

}  // namespace
}  // namespace ze4
