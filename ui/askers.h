// The dialogs the window asks the operator through. Each is a plain function
// object, so tests and scripted runs can answer in place of the operator.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class QFileDialog;
class QWidget;

namespace ze4::ui {

// Asks for a log to open. Returns the chosen full path, empty when cancelled.
using OpenFileAsker =
    std::function<QString(QWidget* parent, const QString& initialName, const QStringList& filters,
                          const QString& preselected)>;
// Asks where to save a file. Returns the path, empty when cancelled.
using SaveFileAsker = std::function<QString(QWidget* parent, const QString& caption,
                                            const QString& suggestedPath, const QString& filter)>;
// Shows one failure to the operator.
using MessagePresenter = std::function<void(QWidget* parent, const QString& text)>;

// Go to beacon: by its snapshot number in the load (1..count) or by a
// sequence number: the first snapshot carrying it or, with `next`, the next
// one after the snapshot on screen (from the first again after the last).
struct GoToRequest {
  enum class By { Snapshot, SeqNo, Time };
  By by = By::Snapshot;
  long long number = 1;
  bool next = false;
  QString time = QString();  // By::Time: a time on the spacecraft's clock
  friend bool operator==(const GoToRequest&, const GoToRequest&) = default;
};
// Where a request led: the snapshot now on screen, or why none is.
struct GoToResult {
  QString error;           // empty: the snapshot is on screen
  long long snapshot = 0;  // the snapshot shown
  // By sequence number: the place of the snapshot shown among those
  // carrying it (1-based), and how many do.
  long long nth = 0;
  long long carriers = 0;
};
// Shows the snapshot a request names (the window's side of the dialog).
using GoToRunner = std::function<GoToResult(const GoToRequest& request)>;
// Asks which beacon to show, starting from `last`, and hands each request to
// `go` until the operator is done; a request that finds nothing is asked
// again with the reason. count: snapshots loaded.
using GoToAsker = std::function<void(QWidget* parent, const GoToRequest& last, long long count,
                                     const GoToRunner& go)>;
// What the dialog says once a request has shown its snapshot: for a sequence
// number, which of the beacons carrying it is on screen ("Snapshot 12: 1 of
// 15 beacons carrying sequence number 265."); empty for a snapshot number.
QString GoToFoundText(const GoToRequest& request, const GoToResult& result);

// The question before a load whose report would be very large: true to write
// the report, false to load the log without one. Asked before the load
// starts; Write TLM File stays as it is either way.
using ReportAsker = std::function<bool(QWidget* parent, const QString& question)>;
// The estimated size of the report of the log at logPath and the free space
// where it would go (empty when it cannot be told).
struct ReportRoom {
  long long estimate = 0;
  std::optional<long long> freeBytes;
};
using ReportRoomProbe = std::function<ReportRoom(const QString& logPath)>;
// Both together: the window asks through `ask` when `probe` finds the report
// too large (see ReportNeedsAsking in status.h).
struct ReportQuestion {
  ReportRoomProbe probe;
  ReportAsker ask;
};

// The interactive versions: Qt's file dialogs and a warning message box.
// Makes a file dialog list files by their names alone, never opening one to
// guess its type: closing any handle on an open archive's files would drop
// the locks SQLite holds on them for this program.
void KeepFilesShut(QFileDialog& dialog);

QString AskOpenFileDialog(QWidget* parent, const QString& initialName, const QStringList& filters,
                          const QString& preselected);
QString AskSaveFileDialog(QWidget* parent, const QString& caption, const QString& suggestedPath,
                          const QString& filter);
void ShowMessageBox(QWidget* parent, const QString& text);
void AskGoToDialog(QWidget* parent, const GoToRequest& last, long long count, const GoToRunner& go);
// A message box with "Write Report" and "Load Without Report"; Escape or
// closing it loads without the report, the answer that writes nothing.
bool AskReportBox(QWidget* parent, const QString& question);
// The log's size times the report's growth, and the free space of the log's
// folder, where the report goes.
ReportRoom ProbeReportRoom(const QString& logPath);

}  // namespace ze4::ui
