#include "store.h"

#include <new>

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
  return chunks_[index / kChunk].get()[index % kChunk];
}

SnapshotRecord& SnapshotStore::Append() {
  ++count_;
  if (!retain_) return scratch_;
  const auto index = static_cast<std::size_t>(count_ - 1);
  if (index / kChunk >= chunks_.size()) {
    chunks_.emplace_back(
        static_cast<SnapshotRecord*>(::operator new(kChunk * sizeof(SnapshotRecord))));
  }
  SnapshotRecord* slot = chunks_[index / kChunk].get() + index % kChunk;
  if (index + 1 > written_) {  // first time this number is reached: the record starts zeroed
    new (slot) SnapshotRecord();
    written_ = index + 1;
  }
  return *slot;
}

}  // namespace ze4
