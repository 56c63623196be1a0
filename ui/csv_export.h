// File > Export CSV... off the window's thread: the rows are formatted and
// written by a worker while the window stays usable; progress and the end come
// back as signals on the window's thread. The file replaces an earlier one
// only when complete, so a cancelled or failed export leaves no file behind
// and an earlier file exactly as it was.
#pragma once

#include <QObject>
#include <QString>
#include <atomic>
#include <thread>

#include "status.h"
#include "store.h"

namespace ze4::ui {

class CsvExportJob : public QObject {
  Q_OBJECT

 public:
  explicit CsvExportJob(QObject* parent = nullptr);
  // Cancels a running export and waits for its worker.
  ~CsvExportJob() override;

  // Starts writing snapshots 1..store.SnapshotCount() to path (as the window
  // holds names, see file_names.h). The store may grow meanwhile (a live
  // session): the export writes the snapshots there were at the start. No new
  // load may begin until Finished has been emitted. False when an export is
  // already running.
  bool Start(const QString& path, const SnapshotStore& store);
  // Asks the running export to stop; Finished follows with ExportEnd::Cancelled
  // (or Written, when the last row was already out).
  void Cancel() { cancel_ = true; }
  bool Running() const { return running_; }
  // Waits until the worker has ended (its Finished is still delivered by the
  // event loop).
  void Wait();

 signals:
  // Rows written so far of total; at most every few thousand rows.
  void Progress(long long written, long long total);
  // The export is over. error: why it failed (empty otherwise).
  void Finished(ze4::ui::ExportEnd end, long long beacons, const QString& path,
                const QString& error);

 private:
  std::thread worker_;
  std::atomic<bool> cancel_ = false;
  bool running_ = false;
};

}  // namespace ze4::ui
