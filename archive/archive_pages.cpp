#include "archive_pages.h"

#include <algorithm>
#include <utility>

namespace ze4 {

ArchivePages::ArchivePages(Archive& archive, const Timeline& timeline)
    : archive_(&archive), timeline_(&timeline) {}

ArchivePages::ArchivePages(std::unique_ptr<Archive> own, std::vector<long long> ids)
    : archive_(own.get()), own_(std::move(own)), ids_(std::move(ids)) {}

long long ArchivePages::Rows() const {
  return static_cast<long long>(timeline_ != nullptr ? timeline_->beacons.size() : ids_.size());
}

long long ArchivePages::IdOf(long long row) const {
  const auto i = static_cast<std::size_t>(row - 1);
  return timeline_ != nullptr ? timeline_->beacons[i].id : ids_[i];
}

bool ArchivePages::SeqNo(long long k, double& seqNo) const {
  if (timeline_ == nullptr || k < 1 || k > Rows()) return false;
  seqNo = timeline_->beacons[static_cast<std::size_t>(k - 1)].seq;
  return true;
}

std::string ArchivePages::Failure() const { return failure_; }

std::unique_ptr<SnapshotPages> ArchivePages::Another() const {
  std::string error;
  std::unique_ptr<Archive> other = Archive::Open(archive_->Path(), Archive::Mode::kRead, error);
  if (other == nullptr) return nullptr;
  std::vector<long long> ids;
  ids.reserve(static_cast<std::size_t>(Rows()));
  for (long long row = 1; row <= Rows(); ++row) ids.push_back(IdOf(row));
  return std::unique_ptr<SnapshotPages>(new ArchivePages(std::move(other), std::move(ids)));
}

void ArchivePages::BlocksOf(const std::vector<BlockSpan>& spans, long long reads,
                            const std::vector<std::pair<long long, long long>>& need,
                            std::vector<const BlockSpan*>& blocks) {
  if (reads != spansReads_) {
    byFirst_.resize(spans.size());
    for (std::size_t i = 0; i < spans.size(); ++i) byFirst_[i] = i;
    std::sort(byFirst_.begin(), byFirst_.end(),
              [&](std::size_t a, std::size_t b) { return spans[a].firstId < spans[b].firstId; });
    lastUpTo_.resize(spans.size());
    long long last = 0;
    for (std::size_t i = 0; i < byFirst_.size(); ++i)
      lastUpTo_[i] = last = std::max(last, spans[byFirst_[i]].lastId);
    spansReads_ = reads;
  }
  const long long lo = need.front().first, hi = need.back().first;
  // Spans before the first whose ids (or an earlier span's) reach lo end before it.
  std::size_t i = static_cast<std::size_t>(
      std::lower_bound(lastUpTo_.begin(), lastUpTo_.end(), lo) - lastUpTo_.begin());
  for (; i < byFirst_.size() && spans[byFirst_[i]].firstId <= hi; ++i) {
    const BlockSpan& span = spans[byFirst_[i]];
    const auto at = std::lower_bound(need.begin(), need.end(), std::make_pair(span.firstId, 0LL));
    if (at != need.end() && at->first <= span.lastId) blocks.push_back(&span);
  }
  std::sort(blocks.begin(), blocks.end(),
            [](const BlockSpan* a, const BlockSpan* b) { return a->block < b->block; });
}

bool ArchivePages::Read(long long first, long long n, BeaconPayload* out, char* unread) {
  if (first < 1 || n < 1 || first + n - 1 > Rows()) return n == 0;
  // The ids asked for, in id order, each with its place in out.
  std::vector<std::pair<long long, long long>> need;
  need.reserve(static_cast<std::size_t>(n));
  for (long long i = 0; i < n; ++i) need.emplace_back(IdOf(first + i), i);
  std::sort(need.begin(), need.end());
  std::vector<char> found(static_cast<std::size_t>(n), 0);
  // The blocks that hold them, each read once, without their beacons' rows
  // where their frame lists allow.
  bool complete = false;
  long long reads = 0;
  const std::vector<BlockSpan>* spans = archive_->Spans(complete, reads);
  if (spans != nullptr && !spans->empty()) {
    std::vector<const BlockSpan*> blocks;
    BlocksOf(*spans, reads, need, blocks);
    // Frames come in id order, and most are the next id asked for: looked
    // for from the start only when they are not.
    auto next = need.begin();
    const bool read = archive_->ForEachFrameIn(
        blocks, [&](long long id, const std::uint8_t* frame, std::size_t size) {
          if (next == need.end() || next->first != id)
            next = std::lower_bound(need.begin(), need.end(), std::make_pair(id, 0LL));
          if (next == need.end() || next->first != id) return;
          PayloadOfFrame(frame, size, out[next->second]);
          found[static_cast<std::size_t>(next->second)] = 1;
          ++next;
        });
    // A damaged block stops the reading: the beacons not read yet are read
    // one at a time below, and only those really damaged are left out.
    if (!read) failure_ = archive_->Failure("cannot read");
  }
  // Beacons in no block with a span (an archive from before spans, a live
  // session's block still being filled), or after damage: one at a time.
  bool all = true;
  for (const auto& [id, at] : need) {
    if (found[static_cast<std::size_t>(at)] != 0) continue;
    const std::uint8_t* frame = nullptr;
    std::size_t size = 0;
    if (!archive_->ReadFrame(id, frame, size)) {
      if (all) failure_ = archive_->Failure("cannot read");
      all = false;
      unread[at] = 1;
      continue;
    }
    PayloadOfFrame(frame, size, out[at]);
  }
  return all;
}

}  // namespace ze4
