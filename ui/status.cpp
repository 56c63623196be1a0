/*
 * Builds the texts the window shows about loads, reports and exports, from a load's result,
 * counts, sizes and paths. DescribeLoad joins one sentence about the beacons, one about an early
 * end, and one about the report, marking the outcome failed when the log, a read or the report
 * went wrong. ElidedLabel keeps its whole text and elides it again to the width it has each time
 * it is resized.
 */
#include "status.h"

#include <QLocale>
#include <algorithm>
#include <cmath>

#include "file_names.h"

namespace ze4::ui {

QString CoreText(const std::string& text) { return DisplayFileName(DecodeFileName(text)); }

QString Sentence(const QString& text) {
  // Empty text, or text not starting with a lower-case letter, is returned unchanged.
  if (text.isEmpty() || !text[0].isLower()) return text;
  return text[0].toUpper() + text.mid(1);
}

QString Beacons(long long n) {
  return n == 1 ? QStringLiteral("1 beacon") : QStringLiteral("%1 beacons").arg(n);
}

QString WindowTitleFor(const QString& logPath, const QString& caption) {
  if (logPath.isEmpty()) return caption;
  return QStringLiteral("%1 - %2").arg(DisplayBaseName(logPath), caption);
}

QString LiveWindowTitle(const QString& recordingPath, const QString& where,
                        const QString& caption) {
  if (recordingPath.isEmpty()) return QStringLiteral("Modem %1 - %2").arg(where, caption);
  return QStringLiteral("%1 (modem %2) - %3").arg(DisplayBaseName(recordingPath), where, caption);
}

long long EstimatedReportBytes(long long logBytes) {
  // A log of 1,000,000 bytes gives an estimate of 24,300,000.
  return std::llround(static_cast<double>(logBytes) * kReportBytesPerLogByte);
}

bool ReportNeedsAsking(const ReportRoom& room) {
  if (room.estimate > kLargeReportBytes) return true;
  // Free space counts only when known: 400 MB to go where 600 MB is free is asked about, as 400 is
  // more than 300.
  return room.freeBytes && room.estimate > *room.freeBytes / 2;
}

QString DataSize(long long bytes) {
  // SI sizes step by 1000, shown with one decimal.
  return QLocale().formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat);
}

QString ReportQuestionText(const QString& logPath, const ReportRoom& room) {
  QString text = QStringLiteral("The report of %1 would take about %2")
                     .arg(DisplayBaseName(logPath), DataSize(room.estimate));
  if (room.freeBytes) text += QStringLiteral(" (%1 free there)").arg(DataSize(*room.freeBytes));
  return text + QStringLiteral(
                    ".\n\nWrite the report, or load the log without one? Settings > Write TLM File "
                    "stays as it is.");
}

int PercentRead(std::uint64_t bytesRead, std::uint64_t fileSize) {
  // An empty file counts as read; bytes read beyond the size still give 100.
  if (fileSize == 0) return 100;
  return static_cast<int>(std::min(bytesRead, fileSize) * 100 / fileSize);
}

QString LoadingText(const QString& logPath) {
  return QStringLiteral("Loading %1 ...").arg(DisplayFileName(logPath));
}

QString LoadProgressText(int percent, long long beacons) {
  return QStringLiteral("%1 %, %2").arg(percent).arg(Beacons(beacons));
}

LoadOutcome DescribeLoad(const LoadResult& r, const QString& logPath, long long declinedReport) {
  LoadOutcome out;
  // A log that didn't open gets only its error, no counts or report sentence.
  if (!r.logOpened) {
    out.text = Sentence(CoreText(r.logError)) + '.';
    out.failed = true;
    return out;
  }
  const QString name = DisplayBaseName(logPath);
  const QString frames = r.framesExamined == 1
                             ? QStringLiteral("1 frame examined")
                             : QStringLiteral("%1 frames examined").arg(r.framesExamined);
  QStringList parts;
  if (r.beacons == 0) {
    parts << QStringLiteral("%1: no beacons from Q7KZ in this log (%2).").arg(name, frames);
  } else {
    parts << QStringLiteral("%1: %2, %3.").arg(name, Beacons(r.beacons), frames);
  }
  if (r.readFailed || r.logChanged || r.outOfMemory) {
    // The load ended early: what was decoded so far stays on screen.
    parts << Sentence(CoreText(r.logError)) +
                 (r.beacons > 0 ? QStringLiteral("; the beacons decoded before that are shown.")
                                : QStringLiteral("."));
    out.failed = true;
  }
  // A declined report is named before report off, as neither started.
  if (!r.reportStarted && declinedReport > 0) {
    parts << QStringLiteral("No report for this log, as chosen (it would take about %1).")
                 .arg(DataSize(declinedReport));
  } else if (!r.reportStarted) {
    parts << QStringLiteral("Report off.");
  } else if (r.reportFailed) {
    parts << QStringLiteral("Report not written: %1.").arg(CoreText(r.reportError));
    out.failed = true;
  } else if (r.reportWritten) {
    parts << QStringLiteral("Report written to %1.").arg(CoreText(r.reportPath));
  } else {
    // Started, neither failed nor written: the load ended early.
    parts << QStringLiteral(
                 "No report written, as the load did not end; any earlier %1 is left "
                 "as it was.")
                 .arg(CoreText(r.reportPath));
  }
  out.text = parts.join(' ');
  return out;
}

QString DescribeExport(ExportEnd end, long long beacons, const QString& path,
                       const QString& error) {
  switch (end) {
    case ExportEnd::Written:
      return QStringLiteral("Exported %1 to %2.").arg(Beacons(beacons), DisplayFileName(path));
    case ExportEnd::Cancelled:
      return QStringLiteral("Export cancelled: %1 not written.").arg(DisplayFileName(path));
    // Failed leaves the switch for the error text below.
    case ExportEnd::Failed: break;
  }
  return QStringLiteral("Export failed: %1.").arg(error);
}

QString ExportingText(long long written, long long total, const QString& path) {
  return QStringLiteral("Exporting %1 of %2 to %3")
      .arg(written)
      .arg(Beacons(total), DisplayFileName(path));
}

ElidedLabel::ElidedLabel(QWidget* parent) : QLabel(parent) {
  // An ignored horizontal policy lets the layout give any width, however long the text.
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  setMinimumWidth(0);
  // Plain text keeps a path from being read as rich text.
  setTextFormat(Qt::PlainText);
}

void ElidedLabel::SetFullText(const QString& text) {
  full_ = text;
  setToolTip(text);
  Elide();
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  // The width changed, so the text is elided again from the full text.
  Elide();
}

void ElidedLabel::Elide() {
  // Elides to the width inside the frame and margins, never below 0.
  setText(fontMetrics().elidedText(full_, Qt::ElideMiddle, std::max(0, contentsRect().width())));
}

}  // namespace ze4::ui
