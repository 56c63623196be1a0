// A stream session: the bytes of a modem (or of a pipe) recorded to a new log
// before they are decoded, then decoded by the loader as a log file is, into
// a report and a CSV that are written as journals, so that a session cut off
// at any point keeps every beacon it received. The front end brings the bytes
// (its transport: a socket, a serial port, standard input) and shows what
// happens (its LoadObserver); the rules live here once:
//  - every output is a new file: nothing a session makes ever replaces one;
//  - bytes are recorded before they are decoded, so the recording, loaded
//    again, gives the very report and CSV the session wrote;
//  - a frame a lost connection cut off ends with FEND, in the recording and
//    the decoder alike, so the next connection's bytes start a frame of their own;
//  - a session that could not start leaves nothing it created behind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "csv.h"
#include "journal.h"
#include "loader.h"

namespace ze4 {

// The outputs of one session.
struct StreamOutputs {
  // The recording; empty for none (a log read from standard input).
  std::string recordingPath;
  // What stands for the log in the report's name and in messages when there
  // is no recording ("-" for standard input).
  std::string streamName = "-";
  // Whether a report is written at all; the observer's setting is asked too.
  bool report = true;
  // The report's path: empty for the name beside the recording's, "-" for
  // standard output.
  std::string reportPath;
  // The CSV's path: empty for none, "-" for standard output.
  std::string csvPath;
  char decimalSep = '.';
  // Outputs the front end owns (the archive), fed after the CSV.
  std::vector<BeaconSink*> more;
  // The archive the session adds to, when it has one: no other output may be it.
  std::string archivePath;
};

class StreamSession {
 public:
  // loader and observer outlive the session.
  StreamSession(BeaconLoader& loader, LoadObserver& observer);
  ~StreamSession();
  StreamSession(const StreamSession&) = delete;
  StreamSession& operator=(const StreamSession&) = delete;

  enum class StartFailure {
    kNone,
    kNameTaken,    // an output's name is taken: a session never writes over a file
    kFailed,       // an output could not be created (Error() says why)
    kOutOfMemory,  // before anything was decoded; nothing was written
    kBusy,         // the loader is running another load
  };
  // Creates the recording, the CSV (with its header) and the report, and
  // begins the stream load. On failure, removes every file it created and
  // says why in Error() (and nothing through the observer: the front end
  // tells it).
  StartFailure Start(const StreamOutputs& outputs);

  // Records, decodes and flushes one received piece. False when the session
  // cannot go on: the recording failed (what is decoded must be what is
  // kept; Error() says why) or memory ran out (told when the session ends).
  bool Take(const std::uint8_t* data, std::size_t n);
  // The connection ended: a frame it cut off is closed. False as for Take.
  bool ConnectionLost();

  struct Result {
    LoadResult load;
    bool recordingFailed = false;  // writing or closing the recording failed (Error() says why)
    bool recordingCloseFailed = false;  // of them, closing it: nothing was told of it before
    bool outOfMemory = false;
    bool csvFailed = false;
    std::uint64_t bytesTaken = 0;
    // The session received everything it was given and every output was written.
    bool Ok() const { return load.Ok() && !recordingFailed && !outOfMemory && !csvFailed; }
  };
  // Ends the load (a frame cut off is examined as at the end of a log) and
  // closes every output, telling each failure once through the observer
  // (except the recording's, which Error() holds). Once only; later calls
  // return the same result.
  Result Finish();
  // After Finish: removes the recording and the report this session created,
  // for a session that received nothing and would only leave empty files in
  // the way of the next one under that name.
  void RemoveCreated();

  bool Running() const { return running_; }
  bool RecordingFailed() const { return result_.recordingFailed; }
  // Start found the recording's name taken.
  bool RecordingNameTaken() const { return recording_.Exists(); }
  std::uint64_t BytesTaken() const { return bytesTaken_; }
  const std::string& RecordingPath() const { return outputs_.recordingPath; }
  // The report's path once it is created; empty when there is none.
  const std::string& ReportPath() const;
  // The last failure of the session's own files, e.g. "cannot write <path>: No space left on
  // device".
  const std::string& Error() const { return error_; }

 private:
  class Observer;  // the front end's observer, with the report's setting and quiet starts
  StartFailure Abandon(StartFailure why);

  BeaconLoader& loader_;
  LoadObserver& front_;
  StreamOutputs outputs_;
  JournalFile recording_;
  // Made at Start, with the paths and the decimal separator.
  std::unique_ptr<CsvSink> csv_;
  std::unique_ptr<JournalReport> report_;
  std::unique_ptr<Observer> observer_;
  Result result_;
  std::string error_;
  std::uint64_t bytesTaken_ = 0;
  bool running_ = false;
};

}  // namespace ze4
