// Formats the report blocks of many beacons on two threads and writes them
// to an OutputFile in the order the beacons came.
//
// The beacons' payloads are gathered into batches; batch k goes to worker
// k % 2, which formats it into a buffer of its own and, once batch k - 1 is
// written, writes it out itself. Formatting and writing a batch on one core
// keeps its text in that core's cache until the kernel has copied it into the
// file. Handing the text to a writer on another core instead made every
// buffer cross between the cores twice, which cost as much time as the
// formatting; what crosses now is the payloads, 128 bytes a beacon against
// about 4 KB of text.
#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "output_file.h"
#include "store.h"

namespace ze4 {

class ReportBlockFormatter;

class ReportBlockPipeline {
 public:
  // Blocks go to out, which must stay open until Finish or Abandon returns.
  ReportBlockPipeline(char decimalSep, OutputFile& out);
  // Abandons what is not written yet.
  ~ReportBlockPipeline();
  ReportBlockPipeline(const ReportBlockPipeline&) = delete;
  ReportBlockPipeline& operator=(const ReportBlockPipeline&) = delete;

  // Queues the block of the beacon with this payload. Waits while both
  // workers have a batch waiting.
  void Add(const BeaconPayload& payload);
  // Formats and writes every block queued, then ends the workers. Whether it
  // all reached the file, out tells.
  void Finish();
  // Ends the workers; blocks not written yet are dropped.
  void Abandon();

  static constexpr std::size_t kBatchRecords = 256;

 private:
  struct Batch {
    std::unique_ptr<BeaconPayload[]> payloads;
    std::size_t count = 0;
    std::uint64_t number = 0;  // its place among the batches
  };
  struct Worker {
    std::thread thread;
    std::unique_ptr<ReportBlockFormatter> formatter;
    std::unique_ptr<char[]> text;  // the text of the batch being formatted
    Batch waiting;                 // under mutex_; count 0 when none
    Batch working;                 // the one being formatted and written
    std::condition_variable wake;  // a batch waits, its turn to write came, or the end
    bool onCaller = false;         // no thread could be started: the caller does its work
  };

  void Submit();  // hands the filling batch to its worker
  void Stop(bool abandon);
  void WorkerLoop(Worker& worker);
  // Takes the worker's waiting batch, formats it and writes it in its turn.
  // Called with the lock held; returns with it held, false when abandoning.
  bool ProcessBatch(Worker& worker, std::unique_lock<std::mutex>& lock);

  OutputFile& out_;
  Batch filling_;                       // the caller's
  std::uint64_t batchesSubmitted_ = 0;  // the caller's

  std::mutex mutex_;
  std::condition_variable placeFree_;  // a worker took its waiting batch
  std::array<Worker, 2> workers_;
  std::uint64_t batchesWritten_ = 0;  // under mutex_: the next batch to write
  bool finishing_ = false;            // under mutex_: no more batches come
  bool abandoning_ = false;           // under mutex_: write nothing more
};

}  // namespace ze4
