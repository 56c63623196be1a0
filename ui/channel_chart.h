// The Graph: one channel over the snapshots of a load, one row per snapshot,
// each drawn at its beacon number (its place in the load); or up to four
// channels side by side: on one plot, each on its own value axis; stacked,
// one plot under another sharing the row axis, its zoom and the mark; or the
// first against the second, a point a beacon (X-Y).
//
// Large loads are drawn from at most two points per pixel column (each
// column's minimum and maximum, in row order), so the line looks the same as
// with every point but costs what the pixels cost; with a RowSummary those
// extremes come from the summary, which reads each channel's records once per
// load. The line runs on from one beacon to the next only where the sequence
// number counts on by one (its 16-bit wrap included): beacons missing or a
// reboot break it, and a reboot is marked. The axis reads sequence numbers
// while they only rise over the rows in view, beacon numbers otherwise.
// Zooming re-reads the rows in view; hovering names the nearest beacon; a
// click picks a row; the shown snapshot is marked by a vertical line that
// can be dragged to another.
#pragma once

#include <QBrush>
#include <QChartView>
#include <QColor>
#include <QImage>
#include <QList>
#include <QMargins>
#include <QPen>
#include <QPointF>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "askers.h"
#include "row_axis.h"
#include "row_summary.h"
#include "sequence_steps.h"
#include "store.h"
#include "time_axis.h"
#include "two_halves.h"

class QCategoryAxis;
class QLineSeries;
class QScatterSeries;
class QValueAxis;

namespace ze4::ui {

// The points of a line and how they were gathered: each group is one row, or
// the extremes of the rows of one pixel column (or less). The line between
// two points of one group is always drawn (a break inside a pixel column
// cannot be seen); between groups it is drawn only where the sequence runs on.
struct ReducedLine {
  QList<QPointF> points;         // x = row number, y = value, in row order
  QList<qsizetype> groupStarts;  // index of each group's first point, ascending
  // For points drawn from a time column's extremes rather than from the
  // rows themselves: the rows of the point's column (its own row is found
  // among them when it is clicked). Empty when every point stands at its row.
  QList<std::pair<long long, long long>> columnRows;
  // Where such points stand on a time axis (NaN: at their row's time).
  QList<double> columnTimes;
};

// One channel's smallest and largest value over the beacons of a stretch
// of time, from x0 up to (not including) x1 (seconds from the row times'
// origin, as RowTimes::at), and their count.
struct TimeColumn {
  double x0 = 0, x1 = 0;
  double min = 0, max = 0;
  long long count = 0;
};
// The extremes of channel over about `columns` equal stretches of the times
// x0..x1, worked out without reading every beacon (an archive's block
// summaries); stretches without a beacon are left out. False when they
// cannot be had: the chart then reads the rows.
using TimeColumnSource = std::function<bool(int channel, double x0, double x1, int columns,
                                            std::vector<TimeColumn>& out)>;

// Appends the two points of one column's extremes in row order (one point
// when the same row holds both) as one group.
inline void AppendExtremes(const RowExtremes& e, ReducedLine& out) {
  out.groupStarts.append(out.points.size());
  const bool minFirst = e.minRow <= e.maxRow;
  out.points.append(QPointF(static_cast<double>(minFirst ? e.minRow : e.maxRow),
                            minFirst ? e.minValue : e.maxValue));
  if (e.minRow != e.maxRow)
    out.points.append(QPointF(static_cast<double>(minFirst ? e.maxRow : e.minRow),
                              minFirst ? e.maxValue : e.minValue));
}

// Appends the points drawn for rows first..last (x = row number,
// y = valueAt(row)): every row, each its own group, when there are at most 2
// x columns of them; otherwise, for each of `columns` equal runs of rows, the
// row holding the run's minimum and the row holding its maximum, in row order.
template <class ValueAt>
void DecimateRows(long long first, long long last, int columns, ValueAt&& valueAt,
                  ReducedLine& out) {
  const long long n = last - first + 1;
  if (n <= 0) return;
  if (columns < 1 || n <= 2LL * columns) {
    out.points.reserve(out.points.size() + n);
    out.groupStarts.reserve(out.groupStarts.size() + n);
    for (long long r = first; r <= last; ++r) {
      out.groupStarts.append(out.points.size());
      out.points.append(QPointF(static_cast<double>(r), valueAt(r)));
    }
    return;
  }
  out.points.reserve(out.points.size() + 2LL * columns);
  for (long long c = 0; c < columns; ++c) {
    const long long from = first + n * c / columns;
    const long long to = first + n * (c + 1) / columns - 1;
    AppendExtremes(ScanExtremes(from, to, valueAt), out);
  }
}

// The points drawn for rows first..last of `channel` over `columns` pixel
// columns: those of DecimateRows, each column's extremes taken from the
// summary's whole runs inside it (the summary first reads the rows of the
// channel it has not summarised yet) and the rows at its edges, so that a
// column costs its two edges, not its rows. summary may be null.
void ReduceRows(const SnapshotStore& store, RowSummary* summary, int channel, long long first,
                long long last, int columns, ReducedLine& out);

// Where the line through `line` is broken: the indices i (ascending) such
// that no line joins points i-1 and i, because they lie in different groups
// and the sequence breaks somewhere from the row of one to the row of the other.
QList<qsizetype> LineBreaks(const ReducedLine& line, const SequenceSteps& steps);

// The pixels a hairline through `segments` covers in the pixel columns of
// `area`: in each column they reach, from the topmost to the bottommost pixel
// of the segments' parts there. As rectangles: the rows that every column of
// a group of neighbours covers as one, the rest one a column. A line of more
// points than columns is filled so instead of stroked pixel by pixel.
QList<QRect> ColumnCover(const QList<QLineF>& segments, const QRectF& area);

// The smallest and largest value of `channel` over rows first..last (first
// occurrences), whole runs taken from the summary when it has them; minRow 0
// when first > last. summary may be null.
RowExtremes ExtremesOver(const SnapshotStore& store, RowSummary* summary, int channel,
                         long long first, long long last);

// The points of an X-Y plot of rows first..last: x = valueX(row),
// y = valueY(row), reduced to one row a cell of a `columns` x `lines` grid
// over the ranges x0..x1 and y0..y1 (the first row to fall in each cell), so
// that a million beacons cost what the pixels cost. Rows with a value that is
// not finite are left out. Many rows are read in two halves at once, so
// valueX and valueY must bear being called from two threads together (unless
// shared is false: then all are read on this thread).
struct ScatterPoints {
  QList<QPointF> points;
  QList<long long> rows;  // the row of each point
};
template <class ValueX, class ValueY>
void ReduceScatter(long long first, long long last, ValueX&& valueX, ValueY&& valueY, double x0,
                   double x1, double y0, double y1, int columns, int lines, ScatterPoints& out,
                   bool shared = true) {
  columns = std::max(columns, 1);
  lines = std::max(lines, 1);
  const double sx = x1 > x0 ? columns / (x1 - x0) : 0;
  const double sy = y1 > y0 ? lines / (y1 - y0) : 0;
  const auto cellOf = [&](double x, double y) {
    const long long cx = std::clamp(static_cast<long long>((x - x0) * sx), 0LL, columns - 1LL);
    const long long cy = std::clamp(static_cast<long long>((y - y0) * sy), 0LL, lines - 1LL);
    return static_cast<std::size_t>(cy * columns + cx);
  };
  const std::size_t cells = static_cast<std::size_t>(columns) * static_cast<std::size_t>(lines);
  const auto reduce = [&](long long from, long long to, std::vector<bool>& taken,
                          ScatterPoints& part) {
    for (long long r = from; r <= to; ++r) {
      const double x = valueX(r), y = valueY(r);
      if (!std::isfinite(x) || !std::isfinite(y)) continue;
      const std::size_t cell = cellOf(x, y);
      if (taken[cell]) continue;
      taken[cell] = true;
      part.points.append(QPointF(x, y));
      part.rows.append(r);
    }
  };
  // The second half's first rows of each cell, beside the first half's;
  // then those of cells the first half did not take, after its own: the
  // points and their order are those of one pass.
  std::vector<bool> taken(cells), takenLater(cells);
  ScatterPoints later;
  constexpr long long kHalvedFrom = 1 << 17;  // rows; fewer are read on this thread alone
  InTwoHalves(first, last + 1, shared ? kHalvedFrom : std::numeric_limits<long long>::max(),
              [&](long long from, long long to, int half) {
                if (half == 0) {
                  reduce(from, to - 1, taken, out);
                } else {
                  reduce(from, to - 1, takenLater, later);
                }
              });
  for (qsizetype i = 0; i < later.points.size(); ++i) {
    if (taken[cellOf(later.points[i].x(), later.points[i].y())]) continue;
    out.points.append(later.points[i]);
    out.rows.append(later.rows[i]);
  }
}

// A channel charted: its number (0..92), and its name and unit for the
// legend, the axes and the hover text.
struct ChartChannel {
  int channel = 0;
  QString name;
  QString unit;
  friend bool operator==(const ChartChannel&, const ChartChannel&) = default;
};

// How several channels are charted.
enum class ChartLayout {
  Overlay,  // on one plot, each on its own value axis
  Stacked,  // one plot under another, sharing the row axis
  XY,       // the first channel (X) against the second (Y), a point a beacon
};

// One channel's line on the chart: what it is, its colour and value axis, and
// the points drawn with their rows and breaks (as the line's LineBreaks).
struct ChartSeries {
  ChartChannel what;
  QColor colour;
  // Hidden and empty: it anchors the axes that map the points. The points
  // stay out of it, as a series of thousands of points costs milliseconds of
  // geometry on every axis or layout change even hidden.
  QLineSeries* holder = nullptr;
  QList<QPointF> points;       // x = row, or its time; y = value (NaN: none)
  QValueAxis* axis = nullptr;  // its value axis (the only one shown of a single channel)
  QList<qsizetype> breaks;
  QList<long long> pointRows;
  QList<std::pair<long long, long long>> pointColumns;  // ReducedLine::columnRows
  // What the points were last worked out from, and their value range: a
  // redraw from the same keeps them (adding a channel redraws only it).
  std::array<long long, 13> drawnFrom{};
  bool drawn = false;
  double low = 0, high = 1;
};

class ChannelChart : public QChartView {
  Q_OBJECT

 public:
  // At most this many channels are charted together.
  static constexpr int kMaxChannels = 4;

  explicit ChannelChart(QWidget* parent = nullptr);
  ~ChannelChart() override;

  // Charts `channel` of snapshots 1..rows of store; unit and decimalSep are
  // for the hover text. The store (and the summary, which may be null) must
  // outlive the chart's use of them. A zoom stays when the same store is
  // charted again with at least as many rows (another channel, a live
  // session's new beacons): the same beacons stay in view, and the value
  // axis fits the channel over them. Throws std::bad_alloc when memory runs
  // out, leaving the chart as it was.
  void Plot(const SnapshotStore& store, long long rows, int channel, const QString& unit,
            char decimalSep, RowSummary* summary = nullptr);
  // The same for 1..kMaxChannels channels (the first takes the place of the
  // single channel above; more are left out), charted as the layout says.
  // Each channel keeps its colour by its place in the list.
  void Plot(const SnapshotStore& store, long long rows, const QList<ChartChannel>& channels,
            char decimalSep, RowSummary* summary = nullptr);
  // Charts nothing: no rows, no axes, no zoom.
  void Clear();

  // Stands each row at its time (rows as the times count them), or, given
  // null, at its beacon number. Takes effect at the next Plot, which then
  // shows every row. The times must cover the rows plotted, and at least one
  // row must have a time; else the rows stand at their beacon numbers.
  void SetRowTimes(std::shared_ptr<const RowTimes> times);
  // With a store read from pages, a span of many rows a pixel column on a
  // time axis is drawn from source's columns instead of every row; null
  // for none.
  void SetTimeColumnSource(TimeColumnSource source) { columnSource_ = std::move(source); }
  // Whether the rows stand at their times now.
  bool TimeAxisShown() const;

  // How the channels are charted; X-Y takes effect with two channels or
  // more (with one, that channel is charted alone). Keeps the rows in view.
  void SetLayout(ChartLayout layout);
  ChartLayout Layout() const { return layout_; }
  // The layout drawn now.
  ChartLayout LayoutShown() const;
  int ChannelCount() const { return static_cast<int>(series_.size()); }
  const ChartSeries& SeriesAt(int i) const { return series_[static_cast<std::size_t>(i)]; }
  QList<ChartChannel> Channels() const;
  // The legend over the plot, one entry a channel ("Solar Panel Volts [V]")
  // in its colour; empty for a single channel and an X-Y plot.
  QStringList LegendEntries() const;
  // Where series i is drawn in the chart (stacked: its own band).
  QRectF BandOf(int i) const;
  // The viewport point where series i draws value at X axis position x.
  QPoint ViewportPointOf(int i, double x, double value) const;
  // X-Y: the points drawn (x = first channel's value, y = second's) and the
  // row of each; its X axis.
  const ScatterPoints& Scatter() const { return scatter_; }
  QValueAxis* ScatterAxis() const { return xyAxis_; }
  // The one value axis of stacked plots, each plot's labels at its height.
  QCategoryAxis* StackAxis() const { return stackAxis_; }

  // Marks row (1..RowCount) as the snapshot on screen; 0 removes the mark.
  void SetMarkedRow(long long row);
  long long MarkedRow() const { return marked_; }
  QLineSeries* MarkSeries() const { return markLine_; }
  // Whether a viewport point is close enough to the mark to drag it.
  bool NearMark(const QPoint& viewportPos) const;

  // The row a click at a point of the viewport picks: the drawn point nearest
  // to it when one lies within a few pixels, else the row under it; 0 when
  // the point lies outside the plot area or nothing is charted.
  long long RowAt(const QPoint& viewportPos) const;

  long long RowCount() const { return rows_; }
  double RowValue(long long row) const;   // the channel's value in row (1..RowCount)
  QString RowLabel(long long row) const;  // row's label on the axis as it reads now
  // The first channel's hidden series, for mapping chart coordinates to the
  // viewport; the points drawn (x = row, or its time), and where the line
  // between them is broken (indices as LineBreaks gives them); the row of
  // each point.
  QLineSeries* Series() const { return series_.front().holder; }
  const QList<QPointF>& Points() const { return series_.front().points; }
  const QList<qsizetype>& Breaks() const { return series_.front().breaks; }
  const QList<long long>& PointRows() const { return series_.front().pointRows; }
  // The rows of each point's column, where the points were drawn from a
  // column source (see ReducedLine::columnRows).
  const QList<std::pair<long long, long long>>& PointColumns() const {
    return series_.front().pointColumns;
  }
  // Where row stands on the X axis: its number, or its time.
  double XOf(long long row) const;
  // The rows in view that arrive by a reboot, each marked on the chart (at
  // most one a pixel column).
  const QList<long long>& RebootMarks() const { return reboots_; }

  // Marks rows (1..RowCount, ascending) as found by a search: a green dot on
  // the line at each such row in view, at its beacon number or its time as
  // the axis stands (a row without a time has none on a time axis); with
  // more of them than pixel columns, each column's from the lowest to the
  // highest. The marks stay through zooms, other channels and the other
  // axis; no rows clears them.
  void SetFoundRows(std::vector<long long> rows);
  const std::vector<long long>& FoundRows() const { return found_; }
  // The found marks as drawn now (x on the axis, y the value): a point a
  // row, or with more rows in view than pixel columns, two a column (its
  // lowest and its highest), in the order of the rows.
  QList<QPointF> FoundPoints() const;

  // The first channel's limits: its bounds drawn as dashed lines (amber
  // for yellow, red for red) and its excursions (rows first..last, each
  // with its level) as bands of that colour over the plot, at least two
  // pixels wide however far the chart is reduced, so that no reduction hides
  // one. Kept through zooms and the other axis; empty ones clear them.
  struct LimitMarks {
    std::vector<std::pair<double, int>> bounds;  // value, level (1 yellow, 2 red)
    struct Run {
      long long first, last;
      int level;
    };
    std::vector<Run> runs;  // in the order of their first row
  };
  void SetLimitMarks(LimitMarks marks);
  const LimitMarks& LimitMarksSet() const { return limitMarks_; }
  // The bands as drawn now, in viewport pixels: left, right (right - left
  // >= 6) and level, red last, each level's bands apart and in the order
  // of their left edges; none outside a single channel's plot.
  struct Band {
    double left, right;
    int level;
  };
  std::vector<Band> LimitBands() const;

  // What the row axis reads, and its labels and title as drawn.
  RowAxisKind AxisKind() const { return axisKind_; }
  QStringList RowAxisLabels() const;
  QString RowAxisTitleShown() const;

  // Shows rows first..last (a zoom), or every row. On a time axis, the time
  // from the one row to the other.
  void ShowRows(double first, double last);
  // Shows the span x0..x1 of the X axis: rows, or seconds on a time axis.
  void ShowSpan(double x0, double x1);
  void ResetZoom();
  long long FirstRowShown() const;
  long long LastRowShown() const;
  bool Zoomed() const { return zoomed_; }

  // The hover text for a point of the viewport ("Beacon #12, SeqNo 272,
  // 09/27/12 17:05:03: 2.50 V"; with several channels a line each, "Solar
  // Panel Volts: 2.50 V"; a reboot mark near it adds a line), empty when no
  // row is near it.
  QString HoverText(const QPoint& viewportPos) const;

  // The saved picture carries `title` (group, channel, unit) above the chart
  // and `source` (the log) beside it; the save dialog suggests `suggestedPath`.
  void SetPictureTitle(const QString& title, const QString& source = QString()) {
    pictureTitle_ = title;
    pictureSource_ = source;
  }
  const QString& PictureTitle() const { return pictureTitle_; }
  void SetSuggestedPngPath(const QString& path) { suggestedPng_ = path; }
  // The margins around the plot before room is made for the row axis's
  // last label: with no axis on the right, the right margin is at least
  // half the widest label the row axis can show, which stands half outside
  // the plot at its right end.
  void SetBaseMargins(const QMargins& margins);
  QMargins BaseMargins() const { return baseMargins_; }
  // Leaves the top `pixels` of the view undrawn (the parent shows there),
  // the background and everything on it moved down below them: the caption
  // of the frame around the chart reaches into its top.
  void KeepTopClear(int pixels);
  // The size of the saved picture: 1600x1000 pixels, or the chart's size on
  // screen where that is larger.
  QSize PictureSize() const;
  // The chart a picture shows: these rows as zoomed here, drawn afresh at
  // `size` with fonts for that size, both axes titled (the value axis by the
  // unit), and without the mark of the snapshot on screen.
  std::unique_ptr<ChannelChart> PictureChart(QSize size) const;
  // The picture SavePng writes, of PictureSize(): the title band over
  // PictureChart.
  QImage Picture();
  // Writes Picture() as a PNG image; false when that failed (*error says why).
  bool SavePng(const QString& path, QString* error = nullptr);
  void SetSaveFileAsker(SaveFileAsker asker) { saveFileAsker_ = std::move(asker); }
  // Context menu command: asks for a path and saves.
  void SavePngCommand();

 signals:
  void Problem(const QString& text);
  // The operator picked row (1..RowCount): a click on the chart (not one of
  // a double click), or the mark dragged there.
  void RowClicked(long long row);
  // A picture was saved; message names the file, for the status bar.
  void Saved(const QString& message);

 protected:
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool viewportEvent(QEvent* event) override;

 private:
  class LineItem;
  const SequenceSteps& Steps() const;
  void Redraw();
  void RedrawMark();
  // The series' lines over the rows in view, and their value axes.
  void RedrawLines();
  // The X-Y plot of the rows in view.
  void RedrawScatter();
  // Fits a value axis to low..high with a little room, in nice numbers.
  void FitAxis(QValueAxis* axis, double low, double high, int ticks);
  // Adds series up to n, removes those beyond it.
  void UseSeriesCount(int n);
  // Axes, legend and margins for the layout shown.
  void ArrangeAxes();
  void ApplyMargins();
  // Chart coordinates of series i's points (X axis position, value).
  struct Map;
  Map MapOf(int i) const;
  void FindReboots(long long from, long long to);
  bool UsesTimes() const;
  void ReduceByTime(int channel, long long from, long long to, ReducedLine& line);
  bool TimedExtremes(int channel, long long from, long long to, RowExtremes& e);
  void FindTimeReboots(long long from, long long to);
  // The row nearest an X axis position (a row with a time, on a time axis).
  long long RowNearX(double x) const;
  // Where the mark of a reboot arriving at row r stands.
  double RebootX(long long r) const;
  void OnRowRangeChanged(qreal min, qreal max);
  int PixelColumns() const;
  int drawnColumns_ = 0;  // PixelColumns() when the points were gathered last
  // Viewport x of a row position, and the row position at a viewport x.
  double ViewportX(double row) const;
  double RowPositionAt(const QPoint& viewportPos) const;
  long long RebootNear(const QPoint& viewportPos) const;
  // Fonts sized for a picture of `size` (the copy drawn for SavePng).
  void UsePictureFonts(QSize size);

  const SnapshotStore* store_ = nullptr;
  RowSummary* summary_ = nullptr;
  SequenceSteps ownSteps_;  // the steps when charting without a summary
  long long rows_ = 0;
  qreal backgroundTop_ = 0;  // the chart layout's own top margin
  QMargins baseMargins_{2, 4, 8, 2};
  long long cleared_ = 0;  // counts Clear and SetRowTimes: the rows may be others since
  char decimalSep_ = '.';
  ChartLayout layout_ = ChartLayout::Overlay;
  QMargins margins_;  // the chart's margins, before room for stacked plots' labels
  double first_ = 1;  // the span in view: rows, or seconds on a time axis
  double last_ = 1;
  bool zoomed_ = false;
  RowAxisKind axisKind_ = RowAxisKind::SeqNo;
  bool redrawing_ = false;
  long long marked_ = 0;
  QList<long long> reboots_;
  std::shared_ptr<const RowTimes> times_;
  TimeColumnSource columnSource_;
  bool ColumnsFromSource(int channel, long long a, long long b, ReducedLine& line);
  long long RowOfValue(int channel, long long lo, long long hi, double value,
                       long long fallback) const;
  bool timeAxis_ = false;  // the rows plotted stand at times_
  class LimitItem;
  LimitMarks limitMarks_;
  LimitItem* limitItem_ = nullptr;  // draws them; made by the first SetLimitMarks
  class FoundItem;
  std::vector<long long> found_;    // rows marked as found by a search
  FoundItem* foundItem_ = nullptr;  // draws them; made by the first SetFoundRows
  // A left press waits here until the mouse moves far enough to be a drag
  // (a zoom); released before that, it is a click on a row, which waits in
  // turn until it cannot be the first click of a double click.
  bool pressPending_ = false;
  QPoint pressPos_;
  QTimer clickTimer_;
  long long clickedRow_ = 0;
  bool draggingMark_ = false;
  std::vector<ChartSeries> series_;  // at least one; the first is the single channel's
  // What each value axis was last fitted to, and the range it then took.
  struct AxisFit {
    double low = 0, high = 0;
    int ticks = 0, niceTicks = 0;
    double min = 0, max = 0;
  };
  std::map<const QValueAxis*, AxisFit> fits_;
  std::vector<ChartSeries> spare_;  // taken off, kept for the next added (the last is next)
  ScatterPoints scatter_;
  LineItem* line_ = nullptr;
  QLineSeries* markLine_ = nullptr;
  QScatterSeries* markDot_ = nullptr;
  QCategoryAxis* rowAxis_ = nullptr;
  QValueAxis* valueAxis_ = nullptr;     // the first series' value axis; Y of an X-Y plot
  QValueAxis* xyAxis_ = nullptr;        // X of an X-Y plot
  QCategoryAxis* stackAxis_ = nullptr;  // labels of stacked plots, each at its own height
  bool xyTitles_ = false;               // the value axis is titled as an X-Y plot's Y
  QBrush valueLabels_;                  // the first value axis's colours for a single channel
  QPen valueLine_;
  QString pictureTitle_;
  QString pictureSource_;
  QString suggestedPng_;
  SaveFileAsker saveFileAsker_;
};

}  // namespace ze4::ui
