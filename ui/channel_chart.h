// The Graph: one channel over the snapshots of a load, one row per snapshot,
// rows labelled by the snapshot's SeqNo.
//
// Large loads are drawn from at most two points per pixel column (each
// column's minimum and maximum, in row order), so the line looks the same as
// with every point but costs what the pixels cost. Zooming re-reads the rows
// in view; hovering shows the nearest row's SeqNo and value.
#pragma once

#include <QChartView>
#include <QList>
#include <QPointF>
#include <QString>
#include <QStringList>
#include <algorithm>

#include "askers.h"
#include "decoder/store.h"

class QCategoryAxis;
class QLineSeries;
class QValueAxis;

namespace ze4::ui {

// Appends to out the points drawn for rows first..last (x = row number,
// y = valueAt(row)): every row when there are at most 2 x columns of them,
// otherwise, for each of `columns` equal runs of rows, the row holding the
// run's minimum and the row holding its maximum, in row order.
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
    const long long a = std::min(minRow, maxRow), b = std::max(minRow, maxRow);
    out.append(QPointF(static_cast<double>(a), a == minRow ? minValue : maxValue));
    if (b != a) out.append(QPointF(static_cast<double>(b), b == minRow ? minValue : maxValue));
  }
}

// Up to `wanted` rows spread evenly over first..last, first and last included,
// for the row axis labels.
QList<long long> LabelRows(long long first, long long last, int wanted);

class ChannelChart : public QChartView {
  Q_OBJECT

 public:
  explicit ChannelChart(QWidget* parent = nullptr);

  // Charts `channel` of snapshots 1..rows of store; unit and decimalSep are
  // for the hover text. The store must outlive the chart's use of it.
  void Plot(const SnapshotStore& store, long long rows, int channel, const QString& unit,
            char decimalSep);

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

  // Writes the chart as a PNG image; false when that failed.
  bool SavePng(const QString& path);
  void SetSaveFileAsker(SaveFileAsker asker) { saveFileAsker_ = std::move(asker); }
  // Context menu command: asks for a path and saves.
  void SavePngCommand();

 signals:
  void Problem(const QString& text);

 protected:
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool viewportEvent(QEvent* event) override;

 private:
  void Redraw();
  void OnRowRangeChanged(qreal min, qreal max);
  int PixelColumns() const;

  const SnapshotStore* store_ = nullptr;
  long long rows_ = 0;
  int channel_ = 0;
  QString unit_;
  char decimalSep_ = '.';
  double first_ = 1;  // rows in view
  double last_ = 1;
  bool redrawing_ = false;
  QLineSeries* series_ = nullptr;
  QCategoryAxis* rowAxis_ = nullptr;
  QValueAxis* valueAxis_ = nullptr;
  SaveFileAsker saveFileAsker_;
};

}  // namespace ze4::ui
