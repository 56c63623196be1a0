/*
 * Tests FrameCollector, which cuts a byte stream into frames at FEND bytes, undoes FESC escapes,
 * drops an LF that directly follows a CR, and keeps at most kFrameBufferSize positions while still
 * counting every one. Collect feeds input either whole or in fixed pieces, then calls Finish, and
 * records each frame as a Collected. Hand-written tables check single rules. Reference restates
 * the rules one byte at a time and serves as the model for hostile logs fed at many piece sizes,
 * so state carried across Feed calls must never change the result.
 */
#include "framing.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "genlog.h"

namespace ze4 {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct Collected {
  // positions counts every stored position, even those past the buffer, while content keeps only
  // the first ones, so an overlong frame shows a count larger than its content.
  Bytes content;  // the positions kept, 1..min(positions, 512)
  long long positions;
  bool closed;
  bool zeroPastEnd;  // every position beyond the frame reads 0
  // Equality is needed by EXPECT_EQ on vectors of frames.
  bool operator==(const Collected& o) const {
    return content == o.content && positions == o.positions && closed == o.closed &&
           zeroPastEnd == o.zeroPastEnd;
  }
};

// googletest finds PrintTo by argument-dependent lookup and uses it to show frames in failure
// messages.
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
    // The buffer is indexed from 1, so the kept positions are 1 to min(positions,
    // kFrameBufferSize).
    const long long kept = std::min<long long>(f.positions, kFrameBufferSize);
    for (int pos = 1; pos <= kept; ++pos) c.content.push_back(f.buffer.At(pos));
    c.positions = f.positions;
    c.closed = f.closed;
    c.zeroPastEnd = true;
    // Every position past the kept ones must read 0, which catches bytes left over from a longer
    // earlier frame.
    for (long long pos = kept + 1; pos <= kFrameBufferSize; ++pos) {
      if (f.buffer.At(static_cast<int>(pos)) != 0) c.zeroPastEnd = false;
    }
    frames.push_back(c);
  };
  // A piece of 0 becomes one piece larger than the input, so the whole input goes in a single Feed
  // call. Empty input skips Feed and calls only Finish.
  if (piece == 0) piece = input.size() + 1;
  for (std::size_t at = 0; at < input.size(); at += piece) {
    collector.Feed(input.data() + at, std::min(piece, input.size() - at), onFrame);
  }
  collector.Finish(onFrame);
  return frames;
}

// positions equals the content size, so these helpers fit only frames within the buffer size.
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
    // Small pieces split escapes and CR LF pairs across Feed calls, so the collector's state must
    // carry over between calls.
    for (std::size_t piece : {1, 2, 3, 5, 16})
      EXPECT_EQ(Collect(c.input, piece), c.expected) << c.name << ", fed in pieces of " << piece;
  }
}

TEST(FrameCollector, ShortFrameAfterLongOneReadsZerosPastItsEnd) {
  Bytes input{0xC0};
  input.insert(input.end(), 300, 0x55);
  input.insert(input.end(), {0xC0, 0x41, 0xC0});
  const auto frames = Collect(input);
  ASSERT_EQ(frames.size(), 2u);
  // The second frame must read zeros past its single byte, even after a 300-byte frame filled that
  // part of the buffer.
  EXPECT_EQ(frames[1], Closed({0x41}));  // zeroPastEnd checked inside
}

TEST(FrameCollector, OverlongFrameKeepsFirst512Positions) {
  Bytes input{0xC0};
  for (int i = 0; i < 700; ++i) input.push_back(static_cast<std::uint8_t>(i % 100));
  input.insert(input.end(), {0xC0, 0x41, 0xC0});
  const auto frames = Collect(input);
  ASSERT_EQ(frames.size(), 2u);
  // All 700 positions are counted but only 512 are kept; the last kept one is position 512, which
  // holds 511 % 100, that is 11.
  EXPECT_EQ(frames[0].positions, 700);
  ASSERT_EQ(frames[0].content.size(), 512u);
  EXPECT_EQ(frames[0].content[511], 511 % 100);
  EXPECT_EQ(frames[1], Closed({0x41}));
}

// The framing rules one byte at a time, as plainly as they can be written:
// the model the collector's block scan must agree with.
std::vector<Collected> Reference(const Bytes& input) {
  std::vector<Collected> frames;
  bool inFrame = false;
  bool escape = false;
  bool prevCR = false;
  long long positions = 0;
  Bytes content;
  const auto store = [&](std::uint8_t b) {
    ++positions;
    if (positions <= kFrameBufferSize) content.push_back(b);
  };
  // A frame with no positions is dropped. Escape and CR state reset at every end, so a CR at the
  // end of one frame never drops an LF that opens the next.
  const auto end = [&](bool closed) {
    if (positions > 0) frames.push_back({content, positions, closed, true});
    content.clear();
    positions = 0;
    escape = false;
    prevCR = false;
  };
  for (std::uint8_t b : input) {
    if (!inFrame) {
      // Bytes before the first FEND are skipped. After it, inFrame stays true, because each FEND
      // both closes one frame and opens the next.
      inFrame = b == 0xC0;
      continue;
    }
    if (b == 0xC0) {
      end(true);
      continue;
    }
    const bool wasCR = prevCR;
    // prevCR follows every non-FEND byte, FESC included, so a FESC between CR and LF keeps the LF.
    prevCR = b == 0x0D;
    if (escape) {
      escape = false;
      // Any other escaped byte falls through and is handled as an ordinary byte; a second FESC
      // there re-arms the escape.
      if (b == 0xDC || b == 0xDD) {
        store(b == 0xDC ? 0xC0 : 0xDB);
        continue;
      }
    }
    if (b == 0xDB) {
      escape = true;
    } else if (b != 0x0A || !wasCR) {
      store(b);
    }
  }
  // A frame still open at the end of the input is reported as not closed, unless it has no
  // positions.
  if (inFrame) end(false);
  return frames;
}

// Block sizes around the 16-byte scan and the loader's block size.
constexpr std::size_t kPieces[] = {1, 2, 3, 7, 15, 16, 17, 31, 32, 33, 100, 511, 512, 513, 65536};

// Logs that make the block scan's edges meet the framing rules: special bytes
// at every offset of a 16-byte piece, frames ending around position 512, CR
// LF and FESC pairs astride block ends, and random bytes that are mostly
// special ones.
std::vector<std::pair<std::string, Bytes>> HostileLogs() {
  std::vector<std::pair<std::string, Bytes>> logs;
  // For each special byte there are 40 runs of 40 bytes with the special byte at offsets 0 to 39;
  // the other bytes cycle through 0x0D, 0x0E and 0x0F, so CRs sit next to it, and each run ends in
  // TFEND.
  for (std::uint8_t special : {0xC0, 0xDB, 0x0A}) {
    Bytes log{0xC0};
    for (int at = 0; at < 40; ++at) {
      for (int i = 0; i < 40; ++i)
        log.push_back(i == at ? special : static_cast<std::uint8_t>(0x0D + i % 3));
      log.push_back(0xDC);
    }
    logs.push_back({"special byte " + std::to_string(special) + " at every offset", log});
  }
  {
    Bytes log;
    // Frame lengths of 490 to 530 straddle the 512-position buffer. Every third frame gets an
    // escape and a CR LF at its tail.
    for (int len = 490; len <= 530; ++len) {
      log.push_back(0xC0);
      for (int i = 0; i < len; ++i)
        log.push_back(static_cast<std::uint8_t>(0x20 + (i * 7 + len) % 90));
      if (len % 3 == 0) log.insert(log.end(), {0xDB, 0xDC, 0x0D, 0x0A});
      log.insert(log.end(), {0xC0, 0xC0, 0x41, 0xC0});  // a short frame after each long one
    }
    logs.push_back({"frames ending around position 512", log});
  }
  {
    Bytes log{0xC0};
    for (int i = 0; i < 300; ++i) log.insert(log.end(), {0x0D, 0x0A, 0x0A, 0xDB, 0xDD, 0xDB, 0x41});
    logs.push_back({"CR LF and FESC pairs in a row", log});
  }
  // The fixed seed makes the random logs the same on every run.
  std::mt19937 rng(7);
  for (int round = 0; round < 4; ++round) {
    Bytes log;
    constexpr std::uint8_t kSpecial[] = {0xC0, 0xDB, 0xDC, 0xDD, 0x0D, 0x0A};
    for (int i = 0; i < 20000; ++i) {
      const unsigned r = rng();
      // When r % 4 is 0, bits from 8 up pick one of the six special bytes; otherwise bits 16 to 23
      // give the data byte.
      log.push_back(r % 4 == 0 ? kSpecial[(r >> 8) % 6] : static_cast<std::uint8_t>(r >> 16));
    }
    logs.push_back({"random bytes, a quarter special, round " + std::to_string(round), log});
  }
  for (std::uint64_t seed = 1; seed <= 3; ++seed) {
    gen::LogOptions options;
    options.seed = seed;
    options.beacons = 60;
    options.awkward = true;
    logs.push_back(
        {"awkward generated log, seed " + std::to_string(seed), gen::GenerateLog(options).bytes});
  }
  return logs;
}

TEST(FrameCollector, SameFramesForEveryBlockSizeAsTheRules) {
  for (const auto& [name, log] : HostileLogs()) {
    const std::vector<Collected> expected = Reference(log);
    // A model with no frames would make every comparison pass without testing anything, so each
    // log must produce at least one frame.
    ASSERT_FALSE(expected.empty()) << name;
    EXPECT_EQ(Collect(log), expected) << name << ", fed at once";
    for (std::size_t piece : kPieces)
      EXPECT_EQ(Collect(log, piece), expected) << name << ", fed in pieces of " << piece;
  }
}

}  // namespace
}  // namespace ze4
