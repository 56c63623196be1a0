// The log loader: the one routine that turns a beacon log into snapshots,
// and the facade every front end (window, command-line tool, tests) drives.
//
// A load reads the log in large blocks, collects its KISS frames, examines
// the AX.25 addresses of every frame that holds them, decodes each beacon into
// the next snapshot and hands it to the run's outputs. It tells the front end what
// happens through a LoadObserver; no toolkit type crosses this interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue.h"
#include "file_id.h"
#include "store.h"

namespace ze4 {

// How a load ended. Exactly one of these tells a load that did not read its
// log to the end: !logOpened, readFailed, logChanged, outOfMemory, stopped.
// Each failure was told once through LoadObserver::Problem.
struct LoadResult {
  bool logOpened = false;    // false: nothing changed, logError says why
  bool readFailed = false;   // reading the log failed midway (logError says why)
  bool logChanged = false;   // the log shrank while being read (logError names both sizes)
  bool outOfMemory = false;  // memory ran out (logError: "... out of memory after N beacons")
  bool stopped = false;      // the front end ended the load before the log's end
  std::string logError;
  std::uint64_t bytesRead = 0;
  std::uint64_t fileSize = 0;    // the log's size when it was opened
  long long framesExamined = 0;  // frames that held both addresses
  long long beacons = 0;         // accepted beacons = SnapshotCount after the load
  // The report: started when the setting was on as the load began. It
  // replaced the previous file (reportWritten) only when complete; a load
  // that was stopped or ran out of memory discards it, leaving the previous
  // file as it was. A load that ended early because of its log (readFailed,
  // logChanged) keeps the report of the beacons read.
  bool reportStarted = false;
  bool reportFailed = false;  // creating, writing or replacing it failed (reportError says why)
  bool reportWritten = false;
  std::string reportPath;
  std::string reportError;
  // The other outputs (LoadSinks::more), each as the report is told above.
  struct Output {
    bool failed = false;   // creating, writing or closing it failed (error says why)
    bool written = false;  // put in place, complete
    std::string path;
    std::string error;
  };
  std::vector<Output> outputs;

  // The log was read to its end and every output was written.
  bool Ok() const {
    if (!logOpened || readFailed || logChanged || outOfMemory || stopped || reportFailed)
      return false;
    for (const Output& o : outputs)
      if (o.failed) return false;
    return true;
  }
};

// What the front end sees of a load. Every call comes on the thread that
// called LoadBeaconLog.
class LoadObserver {
 public:
  virtual ~LoadObserver() = default;
  // The log opened and is about to be read (not called when it could not be opened).
  virtual void LoadStarted(const std::string& /*logPath*/, std::uint64_t /*fileSize*/) {}
  // Source callsign text of every frame examined (frames of at least 15 positions).
  virtual void SourceCall(std::string_view /*text*/) {}
  // Whether a report is wanted (in the window, its Write TLM File setting);
  // asked when the load starts and again for every beacon.
  virtual bool WriteReport() { return false; }
  // Snapshot k was decoded (and handed to the outputs).
  virtual void BeaconDecoded(long long /*k*/, const SnapshotRecord& /*rec*/) {}
  // Called after every block read (64 KiB): bytesRead of fileSize so far. A
  // window lets its pending events run from here.
  virtual void LetEventsRun(std::uint64_t /*bytesRead*/, std::uint64_t /*fileSize*/) {}
  // Asked after every LetEventsRun: true ends the load at once (the program is
  // closing, the run was interrupted). The snapshots decoded so far stay,
  // the outputs are discarded; LoadResult::stopped is set.
  virtual bool StopRequested() { return false; }
  // One message per failure, naming the file and the reason.
  virtual void Problem(std::string_view /*message*/) {}
  // The load is over; called once for every LoadBeaconLog call, also when the
  // log could not be opened or the load was refused.
  virtual void LoadEnded(const LoadResult& /*result*/) {}
};

// An output of a load, fed every decoded beacon in snapshot order: the .tlm
// report and the CSV (report/), and any output to come. Outputs sit behind
// this interface so that the decoder does not depend on the libraries that
// write them, and so that a load treats them all alike: begun once the log
// opened, fed, flushed after each piece of a stream, then put in place when
// the load is complete or dropped when it was stopped.
// Where a beacon came from: its frame's bytes after the KISS command byte
// (positions 2 up to the 512th, as the decoder keeps them), and the offset of
// the frame's first byte (the command byte) in the log or stream.
struct BeaconOrigin {
  std::span<const std::uint8_t> frame;
  std::uint64_t offset = 0;
};

class BeaconSink {
 public:
  virtual ~BeaconSink() = default;
  // Creates the output of the log at logPath (whose identity is logId). False
  // when it could not be created; Error() says why.
  virtual bool Begin(const std::string& logPath, const FileId& logId) = 0;
  // Takes snapshot k: its payload and what it decodes to. False when
  // writing failed.
  virtual bool Take(long long k, const SnapshotRecord& rec) = 0;
  // Takes snapshot k with the frame it came in; a load feeds its outputs
  // through here. Outputs made from the snapshot alone leave it as it is.
  virtual bool TakeFrom(long long k, const SnapshotRecord& rec, const BeaconOrigin& /*origin*/) {
    return Take(k, rec);
  }
  // Writes out everything taken so far. A stream load calls it after each
  // piece of the stream, so that the outputs of an interrupted stream hold
  // every beacon received. False when writing failed.
  virtual bool Flush() { return true; }
  // Writes out everything taken, short of putting the output in place: what
  // may take long (the last blocks, the disk) is done before the load makes
  // its last check for a stop. False when writing failed.
  virtual bool Complete() { return Flush(); }
  // Closes the output and puts it in place of the previous one. False when
  // that failed (the previous file then stays).
  virtual bool Close() = 0;
  // Drops the output: the previous file stays exactly as it was.
  virtual void Discard() = 0;
  virtual const std::string& Path() const = 0;
  virtual const std::string& Error() const = 0;
};

// The outputs one load feeds. Adding an output is one more entry in `more`.
struct LoadSinks {
  // The report: begun when the observer's WriteReport() says so as the load
  // starts, and fed while it still says so. Its outcome is told in
  // LoadResult's report fields.
  BeaconSink* report = nullptr;
  // Every other output (the CSV), fed every beacon. Their outcomes are
  // LoadResult::outputs, in this order.
  std::vector<BeaconSink*> more;
};

// Owner of the loader's state: the snapshot store and the frame collector
// live here for the whole run; nothing is global.
class BeaconLoader {
 public:
  BeaconLoader();
  ~BeaconLoader();
  BeaconLoader(const BeaconLoader&) = delete;
  BeaconLoader& operator=(const BeaconLoader&) = delete;

  // Reads the log at path, as large as it was when opened (bytes appended
  // during the load are not read). Only regular files are read; a log that cannot be
  // opened changes nothing (no report, store untouched) and is reported
  // through observer.Problem. The report is created only after the log
  // opened, and only when the observer's setting is on at that moment; the
  // other outputs are created once the log opened.
  // A log that shrinks or cannot be read further ends the load; memory
  // running out (std::bad_alloc anywhere in the load, the observer's
  // callbacks included) ends it too. In every case the snapshots decoded so
  // far stay and the failure is told once through observer.Problem.
  LoadResult LoadBeaconLog(const std::string& path, LoadObserver& observer,
                           const LoadSinks& sinks = {});

  // The stream source: a load fed piece by piece (from a socket, a pipe)
  // instead of read from a file, and decoded and reported by the same code.
  // BeginStream starts it as a file load starts (count 0, LoadStarted with
  // size 0, outputs created); name stands for the log in the outputs' paths
  // and in messages, and nameId (when valid) is the file the stream is
  // recorded to, which no output ever replaces. False, with
  // nothing changed, when a load is already running.
  bool BeginStream(const std::string& name, const FileId& nameId, LoadObserver& observer,
                   const LoadSinks& sinks);
  // Decodes n more bytes of the stream, then flushes the outputs; how the
  // stream is split into pieces does not change the result. False when the
  // stream cannot go on (memory ran out: EndStream tells it).
  bool FeedStream(const std::uint8_t* data, std::size_t n);
  // False once memory ran out in the stream (also as it began): it cannot go
  // on, and EndStream tells it.
  bool StreamCanGoOn() const;
  // True while a frame is being collected: bytes came after the last FEND.
  // A stream cut at this point (a lost connection) ends the frame with FEND.
  bool StreamInFrame() const;
  // End of the stream: a frame cut off by it is examined as at the end of a
  // log file, the outputs closed, LoadEnded called. Returns the result.
  LoadResult EndStream();

  const SnapshotStore& Store() const { return store_; }
  long long SnapshotCount() const { return store_.SnapshotCount(); }
  SnapshotRecord Snapshot(long long k) const { return store_.Snapshot(k); }

  // Snapshots 1..count from now on read from pages kept elsewhere (an
  // archive's timeline), a few at a time (see SnapshotStore::ReadFrom), until
  // the next load. Not while a load runs.
  void ReadSnapshotsFrom(long long count, std::shared_ptr<SnapshotPages> pages) {
    if (load_ == nullptr) store_.ReadFrom(count, std::move(pages));
  }

  // When false, snapshots are counted and handed to the observer but not kept
  // (for tools that stream a log of any size in bounded memory). Default true.
  void SetRetainSnapshots(bool retain) { retain_ = retain; }

  // True while LoadBeaconLog runs or a stream is open (an observer callback may ask).
  bool Loading() const { return load_ != nullptr; }

 private:
  struct Load;  // the state of the running load, file or stream
  void StartLoad(const std::string& name, const FileId& nameId, LoadObserver& observer,
                 const LoadSinks& sinks, LoadResult result);
  LoadResult FinishLoad();

  SnapshotStore store_;
  bool retain_ = true;
  std::unique_ptr<Load> load_;
};

}  // namespace ze4
