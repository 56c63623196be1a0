#include "store.h"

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

const SnapshotRecord& SnapshotStore::Snapshot(long long k) const {
  static const SnapshotRecord zero{};
  if (k < 1 || static_cast<unsigned long long>(k) > written_) return zero;
  const auto index = static_cast<std::size_t>(k - 1);
  return (*chunks_[index / kChunk])[index % kChunk];
}

SnapshotRecord& SnapshotStore::Append() {
  ++count_;
  if (!retain_) return scratch_;
  const auto index = static_cast<std::size_t>(count_ - 1);
  if (index / kChunk >= chunks_.size()) chunks_.push_back(std::make_unique<Chunk>());
  if (index + 1 > written_) written_ = index + 1;
  return (*chunks_[index / kChunk])[index % kChunk];
}

}  // namespace ze4
