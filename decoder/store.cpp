#include "store.h"

#include <algorithm>

#include "beacon.h"
#include "conversions.h"

namespace ze4 {

std::string PayloadHex(const SnapshotRecord& rec) {
  std::string out;
  out.reserve(kPayloadBytes * 3);
  for (std::uint8_t b : rec.Payload) {
    out += HexByte(b);
    out += ' ';
  }
  return out;
}

const BeaconPayload* SnapshotStore::Payload(long long k) const {
  if (k < 1 || static_cast<unsigned long long>(k) > written_) return nullptr;
  const auto index = static_cast<std::size_t>(k - 1);
  return &chunks_[index / kChunk][index % kChunk];
}

SnapshotRecord SnapshotStore::Snapshot(long long k) const {
  const BeaconPayload* payload = Payload(k);
  return payload != nullptr ? DecodeBeacon(*payload) : SnapshotRecord{};
}

double SnapshotStore::ChannelValue(long long k, int channel) const {
  const BeaconPayload* payload = Payload(k);
  return payload != nullptr ? DecodeChannel(*payload, channel) : 0;
}

double SnapshotStore::SeqNo(long long k) const {
  const BeaconPayload* payload = Payload(k);
  return payload != nullptr ? DecodeSeqNo(*payload) : 0;
}

SnapshotView SnapshotStore::View() const {
  SnapshotView view;
  view.count_ = count_;
  view.kept_ = std::min<long long>(count_, static_cast<long long>(written_));
  const auto chunks = (static_cast<std::size_t>(view.kept_) + kChunk - 1) / kChunk;
  view.chunks_.reserve(chunks);
  for (std::size_t i = 0; i < chunks; ++i) view.chunks_.push_back(chunks_[i].get());
  return view;
}

SnapshotRecord SnapshotView::Snapshot(long long k) const {
  if (k < 1 || k > kept_) return SnapshotRecord{};
  const auto index = static_cast<std::size_t>(k - 1);
  return DecodeBeacon(chunks_[index / SnapshotStore::kChunk][index % SnapshotStore::kChunk]);
}

void SnapshotStore::Append(const BeaconPayload& payload) {
  if (retain_) {
    const auto index = static_cast<std::size_t>(count_);
    if (index / kChunk >= chunks_.size()) {
      // Owned before the table grows: a growth that fails frees it again.
      auto chunk = std::make_unique_for_overwrite<BeaconPayload[]>(kChunk);
      chunks_.push_back(std::move(chunk));
    }
    chunks_[index / kChunk][index % kChunk] = payload;
    written_ = std::max(written_, index + 1);
  }
  ++count_;  // only now: a snapshot is counted once it is kept
}

void SnapshotStore::Replace(long long k, const BeaconPayload& payload) {
  if (k < 1 || k > count_ || static_cast<unsigned long long>(k) > written_) return;
  const auto index = static_cast<std::size_t>(k - 1);
  chunks_[index / kChunk][index % kChunk] = payload;
}

}  // namespace ze4
