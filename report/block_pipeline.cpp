#include "block_pipeline.h"

#include <cstdint>
#include <functional>
#include <system_error>
#include <utility>

#include "report_block.h"

namespace ze4 {

namespace {

// A batch's text usually fits (blocks are about 4 KB); a longer one is
// written in several pieces during the batch's turn.
constexpr std::size_t kTextBytes = ReportBlockPipeline::kBatchRecords * 4096 + kMaxReportBlockBytes;

}  // namespace

ReportBlockPipeline::ReportBlockPipeline(char decimalSep, OutputFile& out) : out_(out) {
  filling_.payloads = std::make_unique<BeaconPayload[]>(kBatchRecords);
  for (Worker& w : workers_) {
    w.formatter = std::make_unique<ReportBlockFormatter>(decimalSep);
    w.text.reset(new char[kTextBytes]);
    w.waiting.payloads = std::make_unique<BeaconPayload[]>(kBatchRecords);
    w.working.payloads = std::make_unique<BeaconPayload[]>(kBatchRecords);
  }
}

ReportBlockPipeline::~ReportBlockPipeline() { Abandon(); }

void ReportBlockPipeline::Add(const BeaconPayload& payload) {
  filling_.payloads[filling_.count++] = payload;
  if (filling_.count == kBatchRecords) Submit();
}

void ReportBlockPipeline::Submit() {
  Worker& w = workers_[batchesSubmitted_ % 2];
  filling_.number = batchesSubmitted_++;
  std::unique_lock lock(mutex_);
  placeFree_.wait(lock, [&] { return w.waiting.count == 0; });
  std::swap(filling_, w.waiting);
  filling_.count = 0;
  if (w.thread.joinable()) {
    lock.unlock();
    w.wake.notify_one();
    return;
  }
  // A worker starts with its first batch, so a short report runs on one.
  if (!w.onCaller) {
    try {
      w.thread = std::thread(&ReportBlockPipeline::WorkerLoop, this, std::ref(w));
      return;
    } catch (const std::system_error&) {
      // No thread to be had (the process is at its limit): the report is
      // still written, this worker's batches on the caller's thread.
      w.onCaller = true;
    }
  }
  ProcessBatch(w, lock);
}

void ReportBlockPipeline::Finish() { Stop(false); }

void ReportBlockPipeline::Abandon() { Stop(true); }

void ReportBlockPipeline::Stop(bool abandon) {
  if (!abandon && filling_.count > 0) Submit();
  filling_.count = 0;
  {
    std::lock_guard lock(mutex_);
    finishing_ = true;
    abandoning_ = abandoning_ || abandon;
  }
  for (Worker& w : workers_) w.wake.notify_one();
  for (Worker& w : workers_) {
    if (w.thread.joinable()) w.thread.join();
  }
}

void ReportBlockPipeline::WorkerLoop(Worker& w) {
  std::unique_lock lock(mutex_);
  for (;;) {
    w.wake.wait(lock, [&] { return w.waiting.count > 0 || finishing_ || abandoning_; });
    if (abandoning_ || w.waiting.count == 0) return;
    if (!ProcessBatch(w, lock)) return;
  }
}

bool ReportBlockPipeline::ProcessBatch(Worker& w, std::unique_lock<std::mutex>& lock) {
  Worker& other = workers_[&w == &workers_[0] ? 1 : 0];
  std::swap(w.working, w.waiting);
  w.waiting.count = 0;
  lock.unlock();
  placeFree_.notify_one();  // the caller may be waiting for the place

  // Waits until every batch before this one is written; false, with the
  // lock held, when abandoning instead.
  bool myTurn = false;
  const auto awaitTurn = [&] {
    if (myTurn) return true;
    lock.lock();
    w.wake.wait(lock, [&] { return batchesWritten_ == w.working.number || abandoning_; });
    if (abandoning_) return false;
    lock.unlock();
    return myTurn = true;
  };
  char* const begin = w.text.get();
  char* end = begin;
  const auto writeOut = [&] {
    out_.WriteNow(begin, static_cast<std::size_t>(end - begin));
    end = begin;
  };
  for (std::size_t i = 0; i < w.working.count; ++i) {
    // After a failed write nothing more is written, so nothing is formatted.
    if (out_.Failed()) break;
    if (static_cast<std::size_t>(end - begin) > kTextBytes - kMaxReportBlockBytes) {
      if (!awaitTurn()) return false;
      writeOut();
    }
    end = w.formatter->Format(w.working.payloads[i], end);
  }
  if (!awaitTurn()) return false;
  writeOut();
  lock.lock();
  ++batchesWritten_;
  other.wake.notify_one();  // its turn to write
  return true;
}

}  // namespace ze4
