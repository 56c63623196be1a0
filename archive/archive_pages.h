// An archive's timeline as the pages of a snapshot store: snapshot k is
// timeline entry k-1, its bytes read from the archive when a page of it is
// asked for. The window keeps only the timeline and the pages it read last,
// whatever the size of the archive.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "archive.h"
#include "store.h"

namespace ze4 {

class ArchivePages final : public SnapshotPages {
 public:
  // Reads the beacons of timeline through archive; both must outlive this.
  ArchivePages(Archive& archive, const Timeline& timeline);

  bool Read(long long first, long long n, BeaconPayload* out, char* unread) override;
  bool SeqNo(long long k, double& seqNo) const override;
  std::string Failure() const override;
  // Opens the archive again for the other thread, with its own copy of the
  // timeline's ids (the window may show another timeline meanwhile).
  std::unique_ptr<SnapshotPages> Another() const override;

 private:
  ArchivePages(std::unique_ptr<Archive> own, std::vector<long long> ids);
  long long Rows() const;
  long long IdOf(long long row) const;
  // The blocks holding some of the ids of need (sorted), in block order.
  void BlocksOf(const std::vector<BlockSpan>& spans, long long reads,
                const std::vector<std::pair<long long, long long>>& need,
                std::vector<const BlockSpan*>& blocks);

  Archive* archive_ = nullptr;
  std::unique_ptr<Archive> own_;
  const Timeline* timeline_ = nullptr;  // else ids_
  std::vector<long long> ids_;
  std::string failure_;
  // The spans' indexes by first id, and the largest last id up to each:
  // the blocks of a stretch of ids are found by a binary search.
  std::vector<std::size_t> byFirst_;
  std::vector<long long> lastUpTo_;
  long long spansReads_ = -1;
};

}  // namespace ze4
