/*
 * Runs a CSV export on a worker thread. Start takes a view of the store on the calling thread and
 * hands it to a worker that writes it with WriteCsvFile. Each progress callback posts Progress as
 * a queued call and lets the write go on only while cancel_ is unset. The worker ends by posting a
 * call that joins it, clears running_ and emits Finished.
 */
#include "csv_export.h"

#include <QMetaObject>
#include <new>
#include <system_error>

#include "csv.h"
#include "file_names.h"

namespace ze4::ui {

CsvExportJob::CsvExportJob(QObject* parent) : QObject(parent) {}

CsvExportJob::~CsvExportJob() {
  // Set first, so the progress callback returns false and the worker stops early instead of the
  // join waiting for the whole file.
  cancel_ = true;
  Wait();
}

bool CsvExportJob::Start(const QString& path, const SnapshotStore& store) {
  if (running_) return false;
  // Assigning over a joinable std::thread terminates the program, so any earlier worker is joined
  // first.
  Wait();
  cancel_ = false;
  running_ = true;
  const std::string bytes = EncodeFileName(path).toStdString();
  // Taken here, on the window's thread, which is the one that adds snapshots.
  SnapshotView view;
  try {
    view = store.View();
  } catch (...) {
    running_ = false;
    throw;
  }
  const auto work = [this, path, bytes, snapshots = std::move(view)] {
    const long long total = snapshots.SnapshotCount();
    std::string error;
    bool ok = false;
    try {
      ok = WriteCsvFile(bytes, snapshots, &error, [this](long long written, long long all) {
        QMetaObject::invokeMethod(
            this, [this, written, all] { emit Progress(written, all); }, Qt::QueuedConnection);
        return !cancel_.load();
      });
    } catch (const std::bad_alloc&) {
      error = "out of memory";
    } catch (const std::system_error& e) {  // no writer thread could be started
      error = e.what();
    }
    ExportEnd end = ExportEnd::Written;
    // A cancel is told apart from a failure only by the error text matching kCsvCancelled.
    if (!ok) end = error == kCsvCancelled ? ExportEnd::Cancelled : ExportEnd::Failed;
    const QString why = ok ? QString() : CoreText(error);
    QMetaObject::invokeMethod(
        this,
        [this, end, total, path, why] {
          Wait();
          running_ = false;
          emit Finished(end, total, path, why);
        },
        Qt::QueuedConnection);
  };
  try {
    worker_ = std::thread(work);
  } catch (...) {  // no thread to be had: no export runs
    running_ = false;
    throw;
  }
  return true;
}

void CsvExportJob::Wait() {
  if (worker_.joinable()) worker_.join();
}

}  // namespace ze4::ui
