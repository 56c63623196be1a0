// The Graph: one channel over the snapshots of a load, one row per snapshot,
// rows labelled by the snapshot's SeqNo.
//
// Large loads are drawn from at most two points per pixel column (each
// column's minimum and maximum, in row order), so the line looks the same as
// with every point but costs what the pixels cost; with a RowSummary those
// extremes come from the summary, which reads each channel's records once per
// load. Zooming re-reads the rows in view; hovering shows the nearest row's SeqNo and value; a
// click picks a row; the shown snapshot is marked by a vertical line.
#pragma once

#include <QChartView>
#include <QImage>
#include <QList>
#include <QPointF>
#include <QString>
#include <QStringList>
#include <algorithm>

#include "askers.h"
#include "row_summary.h"
#include "store.h"

class QCategoryAxis;
class QLineSeries;
class QScatterSeries;
class QValueAxis;

namespace ze4::ui {

// Appends to out the points drawn for rows first..last (x = row number,
// y = valueAt(row)): every row when there are at most 2 x columns of them,
// otherwise, for each of `columns` equal runs of rows, the row holding the
// run's minimum and the row holding its maximum, in row order.
// Appends the two points of one column's extremes in row order (one point
// when the same row holds both).
inline void AppendExtremes(const RowExtremes& e, QList<QPointF>& out) {
  const bool minFirst = e.minRow <= e.maxRow;
  out.append(QPointF(static_cast<double>(minFirst ? e.minRow : e.maxRow),
                     minFirst ? e.minValue : e.maxValue));
  if (e.minRow != e.maxRow)
    out.append(QPointF(static_cast<double>(minFirst ? e.maxRow : e.minRow),
                       minFirst ? e.maxValue : e.minValue));
}

template <class ValueAt>
void DecimateRows(long long first, long long last, int columns, ValueAt&& valueAt,
                  QList<QPointF>& out) {
  const long long n = last - first + 1;
  if (n <= 0) return;
  if (columns < 1 || n <= 2LL * columns) {
    out.reserve(out.size() + n);
    for (long long r = first; r <= last; ++r)
      out.append(QPointF(static_cast<double>(r), valueAt(r)));
    return;
  }
  out.reserve(out.size() + 2LL * columns);
  for (long long c = 0; c < columns; ++c) {
    const long long from = first + n * c / columns;
    const long long to = first + n * (c + 1) / columns - 1;
    long long minRow = from, maxRow = from;
    double minValue = valueAt(from), maxValue = minValue;
    for (long long r = from + 1; r <= to; ++r) {
      const double v = valueAt(r);
      if (v < minValue) {
        minValue = v;
        minRow = r;
      }
      if (v > maxValue) {
        maxValue = v;
        maxRow = r;
      }
    }
    AppendExtremes(RowExtremes{minRow, maxRow, minValue, maxValue}, out);
  }
}

// The points drawn for rows first..last of `channel` over `columns` pixel
// columns. Like DecimateRows, but when a column holds at least one whole run
// of the summary, the rows are grouped in whole runs (each group no wider than
// a column, so up to two groups and four points a column) whose extremes come
// from the summary (which first reads the rows of the channel it has not
// summarised yet); only the rows before the first and after the last whole
// run are read from the store. The line drawn is still exact to the pixel: every row's value lies
// within the extremes of a point at most one column away. summary may be null.
void ReduceRows(const SnapshotStore& store, RowSummary* summary, int channel, long long first,
                long long last, int columns, QList<QPointF>& out);

// Up to `wanted` rows spread evenly over first..last, first and last included,
// for the row axis labels.
QList<long long> LabelRows(long long first, long long last, int wanted);

class ChannelChart : public QChartView {
  Q_OBJECT

 public:
  explicit ChannelChart(QWidget* parent = nullptr);

  // Charts `channel` of snapshots 1..rows of store; unit and decimalSep are
  // for the hover text. The store (and the summary, which may be null) must
  // outlive the chart's use of them.
  void Plot(const SnapshotStore& store, long long rows, int channel, const QString& unit,
            char decimalSep, RowSummary* summary = nullptr);
  // Charts nothing: no rows, no axes.
  void Clear();

  // Marks row (1..RowCount) as the snapshot on screen; 0 removes the mark.
  void SetMarkedRow(long long row);
  long long MarkedRow() const { return marked_; }
  QLineSeries* MarkSeries() const { return markLine_; }

  // The row a click at a point of the viewport picks: the drawn point nearest
  // to it when one lies within a few pixels, else the row under it; 0 when
  // the point lies outside the plot area or nothing is charted.
  long long RowAt(const QPoint& viewportPos) const;

  long long RowCount() const { return rows_; }
  double RowValue(long long row) const;   // the channel's value in row (1..RowCount)
  QString RowLabel(long long row) const;  // SeqNo of row in decimal
  QLineSeries* Series() const { return series_; }
  QStringList RowAxisLabels() const;  // the labels drawn under the chart

  // Shows rows first..last (a zoom), or every row.
  void ShowRows(double first, double last);
  void ResetZoom();
  long long FirstRowShown() const;
  long long LastRowShown() const;

  // The hover text for a point of the viewport ("SeqNo 261: 2.50 V"), empty
  // when no row is near it.
  QString HoverText(const QPoint& viewportPos) const;

  // The saved picture carries `title` (channel, unit, log) above the chart,
  // and the save dialog suggests `suggestedPath`.
  void SetPictureTitle(const QString& title) { pictureTitle_ = title; }
  void SetSuggestedPngPath(const QString& path) { suggestedPng_ = path; }
  // The picture SavePng writes: the title band over the chart.
  QImage Picture();
  // Writes Picture() as a PNG image; false when that failed (*error says why).
  bool SavePng(const QString& path, QString* error = nullptr);
  void SetSaveFileAsker(SaveFileAsker asker) { saveFileAsker_ = std::move(asker); }
  // Context menu command: asks for a path and saves.
  void SavePngCommand();

 signals:
  void Problem(const QString& text);
  // The operator clicked the chart on row (1..RowCount) without dragging.
  void RowClicked(long long row);

 protected:
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool viewportEvent(QEvent* event) override;

 private:
  void Redraw();
  void RedrawMark();
  void OnRowRangeChanged(qreal min, qreal max);
  int PixelColumns() const;

  const SnapshotStore* store_ = nullptr;
  RowSummary* summary_ = nullptr;
  long long rows_ = 0;
  int channel_ = 0;
  QString unit_;
  char decimalSep_ = '.';
  double first_ = 1;  // rows in view
  double last_ = 1;
  bool redrawing_ = false;
  long long marked_ = 0;
  // A left press waits here until the mouse moves far enough to be a drag
  // (a zoom); released before that, it is a click on a row.
  bool pressPending_ = false;
  QPoint pressPos_;
  QLineSeries* series_ = nullptr;
  QLineSeries* markLine_ = nullptr;
  QScatterSeries* markDot_ = nullptr;
  QCategoryAxis* rowAxis_ = nullptr;
  QValueAxis* valueAxis_ = nullptr;
  QString pictureTitle_;
  QString suggestedPng_;
  SaveFileAsker saveFileAsker_;
};

}  // namespace ze4::ui
