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
  if (pages_ != nullptr) return PagedPayload(k);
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
  double seqNo = 0;
  if (pages_ != nullptr && k >= 1 && k <= count_ && pages_->SeqNo(k, seqNo)) return seqNo;
  const BeaconPayload* payload = Payload(k);
  return payload != nullptr ? DecodeSeqNo(*payload) : 0;
}

namespace {

// Reads the page of snapshots chunk * size + 1 .. (at most count) into
// payloads, zero and flagged in unread where they could not be read. False
// when some could not.
bool ReadPage(SnapshotPages& pages, long long chunk, long long size, long long count,
              BeaconPayload* payloads, char* unread) {
  const long long first = chunk * size + 1;
  const long long n = std::min(size, count - first + 1);
  std::fill_n(payloads, n, BeaconPayload{});
  std::fill_n(unread, size, 0);
  return pages.Read(first, n, payloads, unread);
}

}  // namespace

// A view of a store read from pages reads through a store of its own, on
// the view's thread, with a reader of its own.
struct SnapshotView::Paged {
  SnapshotStore store;
  std::shared_ptr<SnapshotPages> pages;  // null: none could be had for this thread
  std::string failure;                   // why none could
};

void SnapshotStore::BeginLoad() {
  if (pages_ != nullptr) {
    pages_.reset();
    pagesRead_.clear();
    written_ = 0;
  }
  count_ = 0;
}

void SnapshotStore::ReadFrom(long long count, std::shared_ptr<SnapshotPages> pages) {
  chunks_.clear();
  chunks_.shrink_to_fit();
  written_ = 0;
  pagesRead_.clear();
  pageFailed_ = false;
  pages_ = std::move(pages);
  count_ = pages_ != nullptr ? count : 0;
}

const BeaconPayload* SnapshotStore::PagedPayload(long long k) const {
  if (k < 1 || k > count_) return nullptr;
  const long long chunk = (k - 1) / static_cast<long long>(kChunk);
  const auto at = static_cast<std::size_t>((k - 1) % static_cast<long long>(kChunk));
  for (std::size_t i = 0; i < pagesRead_.size(); ++i) {
    if (pagesRead_[i].chunk != chunk) continue;
    std::rotate(pagesRead_.begin(), pagesRead_.begin() + static_cast<std::ptrdiff_t>(i),
                pagesRead_.begin() + static_cast<std::ptrdiff_t>(i) + 1);
    return pagesRead_.front().unread[at] != 0 ? nullptr : &pagesRead_.front().payloads[at];
  }
  // Read into the page used longest ago, or a new one while there are few.
  try {
    if (pagesRead_.size() < kPagesKept) {
      Page page;
      page.payloads = std::make_unique_for_overwrite<BeaconPayload[]>(kChunk);
      page.unread = std::make_unique_for_overwrite<char[]>(kChunk);
      pagesRead_.push_back(std::move(page));
    }
  } catch (const std::bad_alloc&) {
    if (pagesRead_.empty()) return nullptr;
  }
  std::rotate(pagesRead_.begin(), pagesRead_.end() - 1, pagesRead_.end());
  Page& page = pagesRead_.front();
  page.chunk = chunk;
  if (!ReadPage(*pages_, chunk, static_cast<long long>(kChunk), count_, page.payloads.get(),
                page.unread.get()))
    pageFailed_ = true;
  return page.unread[at] != 0 ? nullptr : &page.payloads[at];
}

SnapshotView SnapshotStore::View() const {
  SnapshotView view;
  if (pages_ != nullptr) {
    view.count_ = view.kept_ = count_;
    view.paged_ = std::make_shared<SnapshotView::Paged>();
    SnapshotView::Paged& p = *view.paged_;
    p.pages = pages_->Another();
    if (p.pages == nullptr) {
      p.failure = pages_->Failure();
    } else {
      p.store.ReadFrom(count_, p.pages);
    }
    return view;
  }
  view.count_ = count_;
  view.kept_ = std::min<long long>(count_, static_cast<long long>(written_));
  const auto chunks = (static_cast<std::size_t>(view.kept_) + kChunk - 1) / kChunk;
  view.chunks_.reserve(chunks);
  for (std::size_t i = 0; i < chunks; ++i) view.chunks_.push_back(chunks_[i].get());
  return view;
}

SnapshotRecord SnapshotView::Snapshot(long long k) const {
  if (k < 1 || k > kept_) return SnapshotRecord{};
  if (paged_ != nullptr) return paged_->store.Snapshot(k);
  const auto index = static_cast<std::size_t>(k - 1);
  return DecodeBeacon(chunks_[index / SnapshotStore::kChunk][index % SnapshotStore::kChunk]);
}

std::string SnapshotView::Failure() const {
  if (paged_ == nullptr) return {};
  if (paged_->store.PageFailed()) return paged_->pages->Failure();
  return paged_->failure;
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

}  // namespace ze4
