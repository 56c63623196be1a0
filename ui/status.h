// The words the window says about its work: the status bar while a load or
// an export runs, and the one outcome of each when it ends.
#pragma once

#include <QLabel>
#include <QString>
#include <cstdint>
#include <string>

#include "askers.h"
#include "loader.h"

namespace ze4::ui {

// A text of the core (a message naming a file by its bytes) as the window
// shows it: bytes that are not UTF-8 as \xFF.
QString CoreText(const std::string& text);

// The text with its first letter in upper case.
QString Sentence(const QString& text);

// "1 beacon", "17 beacons".
QString Beacons(long long n);

// The title of the window: "pass1.kss - <caption>", or the caption alone when
// no log is named.
QString WindowTitleFor(const QString& logPath, const QString& caption);
// The title during and after a live session: its recording and the modem,
// "Q7KZ-20260312T101500Z.kss (modem localhost:8001) - <caption>", or
// "Modem localhost:8001 - <caption>" when there is no recording to name.
QString LiveWindowTitle(const QString& recordingPath, const QString& where, const QString& caption);

// The report of a load is about this many times the size of its log (a log
// of beacons alone; other frames in a log only make the report smaller).
inline constexpr double kReportBytesPerLogByte = 24.3;
long long EstimatedReportBytes(long long logBytes);
// A report larger than this, or than half the free space where it goes, is
// asked about before the load.
inline constexpr long long kLargeReportBytes = 1'000'000'000;
bool ReportNeedsAsking(const ReportRoom& room);
// The question, naming the log, the report's estimated size and the free space.
QString ReportQuestionText(const QString& logPath, const ReportRoom& room);
// "3.8 GB", in the locale's decimal separator.
QString DataSize(long long bytes);

// The status bar while a log loads: "Loading pass1.kss ...".
QString LoadingText(const QString& logPath);
// The figure on the progress bar while a log loads: "42 %, 1234 beacons".
QString LoadProgressText(int percent, long long beacons);
// Per cent of the log read, 0..100.
int PercentRead(std::uint64_t bytesRead, std::uint64_t fileSize);

// How a load ended, in one text for the status bar and, when something went
// wrong, the one message box after the load. logPath as the window holds it
// (see file_names.h). declinedReport: the estimated size of the report the
// operator chose not to write for this log, 0 when not asked.
struct LoadOutcome {
  QString text;
  bool failed = false;  // worth a message box: the log, or its report, failed
};
LoadOutcome DescribeLoad(const LoadResult& result, const QString& logPath,
                         long long declinedReport = 0);

// How an export of `beacons` beacons to path ended: written, failed (error
// says why) or cancelled.
enum class ExportEnd { Written, Failed, Cancelled };
QString DescribeExport(ExportEnd end, long long beacons, const QString& path, const QString& error);
// The status bar while an export runs: "Exporting 1234 of 200000 beacons to x.csv".
QString ExportingText(long long written, long long total, const QString& path);

// A one-line label that shows as much of its text as fits, "..." in the
// middle, with the whole text as its tooltip. It asks for no width of its
// own, so a long path in it never widens the window.
class ElidedLabel : public QLabel {
 public:
  explicit ElidedLabel(QWidget* parent = nullptr);
  void SetFullText(const QString& text);
  const QString& FullText() const { return full_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void Elide();
  QString full_;
};

}  // namespace ze4::ui
