// The snapshot store keeps each beacon's payload bytes and decodes them when
// read: what it gives back, whole or one channel at a time, must be exactly
// what the loader decoded from the frame.
#include "store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <cstring>
#include <functional>
#include <random>
#include <thread>

#include "beacon.h"
#include "conversions.h"
#include "test_util.h"

namespace ze4 {
namespace {

using testing::TempDir;
using testing::WriteFile;

std::uint64_t Bits(double v) { return std::bit_cast<std::uint64_t>(v); }

// Every field equal, the numbers bit for bit: -0.0 must not pass for 0.0,
// the report prints them differently.
::testing::AssertionResult SameRecord(const SnapshotRecord& got, const SnapshotRecord& want) {
  for (int ch = 0; ch < kValueCount; ++ch) {
    const auto i = static_cast<std::size_t>(ch);
    if (Bits(got.Values[i]) != Bits(want.Values[i])) {
      return ::testing::AssertionFailure()
             << "channel " << ch << ": " << got.Values[i] << " instead of " << want.Values[i];
    }
  }
  if (Bits(got.SeqNo) != Bits(want.SeqNo))
    return ::testing::AssertionFailure() << "SeqNo " << got.SeqNo << " instead of " << want.SeqNo;
  if (!(got == want)) {
    return ::testing::AssertionFailure()
           << "texts or payload differ: " << got.RtcTime.View() << " | " << got.ErrLogDate.View()
           << " | " << got.ErrLogAddress.View() << " | " << got.ErrLogCode;
  }
  return ::testing::AssertionSuccess();
}

// Keeps the record the loader hands over for every beacon: the one decoded
// from the frame itself.
struct CapturingObserver : LoadObserver {
  std::vector<SnapshotRecord> records;
  void BeaconDecoded(long long, const SnapshotRecord& rec) override { records.push_back(rec); }
};

// Beacons cut short at 100..145 positions, between full ones, so that a
// short beacon follows bytes that it must not read.
gen::Bytes ShortBeaconLog() {
  gen::Bytes log;
  std::uint32_t seq = 1000;
  for (std::size_t positions : {100, 101, 117, 129, 133, 144, 145}) {
    for (bool cut : {false, true}) {
      gen::Bytes content = gen::Ax25Frame("Q7KZ", "Q7KZ", gen::BeaconInfo(3, seq++));
      if (cut) content.resize(positions);
      const gen::Bytes frame = gen::KissFrame(content);
      log.insert(log.end(), frame.begin(), frame.end());
    }
  }
  return log;
}

gen::Bytes Generated(bool awkward) {
  gen::LogOptions options;
  options.seed = 5;
  options.beacons = 3000;
  options.awkward = awkward;
  return gen::GenerateLog(options).bytes;
}

TEST(SnapshotStore, ReadsBackWhatTheLoaderDecodedFromTheFrame) {
  struct Case {
    const char* name;
    std::function<gen::Bytes()> log;
  };
  const Case cases[] = {
      {"generated", [] { return Generated(false); }},
      {"generated, awkward", [] { return Generated(true); }},
      {"awkward.kss",
       [] {
         const std::string text = testing::ReadFile(std::string(ZE4_TEST_DATA) + "/awkward.kss");
         return gen::Bytes(text.begin(), text.end());
       }},
      {"short beacons", ShortBeaconLog},
  };
  for (const Case& c : cases) {
    TempDir dir;
    WriteFile(dir / "log.kss", c.log());
    BeaconLoader loader;
    CapturingObserver o;
    loader.LoadBeaconLog(dir / "log.kss", o, {});
    const long long count = loader.SnapshotCount();
    ASSERT_GT(count, 0) << c.name;
    ASSERT_EQ(static_cast<std::size_t>(count), o.records.size()) << c.name;
    const SnapshotStore& store = loader.Store();
    for (long long k = 1; k <= count; ++k) {
      const SnapshotRecord& fromFrame = o.records[static_cast<std::size_t>(k - 1)];
      ASSERT_TRUE(SameRecord(store.Snapshot(k), fromFrame)) << c.name << ", snapshot " << k;
      ASSERT_EQ(Bits(store.SeqNo(k)), Bits(fromFrame.SeqNo)) << c.name << ", snapshot " << k;
      for (int ch = 0; ch < kValueCount; ++ch) {
        ASSERT_EQ(Bits(store.ChannelValue(k, ch)),
                  Bits(fromFrame.Values[static_cast<std::size_t>(ch)]))
            << c.name << ", snapshot " << k << ", channel " << ch;
      }
    }
  }
}

// Payloads that put every byte value at every position, and random ones:
// each channel decoded alone is the full decode's value, bit for bit, and
// the frame around the payload plays no part.
TEST(DecodeChannel, EqualsTheFullDecodeForEveryChannel) {
  std::vector<BeaconPayload> payloads;
  for (int b = 0; b < 256; ++b) {
    BeaconPayload p;
    p.fill(static_cast<std::uint8_t>(b));
    payloads.push_back(p);
  }
  for (int shift = 0; shift < 256; shift += 37) {  // neighbouring bytes differ
    BeaconPayload p;
    for (std::size_t i = 0; i < p.size(); ++i) p[i] = static_cast<std::uint8_t>(i * 7 + shift);
    payloads.push_back(p);
  }
  std::mt19937 random(2012);
  for (int n = 0; n < 2000; ++n) {
    BeaconPayload p;
    for (auto& b : p) b = static_cast<std::uint8_t>(random());
    payloads.push_back(p);
  }

  for (const BeaconPayload& payload : payloads) {
    // The frame holds other bytes before position 18 and after 145.
    FrameBuffer frame;
    frame.bytes.fill(0xA5);
    frame.bytes[0] = 0;
    std::memcpy(frame.bytes.data() + kPayloadFirst, payload.data(), kPayloadBytes);
    SnapshotRecord fromFrame;
    DecodeBeacon(frame, fromFrame);
    ASSERT_TRUE(SameRecord(DecodeBeacon(payload), fromFrame));

    ASSERT_EQ(Bits(DecodeSeqNo(payload)), Bits(fromFrame.SeqNo));
    for (int ch = 0; ch < kValueCount; ++ch) {
      ASSERT_EQ(Bits(DecodeChannel(payload, ch)),
                Bits(fromFrame.Values[static_cast<std::size_t>(ch)]))
          << "channel " << ch << ", first byte " << int(payload[0]);
    }
    for (int ch : {-1, kValueCount, kChannelCount - 1, 1000})
      EXPECT_EQ(DecodeChannel(payload, ch), 0);
  }
}

BeaconPayload PayloadWithSeqNo(long long seq) {
  BeaconPayload p{};
  p[19 - kPayloadFirst] = static_cast<std::uint8_t>(seq & 0xFF);
  p[20 - kPayloadFirst] = static_cast<std::uint8_t>((seq >> 8) & 0xFF);
  p[27 - kPayloadFirst] = static_cast<std::uint8_t>(seq % 251);  // channel 0
  return p;
}

TEST(SnapshotStore, CountsKeepsAndReadsZeroRecordsOutsideTheTable) {
  SnapshotStore store;
  // Before anything is kept every number reads as the zero record: empty
  // texts, not the texts of zero bytes.
  for (long long k : {-1LL, 0LL, 1LL, 2LL}) {
    EXPECT_EQ(store.Snapshot(k), SnapshotRecord{}) << k;
    EXPECT_EQ(store.ChannelValue(k, 0), 0) << k;
    EXPECT_EQ(store.SeqNo(k), 0) << k;
  }

  // Enough snapshots to fill several chunks.
  constexpr long long kMany = 20000;
  store.BeginLoad();
  for (long long k = 1; k <= kMany; ++k) store.Append(PayloadWithSeqNo(k));
  EXPECT_EQ(store.SnapshotCount(), kMany);
  for (long long k : {1LL, 8191LL, 8192LL, 8193LL, 16384LL, 16385LL, kMany}) {
    EXPECT_EQ(store.SeqNo(k), static_cast<double>(k & 0xFFFF)) << k;
    EXPECT_EQ(store.Snapshot(k).SeqNo, static_cast<double>(k & 0xFFFF)) << k;
    EXPECT_EQ(store.ChannelValue(k, 0), 3 * AdcVolts(static_cast<std::uint8_t>(k % 251))) << k;
  }
  EXPECT_EQ(store.Snapshot(kMany + 1), SnapshotRecord{});
  EXPECT_EQ(store.Snapshot(0), SnapshotRecord{});
  EXPECT_EQ(store.ChannelValue(1, kValueCount), 0);  // the last-error fields are no numbers

  // A shorter load overwrites the first snapshots and leaves the rest.
  store.BeginLoad();
  for (long long k = 1; k <= 3; ++k) store.Append(PayloadWithSeqNo(50000 + k));
  EXPECT_EQ(store.SnapshotCount(), 3);
  EXPECT_EQ(store.SeqNo(3), 50003);
  EXPECT_EQ(store.SeqNo(4), 4);

  // Not retaining: counted, not kept.
  SnapshotStore streaming;
  streaming.SetRetain(false);
  streaming.BeginLoad();
  for (long long k = 1; k <= 10; ++k) streaming.Append(PayloadWithSeqNo(k));
  EXPECT_EQ(streaming.SnapshotCount(), 10);
  EXPECT_EQ(streaming.Snapshot(5), SnapshotRecord{});
  EXPECT_EQ(streaming.SeqNo(5), 0);
}

// An export reads a view on its own thread while a live session keeps adding
// snapshots (and chunks) to the store: the view reads the snapshots there
// were when it was made, whatever the store does meanwhile. Run under
// ThreadSanitizer in CI, which also sees the reads and writes cross.
TEST(SnapshotStore, ViewIsReadWhileTheStoreGrows) {
  SnapshotStore store;
  store.BeginLoad();
  constexpr long long kFirst = 8192 + 100;  // the last chunk only partly filled
  for (long long k = 1; k <= kFirst; ++k) store.Append(PayloadWithSeqNo(k));
  const SnapshotView view = store.View();
  ASSERT_EQ(view.SnapshotCount(), kFirst);
  long long wrong = 0;
  std::thread reader([&] {
    for (int pass = 0; pass < 3; ++pass) {
      for (long long k = 1; k <= view.SnapshotCount(); ++k) {
        if (view.Snapshot(k).SeqNo != static_cast<double>(k & 0xFFFF)) ++wrong;
      }
    }
  });
  for (long long k = kFirst + 1; k <= 200000; ++k) store.Append(PayloadWithSeqNo(k));
  reader.join();
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(view.Snapshot(kFirst + 1), SnapshotRecord{});
  EXPECT_EQ(view.Snapshot(0), SnapshotRecord{});
  EXPECT_EQ(store.SnapshotCount(), 200000);
}

// Pages of snapshots kept elsewhere: snapshot k carries sequence number k;
// pages holding a snapshot of `broken` cannot be read, and each reader
// counts the pages it read.
struct FakePages : SnapshotPages {
  long long count = 0;
  long long broken = 0;
  bool another = true;  // whether another thread can have a reader
  std::shared_ptr<std::atomic<long long>> reads = std::make_shared<std::atomic<long long>>(0);
  bool Read(long long first, long long n, BeaconPayload* out, char* unread) override {
    ++*reads;
    for (long long i = 0; i < n; ++i) {
      if (first + i == broken) {
        unread[i] = 1;
        continue;
      }
      out[i] = PayloadWithSeqNo(first + i);
    }
    return broken < first || broken >= first + n;
  }
  bool SeqNo(long long, double&) const override { return false; }
  std::string Failure() const override { return "page of beacon " + std::to_string(broken); }
  std::unique_ptr<SnapshotPages> Another() const override {
    return another ? std::make_unique<FakePages>(*this) : nullptr;
  }
};

// A store read from pages gives every snapshot as the pages hold it, in any
// order of reading, keeping only a few pages; a page that cannot be read is
// told and reads as zero records, never as another page's snapshots; a view
// reads through a reader of its own on another thread; and the next load
// puts the store back to keeping its snapshots.
TEST(SnapshotStore, ReadFromPagesKeepsAFewPages) {
  constexpr long long kMany = 8192 * 6 + 17;
  auto pages = std::make_shared<FakePages>();
  pages->count = kMany;
  SnapshotStore store;
  store.BeginLoad();
  store.Append(PayloadWithSeqNo(9));
  store.ReadFrom(kMany, pages);
  ASSERT_TRUE(store.Paged());
  EXPECT_EQ(store.SnapshotCount(), kMany);
  std::mt19937 random(5);
  long long wrong = 0;
  for (int i = 0; i < 20000; ++i) {
    const long long k = 1 + static_cast<long long>(random() % kMany);
    wrong += store.Snapshot(k).SeqNo != static_cast<double>(k & 0xFFFF) ||
             store.ChannelValue(k, 0) != 3 * AdcVolts(static_cast<std::uint8_t>(k % 251));
  }
  for (long long k = 1; k <= kMany; ++k) wrong += store.SeqNo(k) != static_cast<double>(k & 0xFFFF);
  EXPECT_EQ(wrong, 0);
  EXPECT_FALSE(store.PageFailed());
  for (const long long k : {0LL, -3LL, kMany + 1}) {
    EXPECT_EQ(store.Payload(k), nullptr) << k;
    EXPECT_EQ(store.Snapshot(k), SnapshotRecord{}) << k;
  }
  // Back and forth over two pages reads each once.
  const long long before = *pages->reads;
  for (int i = 0; i < 100; ++i) store.SeqNo(1 + (i % 2) * 8192);
  EXPECT_LE(*pages->reads - before, 2);

  // A view reads on another thread through its own reader, every snapshot.
  const SnapshotView view = store.View();
  long long viewWrong = 0;
  std::thread([&] {
    for (long long k = 1; k <= view.SnapshotCount(); ++k)
      viewWrong += view.Snapshot(k).SeqNo != static_cast<double>(k & 0xFFFF);
  }).join();
  EXPECT_EQ(viewWrong, 0);
  EXPECT_EQ(view.Failure(), "");

  // One snapshot of page 3 cannot be read: told, and it reads as the zero
  // record; its neighbours read as ever.
  constexpr long long kBroken = 8192 * 2 + 5;
  auto broken = std::make_shared<FakePages>(*pages);
  broken->broken = kBroken;
  store.ReadFrom(kMany, broken);
  EXPECT_EQ(store.Snapshot(kBroken), SnapshotRecord{});
  EXPECT_EQ(store.Payload(kBroken), nullptr);
  EXPECT_EQ(store.ChannelValue(kBroken, 0), 0);
  EXPECT_TRUE(store.PageFailed());
  for (const long long k : {kBroken - 1, kBroken + 1, 8192LL * 3 + 1})
    EXPECT_EQ(store.Snapshot(k).SeqNo, k) << k;
  const SnapshotView brokenView = store.View();
  EXPECT_EQ(brokenView.Snapshot(kBroken), SnapshotRecord{});
  EXPECT_EQ(brokenView.Snapshot(kBroken + 1).SeqNo, kBroken + 1);
  EXPECT_EQ(brokenView.Failure(), "page of beacon 16389");
  // No reader to be had for another thread: the view reads nothing and says why.
  broken->another = false;
  const SnapshotView noView = store.View();
  EXPECT_EQ(noView.Snapshot(1), SnapshotRecord{});
  EXPECT_EQ(noView.Failure(), "page of beacon 16389");

  // The next load keeps its snapshots again.
  store.BeginLoad();
  EXPECT_FALSE(store.Paged());
  store.Append(PayloadWithSeqNo(77));
  EXPECT_EQ(store.SnapshotCount(), 1);
  EXPECT_EQ(store.SeqNo(1), 77);
  EXPECT_EQ(store.Snapshot(2), SnapshotRecord{});
}

}  // namespace
}  // namespace ze4
