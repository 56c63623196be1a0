#include "channel_chart.h"

#include <QApplication>
#include <QBuffer>
#include <QCategoryAxis>
#include <QChart>
#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QGraphicsItem>
#include <QGraphicsLayout>
#include <QHelpEvent>
#include <QLineSeries>
#include <QLocale>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScatterSeries>
#include <QToolTip>
#include <QValueAxis>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "display.h"
#include "file_names.h"
#include "output_file.h"

namespace ze4::ui {

namespace {

// Pixels per row-axis label: keeps the labels apart.
constexpr int kLabelSpacing = 70;
// The same for dates and times ("09/27 17:05"), which are wider.
constexpr int kTimeLabelSpacing = 95;
// Below this many points in view each point gets a marker.
constexpr int kMarkedPoints = 60;
// Zero-width space: tells apart labels that read the same (a SeqNo can repeat).
constexpr QChar kLabelTwin(0x200B);
// A click this close to a drawn point (pixels) picks that point's row.
constexpr double kClickReach = 8;
// The pointer this close to the mark or to a reboot mark (pixels) is on it.
constexpr double kMarkReach = 4;
const QColor kLineBlue(0x10, 0x30, 0x90);
const QColor kMarkRed(0xD0, 0x20, 0x20);
const QColor kRebootOrange(0xE0, 0x70, 0x00);
// The channels' colours, by their place in the chart's list.
const QColor kSeriesColours[ChannelChart::kMaxChannels] = {
    kLineBlue, QColor(0x00, 0x80, 0x90), QColor(0x90, 0x30, 0xB0), QColor(0x8A, 0x5A, 0x00)};
// The share of a stacked plot's height left free above and below its line,
// which keeps its labels clear of the next plot's.
constexpr double kBandGap = 0.1;
// X-Y plots of up to this many points draw each as a dot; more, as a pixel.
constexpr qsizetype kScatterDots = 2000;
// The smallest picture saved, and its fonts' pixel sizes at that size.
constexpr QSize kPictureSize(1600, 1000);
constexpr int kPictureLabelPixels = 15;
constexpr int kPictureAxisTitlePixels = 16;
constexpr int kPictureTitlePixels = 20;

// Whether rows first..last are read through the summary, which takes in
// rows 1..upTo: always from a store in memory; from a store read from pages
// (an archive), only when the summary has those rows already or the span is
// at least half of them, so that zooming in to a stretch of a large archive
// reads that stretch alone.
bool Summarised(const SnapshotStore& store, RowSummary* summary, int channel, long long first,
                long long last, long long upTo) {
  if (summary == nullptr) return false;
  if (store.Paged() && summary->Rows(channel) < upTo && 2 * (last - first + 1) < upTo) return false;
  return summary->Extend(store, upTo, channel);
}

}  // namespace

void ReduceRows(const SnapshotStore& store, RowSummary* summary, int channel, long long first,
                long long last, int columns, ReducedLine& out) {
  const auto valueAt = [&store, channel](long long r) { return store.ChannelValue(r, channel); };
  const long long n = last - first + 1;
  constexpr long long run = RowSummary::kRun;
  if (n <= 0) return;
  if (summary == nullptr || columns < 1 || n / columns < run ||
      !Summarised(store, summary, channel, first, last, last)) {
    DecimateRows(first, last, columns, valueAt, out);
    return;
  }
  // The columns of DecimateRows, each one's extremes from the summary's
  // whole runs and the rows at its two edges: every column holds its own
  // lowest and highest point, so none is drawn short of its beacons.
  out.points.reserve(out.points.size() + 2LL * columns);
  for (long long c = 0; c < columns; ++c) {
    const long long from = first + n * c / columns;
    const long long to = first + n * (c + 1) / columns - 1;
    AppendExtremes(ExtremesOver(store, summary, channel, from, to), out);
  }
}

RowExtremes ExtremesOver(const SnapshotStore& store, RowSummary* summary, int channel,
                         long long first, long long last) {
  RowExtremes e;
  bool any = false;
  const auto take = [&](long long minRow, double minValue, long long maxRow, double maxValue) {
    if (!any || minValue < e.minValue) e.minValue = minValue, e.minRow = minRow;
    if (!any || maxValue > e.maxValue) e.maxValue = maxValue, e.maxRow = maxRow;
    any = true;
  };
  constexpr long long run = RowSummary::kRun;
  const bool summarised =
      last - first + 1 >= run && Summarised(store, summary, channel, first, last, last);
  for (long long r = first; r <= last;) {
    if (summarised && (r - 1) % run == 0 && r + run - 1 <= last) {
      const RowExtremes x = summary->Run((r - 1) / run, channel);
      take(x.minRow, x.minValue, x.maxRow, x.maxValue);
      r += run;
      continue;
    }
    const double v = store.ChannelValue(r, channel);
    take(r, v, r, v);
    ++r;
  }
  return e;
}

QList<QRect> ColumnCover(const QList<QLineF>& segments, const QRectF& area) {
  QList<QRect> cover;
  if (segments.isEmpty() || area.isEmpty()) return cover;
  const int left = static_cast<int>(std::floor(area.left()));
  const int right = static_cast<int>(std::ceil(area.right()));
  const auto columns = static_cast<std::size_t>(right - left + 1);
  constexpr double kNone = std::numeric_limits<double>::infinity();
  std::vector<double> top(columns, kNone), bottom(columns, -kNone);
  // Rows beyond the area are clipped away: held a little outside it, so that
  // a far-off value never makes a rectangle of a huge height.
  const double above = area.top() - 2, below = area.bottom() + 2;
  for (const QLineF& segment : segments) {
    QPointF a = segment.p1(), b = segment.p2();
    if (a.x() > b.x()) std::swap(a, b);
    const double x0 = std::max(a.x(), static_cast<double>(left));
    const double x1 = std::min(b.x(), static_cast<double>(right) + 1);
    if (!(x0 <= x1)) continue;  // wholly outside the area's columns
    const double slope = b.x() > a.x() ? (b.y() - a.y()) / (b.x() - a.x()) : 0;
    const auto yAt = [&](double x) { return a.y() + (x - a.x()) * slope; };
    const int c0 = static_cast<int>(std::floor(x0));
    const int c1 = std::min(static_cast<int>(std::floor(x1)), right);
    for (int c = c0; c <= c1; ++c) {
      // The segment's part in column c: from where it enters to where it leaves.
      double ya = yAt(std::max(x0, static_cast<double>(c)));
      double yb = yAt(std::min(x1, static_cast<double>(c) + 1));
      if (b.x() == a.x()) ya = a.y(), yb = b.y();
      const auto at = static_cast<std::size_t>(c - left);
      top[at] = std::min(top[at], std::clamp(std::min(ya, yb), above, below));
      bottom[at] = std::max(bottom[at], std::clamp(std::max(ya, yb), above, below));
    }
  }
  // Each column's first and last pixel row; none when y0 > y1.
  std::vector<int> y0(columns, 1), y1(columns, 0);
  for (std::size_t i = 0; i < columns; ++i) {
    if (top[i] > bottom[i]) continue;
    y0[i] = static_cast<int>(std::floor(top[i]));
    y1[i] = static_cast<int>(std::floor(bottom[i]));
  }
  // The rows every column of a group covers are filled as one rectangle, the
  // rest a column at a time: a raster fills wide rows far faster than many
  // one-pixel ones, and a dense line's columns mostly overlap.
  constexpr std::size_t kGroup = 16;
  cover.reserve(static_cast<qsizetype>(columns + columns / kGroup));
  const auto column = [&](std::size_t i, int from, int to) {
    if (from <= to) cover.append(QRect(left + static_cast<int>(i), from, 1, to - from + 1));
  };
  for (std::size_t g = 0; g < columns; g += kGroup) {
    const std::size_t end = std::min(columns, g + kGroup);
    int coreTop = std::numeric_limits<int>::min(), coreBottom = std::numeric_limits<int>::max();
    for (std::size_t i = g; i < end; ++i) {
      coreTop = std::max(coreTop, y0[i]);
      coreBottom = std::min(coreBottom, y1[i]);
    }
    if (end - g < 2 || coreTop > coreBottom) {
      for (std::size_t i = g; i < end; ++i) column(i, y0[i], y1[i]);
      continue;
    }
    cover.append(QRect(left + static_cast<int>(g), coreTop, static_cast<int>(end - g),
                       coreBottom - coreTop + 1));
    for (std::size_t i = g; i < end; ++i) {
      column(i, y0[i], coreTop - 1);
      column(i, coreBottom + 1, y1[i]);
    }
  }
  return cover;
}

QList<qsizetype> LineBreaks(const ReducedLine& line, const SequenceSteps& steps) {
  QList<qsizetype> breaks;
  for (qsizetype g = 1; g < line.groupStarts.size(); ++g) {
    const qsizetype i = line.groupStarts[g];
    if (i < 1 || i >= line.points.size()) continue;
    const auto from = static_cast<long long>(line.points[i - 1].x());
    const auto to = static_cast<long long>(line.points[i].x());
    if (steps.BreakBetween(from, to)) breaks.append(i);
  }
  return breaks;
}

// Chart coordinates of a series' points: x = X axis position, y = value.
struct ChannelChart::Map {
  double ax = 0, bx = 0, ay = 0, by = 0;
  bool valid = false;
  QPointF operator()(const QPointF& p) const { return {ax + bx * p.x(), ay + by * p.y()}; }
};

ChannelChart::Map ChannelChart::MapOf(int i) const {
  Map m;
  const bool xy = LayoutShown() == ChartLayout::XY;
  const QValueAxis* x = xy ? xyAxis_ : rowAxis_;
  const QValueAxis* y = xy ? valueAxis_ : series_[static_cast<std::size_t>(i)].axis;
  const QRectF band = BandOf(i);
  const double xSpan = x->max() - x->min(), ySpan = y->max() - y->min();
  if (!(xSpan > 0) || !(ySpan > 0) || band.isEmpty()) return m;
  m.bx = band.width() / xSpan;
  m.ax = band.left() - x->min() * m.bx;
  m.by = -band.height() / ySpan;
  m.ay = band.bottom() - y->min() * m.by;
  m.valid = true;
  return m;
}

// Draws the chart's lines over the plot area: a QLineSeries runs through every
// point, so each line is drawn here instead, in pieces where the sequence
// breaks, with a dot for a beacon standing alone between two breaks and a
// dashed mark where the counter started over. Each channel's points are kept
// beside its hidden, empty series (which anchors its axes), for clicks and
// hover. An X-Y plot is drawn here too.
class ChannelChart::LineItem final : public QGraphicsItem {
 public:
  explicit LineItem(ChannelChart& view) : QGraphicsItem(view.chart()), view_(view) {
    // Above the grid and the axes, under the mark of the snapshot on screen.
    setZValue(3.5);
    setAcceptedMouseButtons(Qt::NoButton);
  }

  void SetArea(const QRectF& area) {
    prepareGeometryChange();
    area_ = area;
  }
  QRectF boundingRect() const override { return area_; }

  void paint(QPainter* painter, const QStyleOptionGraphicsItem* /*option*/,
             QWidget* /*widget*/) override {
    const ChannelChart& v = view_;
    if (v.rows_ < 1 || area_.isEmpty()) return;
    painter->save();
    painter->setClipRect(area_);
    painter->setRenderHint(QPainter::Antialiasing);
    const ChartLayout layout = v.LayoutShown();
    if (layout == ChartLayout::XY) {
      PaintScatter(*painter);
    } else {
      for (int i = 0; i < v.ChannelCount(); ++i) PaintLine(*painter, i);
      // The first channel's dot on the mark is the mark's own, except stacked.
      PaintMarkDots(*painter, layout == ChartLayout::Stacked ? 0 : 1);
      PaintReboots(*painter);
    }
    painter->restore();
  }

 private:
  void PaintLine(QPainter& painter, int index) {
    const ChannelChart& v = view_;
    const ChartSeries& s = v.series_[static_cast<std::size_t>(index)];
    const Map at = v.MapOf(index);
    if (!at.valid) return;
    const QList<QPointF>& points = s.points;
    QList<QLineF> segments;
    QList<QPointF> lone;  // pieces of one point, which a line would not show
    qsizetype pieceLength = 0;
    QPointF previous;
    const auto endPiece = [&] {
      if (pieceLength == 1) lone.append(previous);
      pieceLength = 0;
    };
    qsizetype nextBreak = 0;
    segments.reserve(points.size());
    for (qsizetype i = 0; i < points.size(); ++i) {
      const bool broken = nextBreak < s.breaks.size() && s.breaks[nextBreak] == i;
      if (broken) ++nextBreak;
      if (!std::isfinite(points[i].y())) {
        endPiece();
        continue;
      }
      const QPointF p = at(points[i]);
      if (pieceLength == 0 || broken) {
        endPiece();
      } else {
        segments.append(QLineF(previous, p));
      }
      previous = p;
      ++pieceLength;
    }
    endPiece();
    // A line of more points than pixel columns (a reduced envelope, or rows
    // zigzagging within columns) is drawn as the pixels a hairline through it
    // covers, filled a column at a time: stroking its thousands of
    // full-height segments pixel by pixel costs milliseconds a line, several
    // times over when channels are charted together, and smoothing changes
    // nothing an eye sees there. A wider pen is drawn a segment at a time:
    // stroked as one path, those segments cost seconds a paint.
    QPen pen(s.colour);
    pen.setCapStyle(Qt::RoundCap);
    painter.setBrush(Qt::NoBrush);
    if (static_cast<double>(points.size()) > area_.width()) {
      painter.setRenderHint(QPainter::Antialiasing, false);
      painter.setPen(Qt::NoPen);
      painter.setBrush(s.colour);
      painter.drawRects(ColumnCover(segments, area_));
      painter.setRenderHint(QPainter::Antialiasing, true);
    } else {
      pen.setWidthF(1.5);
      painter.setPen(pen);
      for (const QLineF& segment : segments) painter.drawLine(segment);
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(s.colour);
    if (!points.isEmpty() && points.size() <= kMarkedPoints) {
      for (const QPointF& p : points)
        if (std::isfinite(p.y())) painter.drawEllipse(at(p), 2.5, 2.5);
    } else {
      for (const QPointF& p : lone) painter.drawEllipse(p, 1.5, 1.5);
    }
  }

  // The marked row's value on the lines of series from..last.
  void PaintMarkDots(QPainter& painter, int from) {
    const ChannelChart& v = view_;
    if (v.marked_ < 1 || v.marked_ > v.rows_ || v.store_ == nullptr) return;
    if (v.UsesTimes() && !v.times_->Timed(v.marked_)) return;
    painter.setPen(Qt::NoPen);
    painter.setBrush(kMarkRed);
    for (int i = from; i < v.ChannelCount(); ++i) {
      const Map at = v.MapOf(i);
      const double value =
          v.store_->ChannelValue(v.marked_, v.series_[static_cast<std::size_t>(i)].what.channel);
      if (at.valid && std::isfinite(value))
        painter.drawEllipse(at(QPointF(v.XOf(v.marked_), value)), 3.5, 3.5);
    }
  }

  // Reboot marks: a dashed line between the two beacons, named at its top
  // where there is room for the word.
  void PaintReboots(QPainter& painter) {
    const ChannelChart& v = view_;
    const Map at = v.MapOf(0);
    if (!at.valid) return;
    QPen rebootPen(kRebootOrange);
    rebootPen.setWidthF(1.0);
    rebootPen.setStyle(Qt::DashLine);
    painter.setFont(v.rowAxis_->labelsFont());
    const QFontMetricsF metrics(painter.font());
    const QString word = QStringLiteral("reboot");
    double freeFrom = area_.left();
    for (long long r : v.reboots_) {
      const double x = at(QPointF(v.RebootX(r), 0)).x();
      painter.setPen(rebootPen);
      painter.drawLine(QPointF(x, area_.top()), QPointF(x, area_.bottom()));
      if (x + 3 >= freeFrom && x + 3 + metrics.horizontalAdvance(word) <= area_.right()) {
        painter.setPen(kRebootOrange);
        painter.drawText(QPointF(x + 3, area_.top() + metrics.ascent() + 1), word);
        freeFrom = x + 3 + metrics.horizontalAdvance(word) + 6;
      }
    }
  }

  // The X-Y plot: a dot a point, or a pixel when there are many, and a ring
  // round the marked row.
  void PaintScatter(QPainter& painter) {
    const ChannelChart& v = view_;
    const Map at = v.MapOf(0);
    if (!at.valid) return;
    const QList<QPointF>& points = v.scatter_.points;
    if (points.size() <= kScatterDots) {
      painter.setPen(Qt::NoPen);
      painter.setBrush(kLineBlue);
      for (const QPointF& p : points) painter.drawEllipse(at(p), 2.5, 2.5);
    } else {
      // One pixel each (the points are one a pixel already): cheap to draw.
      painter.setRenderHint(QPainter::Antialiasing, false);
      QPolygonF pixels;
      pixels.reserve(points.size());
      for (const QPointF& p : points) pixels.append(at(p));
      QPen pen(kLineBlue);
      pen.setWidthF(1.0);
      painter.setPen(pen);
      painter.drawPoints(pixels);
      painter.setRenderHint(QPainter::Antialiasing);
    }
    if (v.marked_ >= 1 && v.marked_ <= v.rows_ && v.store_ != nullptr) {
      const QPointF p(v.store_->ChannelValue(v.marked_, v.series_[0].what.channel),
                      v.store_->ChannelValue(v.marked_, v.series_[1].what.channel));
      if (std::isfinite(p.x()) && std::isfinite(p.y())) {
        QPen ring(kMarkRed);
        ring.setWidthF(2.0);
        painter.setPen(ring);
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(at(p), 5.0, 5.0);
      }
    }
  }

  ChannelChart& view_;
  QRectF area_;
};

ChannelChart::ChannelChart(QWidget* parent)
    : QChartView(new QChart(), parent), saveFileAsker_(AskSaveFileDialog) {
  QChart* c = chart();
  c->legend()->hide();
  c->setAnimationOptions(QChart::NoAnimation);
  c->setBackgroundRoundness(0);
  c->setMargins(baseMargins_);
  qreal left = 0, right = 0, bottom = 0;
  c->layout()->getContentsMargins(&left, &backgroundTop_, &right, &bottom);

  // The first channel's points; LineItem draws the line through them.
  ChartSeries first;
  first.colour = kSeriesColours[0];
  first.holder = new QLineSeries(c);
  c->addSeries(first.holder);
  series_.push_back(first);
  line_ = new LineItem(*this);

  // The mark of the snapshot on screen: a thin vertical line through its row
  // and a dot on its value.
  markLine_ = new QLineSeries(c);
  QPen markPen(kMarkRed);
  markPen.setWidthF(1.0);
  markLine_->setPen(markPen);
  c->addSeries(markLine_);
  markDot_ = new QScatterSeries(c);
  markDot_->setMarkerSize(7);
  markDot_->setColor(kMarkRed);
  markDot_->setBorderColor(kMarkRed);
  c->addSeries(markDot_);

  rowAxis_ = new QCategoryAxis(c);
  rowAxis_->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
  rowAxis_->setGridLineVisible(true);
  valueAxis_ = new QValueAxis(c);
  valueAxis_->setTickCount(6);
  valueAxis_->setLabelFormat("%.6g");
  QFont axisFont = font();
  axisFont.setPointSizeF(7.5);
  rowAxis_->setLabelsFont(axisFont);
  valueAxis_->setLabelsFont(axisFont);
  // The row axis says what its labels count, in the size of its labels
  // (which the window scales with its zoom).
  const auto titleLikeLabels = [](QAbstractAxis* axis) {
    QFont title = axis->labelsFont();
    title.setBold(true);
    axis->setTitleFont(title);
  };
  titleLikeLabels(rowAxis_);
  titleLikeLabels(valueAxis_);
  connect(rowAxis_, &QAbstractAxis::labelsFontChanged, this,
          [this, titleLikeLabels] { titleLikeLabels(rowAxis_); });
  connect(valueAxis_, &QAbstractAxis::labelsFontChanged, this,
          [this, titleLikeLabels] { titleLikeLabels(valueAxis_); });
  c->addAxis(rowAxis_, Qt::AlignBottom);
  c->addAxis(valueAxis_, Qt::AlignLeft);
  series_.front().axis = valueAxis_;
  for (QAbstractSeries* s :
       {static_cast<QAbstractSeries*>(series_.front().holder),
        static_cast<QAbstractSeries*>(markLine_), static_cast<QAbstractSeries*>(markDot_)}) {
    s->attachAxis(rowAxis_);
    s->attachAxis(valueAxis_);
  }
  series_.front().holder->setVisible(false);
  valueLabels_ = valueAxis_->labelsBrush();
  valueLine_ = valueAxis_->linePen();
  // An X-Y plot's X axis, and the labels of stacked plots (each plot's own
  // values at its own height), each shown only in its layout. Each has a
  // hidden series, so the chart lays it out like the others.
  xyAxis_ = new QValueAxis(c);
  xyAxis_->setTickCount(6);
  xyAxis_->setLabelFormat("%.6g");
  xyAxis_->setLabelsFont(axisFont);
  titleLikeLabels(xyAxis_);
  connect(xyAxis_, &QAbstractAxis::labelsFontChanged, this,
          [this, titleLikeLabels] { titleLikeLabels(xyAxis_); });
  c->addAxis(xyAxis_, Qt::AlignBottom);
  stackAxis_ = new QCategoryAxis(c);
  stackAxis_->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
  stackAxis_->setLabelsFont(axisFont);
  c->addAxis(stackAxis_, Qt::AlignLeft);
  for (QValueAxis* axis :
       {static_cast<QValueAxis*>(xyAxis_), static_cast<QValueAxis*>(stackAxis_)}) {
    auto* holder = new QLineSeries(c);
    c->addSeries(holder);
    holder->attachAxis(axis == xyAxis_ ? static_cast<QValueAxis*>(xyAxis_) : rowAxis_);
    holder->attachAxis(axis == xyAxis_ ? valueAxis_ : axis);
    holder->setVisible(false);
    axis->setVisible(false);
  }
  // The legend of several channels is the chart's title, in the axes' size.
  c->setTitleFont(axisFont);
  // The window scales the first axes' fonts; the others follow.
  connect(valueAxis_, &QAbstractAxis::labelsFontChanged, this, [this](const QFont& font) {
    for (std::size_t i = 1; i < series_.size(); ++i) series_[i].axis->setLabelsFont(font);
    for (const ChartSeries& s : spare_) s.axis->setLabelsFont(font);
    stackAxis_->setLabelsFont(font);
    chart()->setTitleFont(font);
  });
  connect(c, &QChart::plotAreaChanged, this, [this](const QRectF& area) {
    line_->SetArea(area);
    // Stacked plots' labels and X-Y points stand by the plot's size, and
    // lines by its pixel columns: the value axis's new labels, fitted to the
    // points, may have made the plot wider or narrower than the columns the
    // points were gathered for (a column without a point shows as a gap).
    if (rows_ > 0 && !redrawing_ &&
        (LayoutShown() != ChartLayout::Overlay || PixelColumns() != drawnColumns_))
      QMetaObject::invokeMethod(this, &ChannelChart::Redraw, Qt::QueuedConnection);
  });

  setRenderHint(QPainter::Antialiasing);
  setRubberBand(QChartView::HorizontalRubberBand);
  connect(rowAxis_, &QValueAxis::rangeChanged, this, &ChannelChart::OnRowRangeChanged);
  // A click waits this long for a second click that would make it a double click.
  clickTimer_.setSingleShot(true);
  clickTimer_.setInterval(QApplication::doubleClickInterval());
  connect(&clickTimer_, &QTimer::timeout, this, [this] {
    if (clickedRow_ >= 1 && clickedRow_ <= rows_) emit RowClicked(clickedRow_);
  });
  // The pointer changes over the mark, with no button held.
  viewport()->setMouseTracking(true);
  // A log dropped on the chart goes to the window, which opens it.
  setAcceptDrops(false);
  viewport()->setAcceptDrops(false);
  // Every channel's series and axis made now, kept hidden until charted.
  UseSeriesCount(kMaxChannels);
  UseSeriesCount(1);
  Redraw();
}

ChannelChart::~ChannelChart() = default;

const SequenceSteps& ChannelChart::Steps() const {
  return summary_ != nullptr ? summary_->Steps() : ownSteps_;
}

void ChannelChart::Clear() {
  ++cleared_;
  store_ = nullptr;
  summary_ = nullptr;
  ownSteps_.Clear();
  rows_ = 0;
  marked_ = 0;
  timeAxis_ = false;
  clickTimer_.stop();
  ResetZoom();
}

void ChannelChart::SetRowTimes(std::shared_ptr<const RowTimes> times) {
  if (times == times_) return;
  ++cleared_;
  times_ = std::move(times);
  zoomed_ = false;  // another axis: the next Plot shows every row
}

bool ChannelChart::TimeAxisShown() const { return UsesTimes(); }

bool ChannelChart::UsesTimes() const { return timeAxis_ && times_ != nullptr && rows_ > 0; }

double ChannelChart::XOf(long long row) const {
  if (!UsesTimes()) return static_cast<double>(row);
  return times_->at[static_cast<std::size_t>(std::clamp(row, 1LL, rows_) - 1)];
}

double ChannelChart::RebootX(long long r) const {
  // Between the two beacons on a beacon axis; on a time axis at the first
  // beacon of the new boot, since when in the gap it came is not known.
  if (!UsesTimes()) return static_cast<double>(r) - 0.5;
  return XOf(r);
}

long long ChannelChart::RowNearX(double x) const {
  if (rows_ < 1) return 0;
  if (!UsesTimes()) return std::clamp<long long>(std::llround(x), FirstRowShown(), LastRowShown());
  // The nearest row with a time on either side of x.
  const RowTimes& t = *times_;
  long long after = t.FirstAtOrAfter(x);
  while (after >= 1 && after <= rows_ && !t.Timed(after)) ++after;
  long long before = std::min(t.LastAtOrBefore(x), rows_);
  while (before >= 1 && !t.Timed(before)) --before;
  if (after > rows_) after = 0;
  if (before < 1) return after;
  if (after < 1) return before;
  return x - XOf(before) <= XOf(after) - x ? before : after;
}

void ChannelChart::Plot(const SnapshotStore& store, long long rows, int channel,
                        const QString& unit, char decimalSep, RowSummary* summary) {
  Plot(store, rows, QList<ChartChannel>{ChartChannel{channel, QString(), unit}}, decimalSep,
       summary);
}

void ChannelChart::Plot(const SnapshotStore& store, long long rows,
                        const QList<ChartChannel>& channels, char decimalSep, RowSummary* summary) {
  rows = std::max(0LL, rows);
  // The steps first: when memory runs out there, nothing has changed yet.
  if (summary != nullptr) {
    summary->Steps().Extend(store, rows);
  } else {
    SequenceSteps steps;
    steps.Extend(store, rows);
    ownSteps_ = std::move(steps);
  }
  const bool timeAxis = times_ != nullptr && rows > 0 && times_->Rows() >= rows &&
                        times_->untimedCount < times_->Rows();
  const bool keepZoom =
      zoomed_ && store_ == &store && rows_ > 0 && rows >= rows_ && timeAxis == timeAxis_;
  const double first = first_, last = last_;
  store_ = &store;
  summary_ = summary;
  rows_ = rows;
  timeAxis_ = timeAxis;
  if (marked_ > rows_) marked_ = 0;
  const QList<ChartChannel> wanted =
      channels.isEmpty() ? QList<ChartChannel>{ChartChannel{}}
                         : channels.first(std::min<qsizetype>(channels.size(), kMaxChannels));
  {
    // Series and axes come and go without reading the rows in view again.
    const bool wasRedrawing = redrawing_;
    redrawing_ = true;
    UseSeriesCount(static_cast<int>(wanted.size()));
    redrawing_ = wasRedrawing;
  }
  for (qsizetype i = 0; i < wanted.size(); ++i)
    series_[static_cast<std::size_t>(i)].what = wanted[i];
  decimalSep_ = decimalSep;
  // The value axis prints numbers with the window's separator.
  QLocale numbers = decimalSep == ',' ? QLocale(QLocale::German) : QLocale::c();
  numbers.setNumberOptions(QLocale::OmitGroupSeparator);
  chart()->setLocale(numbers);
  chart()->setLocalizeNumbers(true);
  if (keepZoom) {
    ShowSpan(first, last);
  } else {
    ResetZoom();
  }
}

void ChannelChart::UseSeriesCount(int n) {
  n = std::clamp(n, 1, kMaxChannels);
  QChart* c = chart();
  // A channel taken off keeps its series and axis, hidden and empty, for the
  // next one added: making them and laying the chart out again costs more
  // than drawing the channel.
  while (ChannelCount() > n) {
    ChartSeries s = std::move(series_.back());
    series_.pop_back();
    s.points.clear();
    s.axis->setVisible(false);
    s.breaks.clear();
    s.pointRows.clear();
    s.drawn = false;
    spare_.push_back(std::move(s));
  }
  while (ChannelCount() < n && !spare_.empty()) {
    series_.push_back(std::move(spare_.back()));
    spare_.pop_back();
  }
  while (ChannelCount() < n) {
    // The second and fourth channels' axes stand on the right, the third's
    // on the left beside the first's.
    const int i = ChannelCount();
    ChartSeries s;
    s.colour = kSeriesColours[i];
    s.holder = new QLineSeries(c);
    c->addSeries(s.holder);
    s.axis = new QValueAxis(c);
    s.axis->setTickCount(6);
    s.axis->setLabelFormat("%.6g");
    s.axis->setLabelsFont(valueAxis_->labelsFont());
    s.axis->setTitleFont(valueAxis_->titleFont());
    s.axis->setGridLineVisible(false);
    s.axis->setLabelsColor(s.colour);
    s.axis->setLinePenColor(s.colour);
    s.axis->setTitleBrush(s.colour);
    c->addAxis(s.axis, i % 2 == 1 ? Qt::AlignRight : Qt::AlignLeft);
    s.holder->attachAxis(rowAxis_);
    s.holder->attachAxis(s.axis);
    s.holder->setVisible(false);
    series_.push_back(s);
  }
}

ChartLayout ChannelChart::LayoutShown() const {
  if (layout_ == ChartLayout::XY && ChannelCount() < 2) return ChartLayout::Overlay;
  return layout_;
}

void ChannelChart::SetLayout(ChartLayout layout) {
  if (layout == layout_) return;
  layout_ = layout;
  if (store_ != nullptr) Redraw();
}

QList<ChartChannel> ChannelChart::Channels() const {
  QList<ChartChannel> channels;
  for (const ChartSeries& s : series_) channels.append(s.what);
  return channels;
}

namespace {

QString Caption(const ChartChannel& c) {
  return c.unit.isEmpty() ? c.name : QStringLiteral("%1 [%2]").arg(c.name, c.unit);
}

}  // namespace

QStringList ChannelChart::LegendEntries() const {
  QStringList entries;
  if (ChannelCount() < 2 || rows_ < 1 || LayoutShown() == ChartLayout::XY) return entries;
  for (const ChartSeries& s : series_) entries << Caption(s.what);
  return entries;
}

QRectF ChannelChart::BandOf(int i) const {
  const QRectF area = chart()->plotArea();
  if (LayoutShown() != ChartLayout::Stacked) return area;
  const double h = area.height() / ChannelCount();
  return QRectF(area.left(), area.top() + (i + kBandGap) * h, area.width(), h * (1 - 2 * kBandGap));
}

QPoint ChannelChart::ViewportPointOf(int i, double x, double value) const {
  const Map at = MapOf(i);
  return mapFromScene(chart()->mapToScene(at(QPointF(x, value))));
}

void ChannelChart::ArrangeAxes() {
  const ChartLayout shown = LayoutShown();
  const bool any = rows_ > 0;
  const bool several = ChannelCount() > 1;
  rowAxis_->setVisible(any && shown != ChartLayout::XY);
  xyAxis_->setVisible(any && shown == ChartLayout::XY);
  valueAxis_->setVisible(any && shown != ChartLayout::Stacked);
  stackAxis_->setVisible(any && shown == ChartLayout::Stacked);
  for (std::size_t i = 1; i < series_.size(); ++i)
    series_[i].axis->setVisible(any && shown == ChartLayout::Overlay);
  // The first value axis in the first channel's colour beside others; an
  // X-Y plot's axes say what they read.
  const bool coloured = several && shown == ChartLayout::Overlay;
  valueAxis_->setLabelsBrush(coloured ? QBrush(series_.front().colour) : valueLabels_);
  valueAxis_->setLinePen(coloured ? QPen(series_.front().colour) : valueLine_);
  if (shown == ChartLayout::XY) {
    xyAxis_->setTitleText(Caption(series_[0].what));
    valueAxis_->setTitleText(Caption(series_[1].what));
    xyTitles_ = true;
  } else if (xyTitles_) {
    valueAxis_->setTitleText(QString());
    xyTitles_ = false;
  }
  // The rubber band zooms on rows; an X-Y plot has none to zoom on.
  setRubberBand(shown == ChartLayout::XY ? QChartView::NoRubberBand
                                         : QChartView::HorizontalRubberBand);
  // The legend: each channel's name in its colour (an X-Y plot's axes name them).
  QString legend;
  if (any && several && shown != ChartLayout::XY) {
    for (const ChartSeries& s : series_) {
      legend += QStringLiteral("<span style=\"color:%1\">&#9632; %2</span>&nbsp;&nbsp;&nbsp;")
                    .arg(s.colour.name(), Caption(s.what).toHtmlEscaped());
    }
  }
  if (chart()->title() != legend) chart()->setTitle(legend);
  ApplyMargins();
}

void ChannelChart::SetBaseMargins(const QMargins& margins) {
  baseMargins_ = margins;
  ApplyMargins();
}

void ChannelChart::ApplyMargins() {
  QMargins m = baseMargins_;
  const ChartLayout shown = LayoutShown();
  const bool axisOnTheRight = shown == ChartLayout::Overlay && ChannelCount() > 1;
  if (rows_ > 0 && shown != ChartLayout::XY && !axisOnTheRight) {
    // The widest label of the axis as it reads: a time, a beacon number up
    // to the rows', or a sequence number. Not the labels shown now, which
    // change with the plot's width and would change it again.
    const QString widest = UsesTimes()                        ? QStringLiteral("00/00 00:00")
                           : axisKind_ == RowAxisKind::Beacon ? QString::number(rows_)
                                                              : QStringLiteral("00000");
    const int half = (QFontMetrics(rowAxis_->labelsFont()).horizontalAdvance(widest) + 1) / 2;
    m.setRight(std::max(m.right(), half));
  }
  if (chart()->margins() != m) chart()->setMargins(m);
}

double ChannelChart::RowValue(long long row) const {
  if (store_ == nullptr || row < 1 || row > rows_) return 0;
  return store_->ChannelValue(row, series_.front().what.channel);
}

QString ChannelChart::RowLabel(long long row) const {
  if (store_ == nullptr || row < 1 || row > rows_) return QString();
  return RowAxisLabel(axisKind_, *store_, row);
}

QStringList ChannelChart::RowAxisLabels() const {
  QStringList labels = rowAxis_->categoriesLabels();
  for (QString& label : labels) label.remove(kLabelTwin);
  return labels;
}

QString ChannelChart::RowAxisTitleShown() const { return rowAxis_->titleText(); }

long long ChannelChart::FirstRowShown() const {
  if (rows_ < 1) return 0;
  if (UsesTimes()) {
    const long long row = times_->FirstAtOrAfter(first_);
    return std::clamp<long long>(row == 0 ? rows_ : row, 1, rows_);
  }
  return std::clamp<long long>(static_cast<long long>(std::ceil(first_)), 1, rows_);
}

long long ChannelChart::LastRowShown() const {
  if (rows_ < 1) return 0;
  if (UsesTimes()) return std::clamp<long long>(times_->LastAtOrBefore(last_), 1, rows_);
  return std::clamp<long long>(static_cast<long long>(std::floor(last_)), 1, rows_);
}

void ChannelChart::ShowRows(double first, double last) {
  if (!UsesTimes()) {
    ShowSpan(first, last);
    return;
  }
  const auto row = [this](double r) { return std::clamp<long long>(std::llround(r), 1, rows_); };
  ShowSpan(XOf(row(first)), XOf(row(last)));
}

void ChannelChart::ShowSpan(double first, double last) {
  if (last < first) std::swap(first, last);
  if (UsesTimes()) {
    // Down to single beacons: at least two seconds in view.
    const double lo = XOf(1), hi = XOf(rows_);
    constexpr double kNarrowest = 2.0;
    if (hi - lo < kNarrowest) {
      first_ = (lo + hi) / 2 - kNarrowest / 2;
      last_ = first_ + kNarrowest;
    } else {
      first_ = std::clamp(first, lo, hi);
      last_ = std::clamp(last, lo, hi);
      if (last_ - first_ < kNarrowest) {
        last_ = std::min(first_ + kNarrowest, hi);
        first_ = last_ - kNarrowest;
      }
    }
    zoomed_ = first_ > lo || last_ < hi;
    Redraw();
    return;
  }
  if (rows_ <= 1) {
    first_ = 0.5;
    last_ = 1.5;
  } else {
    first_ = std::clamp(first, 1.0, static_cast<double>(rows_));
    last_ = std::clamp(last, 1.0, static_cast<double>(rows_));
    if (last_ - first_ < 1.0) {  // at least two rows in view
      last_ = std::min(first_ + 1.0, static_cast<double>(rows_));
      first_ = last_ - 1.0;
    }
  }
  zoomed_ = rows_ > 1 && (first_ > 1.0 || last_ < static_cast<double>(rows_));
  Redraw();
}

void ChannelChart::ResetZoom() {
  redrawing_ = true;
  chart()->zoomReset();
  redrawing_ = false;
  ShowSpan(XOf(1), XOf(rows_));
}

int ChannelChart::PixelColumns() const {
  const int plotWidth = static_cast<int>(chart()->plotArea().width());
  return std::max(16, plotWidth > 16 ? plotWidth : width() - 60);
}

void ChannelChart::Redraw() {
  redrawing_ = true;
  ArrangeAxes();
  drawnColumns_ = PixelColumns();
  reboots_.clear();
  scatter_ = ScatterPoints{};
  if (LayoutShown() == ChartLayout::XY) {
    for (ChartSeries& s : series_) {
      s.breaks.clear();
      s.pointRows.clear();
      s.drawn = false;
    }
    RedrawScatter();
  } else {
    RedrawLines();
  }

  // Row axis: the rows in view, labelled as the axis kind for them says.
  for (const QString& label : rowAxis_->categoriesLabels()) rowAxis_->remove(label);
  if (UsesTimes()) {
    rowAxis_->setTitleText(TimeAxisTitle(times_->zone));
    const int wanted = std::clamp(PixelColumns() / kTimeLabelSpacing, 2, 10);
    const QList<TimeTick> ticks = TimeAxisTicks(times_->origin, first_, last_, wanted);
    rowAxis_->setStartValue(std::min(first_, ticks.isEmpty() ? first_ : ticks.constFirst().x) - 1);
    for (const TimeTick& tick : ticks) rowAxis_->append(tick.label, tick.x);
    rowAxis_->setRange(first_, last_);
  } else if (rows_ > 0) {
    const long long a = FirstRowShown();
    const long long b = LastRowShown();
    axisKind_ = RowAxisFor(Steps(), a, b);
    rowAxis_->setTitleText(RowAxisTitle(axisKind_));
    rowAxis_->setStartValue(static_cast<double>(a) - 0.5);
    const int wanted = std::clamp(PixelColumns() / kLabelSpacing, 2, 14);
    for (const RowAxisTick& tick : RowAxisTicks(axisKind_, *store_, a, b, wanted)) {
      QString label = tick.label;
      while (rowAxis_->categoriesLabels().contains(label)) label += kLabelTwin;
      rowAxis_->append(label, static_cast<double>(tick.row));
    }
    rowAxis_->setRange(first_, last_);
  } else {
    rowAxis_->setTitleText(QString());
    rowAxis_->setStartValue(0);
    rowAxis_->setRange(0, 1);
  }
  RedrawMark();
  line_->update();
  redrawing_ = false;
}

void ChannelChart::FitAxis(QValueAxis* axis, double low, double high, int ticks) {
  // The values in view with a little room above and below.
  if (!std::isfinite(low) || !std::isfinite(high)) low = 0, high = 1;
  // Each new range or tick count lays the chart out again, which costs more
  // than working out a channel's points: an axis already fitted to these
  // values stays as it is.
  AxisFit& fit = fits_[axis];
  if (fit.low == low && fit.high == high && fit.ticks == ticks &&
      fit.niceTicks == axis->tickCount() && fit.min == axis->min() && fit.max == axis->max()) {
    return;
  }
  const double pad = high > low ? (high - low) * 0.05 : std::max(1.0, std::fabs(high) * 0.1);
  axis->setTickCount(ticks);
  axis->setRange(low - pad, high + pad);
  axis->applyNiceNumbers();
  fit = {low, high, ticks, axis->tickCount(), axis->min(), axis->max()};
}

void ChannelChart::RedrawLines() {
  long long from = 0, to = -1;
  if (UsesTimes() && store_ != nullptr) {
    // The rows in view, and the row with a time beyond each edge, which keeps
    // the line running to the plot's border.
    const RowTimes& t = *times_;
    from = FirstRowShown();
    to = LastRowShown();
    if (from > 1) {
      long long r = from - 1;
      while (r > 1 && !t.Timed(r)) --r;
      from = r;
    }
    if (to < rows_) {
      long long r = to + 1;
      while (r < rows_ && !t.Timed(r)) ++r;
      to = r;
    }
    FindTimeReboots(from, to);
  } else if (rows_ > 0 && store_ != nullptr) {
    // One row beyond each edge keeps the line running to the plot's border.
    from = std::max(1LL, static_cast<long long>(std::floor(first_)));
    to = std::min(rows_, static_cast<long long>(std::ceil(last_)));
    FindReboots(from, to);
  }
  const bool stacked = LayoutShown() == ChartLayout::Stacked;
  for (ChartSeries& s : series_) {
    // The same channel over the same rows and pixels: its points stand.
    const std::array<long long, 13> key = {
        s.what.channel,
        from,
        to,
        PixelColumns(),
        UsesTimes() ? 1 : 0,
        static_cast<long long>(reinterpret_cast<std::intptr_t>(times_.get())),
        rows_,
        static_cast<long long>(reinterpret_cast<std::intptr_t>(store_)),
        summary_ != nullptr ? summary_->Generation() : -1,
        cleared_,
        stacked ? 1 : 0,
        std::bit_cast<long long>(first_),
        std::bit_cast<long long>(last_)};
    // Stacked plots are low: fewer labels each.
    const int ticks = stacked ? 3 : 6;
    if (s.drawn && s.drawnFrom == key) {
      FitAxis(s.axis, s.low, s.high, ticks);
      continue;
    }
    s.drawn = false;
    s.breaks.clear();
    s.pointRows.clear();
    s.pointColumns.clear();
    ReducedLine line;
    if (UsesTimes() && store_ != nullptr) {
      const RowTimes& t = *times_;
      ReduceByTime(s.what.channel, from, to, line);
      s.breaks = LineBreaks(line, Steps());
      // No line across the gap between two passes, nor across a reboot.
      for (qsizetype g = 1; g < line.groupStarts.size(); ++g) {
        const qsizetype i = line.groupStarts[g];
        const auto a = static_cast<long long>(line.points[i - 1].x());
        const auto b = static_cast<long long>(line.points[i].x());
        if (RowTimes::AnyIn(t.passStarts, a, b) || RowTimes::AnyIn(t.bootStarts, a, b))
          s.breaks.append(i);
      }
      std::sort(s.breaks.begin(), s.breaks.end());
      s.breaks.erase(std::unique(s.breaks.begin(), s.breaks.end()), s.breaks.end());
    } else if (rows_ > 0 && store_ != nullptr) {
      ReduceRows(*store_, summary_, s.what.channel, from, to, PixelColumns(), line);
      s.breaks = LineBreaks(line, Steps());
    }
    // The points were gathered at their rows: each keeps its row, and on a
    // time axis stands at its time.
    s.pointColumns = std::move(line.columnRows);
    s.pointRows.reserve(line.points.size());
    for (qsizetype i = 0; i < line.points.size(); ++i) {
      QPointF& p = line.points[i];
      const auto row = static_cast<long long>(p.x());
      s.pointRows.append(row);
      // A column's stroke stands at the column's middle.
      const double at = i < line.columnTimes.size() ? line.columnTimes[i]
                                                    : std::numeric_limits<double>::quiet_NaN();
      if (UsesTimes()) p.setX(std::isnan(at) ? XOf(row) : at);
    }
    double low = 0, high = 1;
    if (!line.points.isEmpty()) low = high = line.points.constFirst().y();
    for (const QPointF& p : line.points) {
      if (std::isfinite(p.y())) {
        low = std::min(low, p.y());
        high = std::max(high, p.y());
      }
    }
    s.points = std::move(line.points);
    FitAxis(s.axis, low, high, ticks);
    s.low = low;
    s.high = high;
    s.drawnFrom = key;
    s.drawn = true;
  }
  if (!stacked) return;
  // Each plot's labels at its own height on the one axis of stacked plots:
  // plot i of n (0 at the top) spans n-1-i .. n-i of it, less its gaps.
  for (const QString& label : stackAxis_->categoriesLabels()) stackAxis_->remove(label);
  const int n = ChannelCount();
  stackAxis_->setStartValue(0);
  // The axis gives each of its labels an equal share of its height and cuts
  // any taller than that share to "...": with many plots each shows only its
  // middle and highest value, so that every label stays readable (a plot's
  // lowest would meet the highest of the plot under it, and one of the two
  // would not be drawn).
  const double lineHeight = QFontMetricsF(stackAxis_->labelsFont()).height() + 14;
  const auto fitting =
      static_cast<int>((chart()->plotArea().height() / lineHeight - 1) / std::max(1, n));
  for (int i = n - 1; i >= 0; --i) {
    const QValueAxis* axis = series_[static_cast<std::size_t>(i)].axis;
    const double low = axis->min(), span = axis->max() - axis->min();
    const int ticks = std::max(2, axis->tickCount());
    const int first = fitting >= ticks ? 0 : (ticks - 1) / 2;
    const int step = fitting >= ticks ? 1 : std::max(1, ticks - 1 - first);
    for (int k = first; k < ticks; k += step) {
      const double value = low + span * k / (ticks - 1);
      QString label = QString::number(value, 'g', 6);
      if (decimalSep_ != '.') label.replace('.', QChar(decimalSep_));
      while (stackAxis_->categoriesLabels().contains(label)) label += kLabelTwin;
      stackAxis_->append(label, n - 1 - i + kBandGap + (1 - 2 * kBandGap) * k / (ticks - 1));
    }
  }
  stackAxis_->setRange(0, n);
}

void ChannelChart::RedrawScatter() {
  if (rows_ < 1 || store_ == nullptr) return;
  const long long a = FirstRowShown(), b = LastRowShown();
  const int cx = series_[0].what.channel, cy = series_[1].what.channel;
  const RowExtremes ex = ExtremesOver(*store_, summary_, cx, a, b);
  const RowExtremes ey = ExtremesOver(*store_, summary_, cy, a, b);
  FitAxis(xyAxis_, ex.minValue, ex.maxValue, 6);
  FitAxis(valueAxis_, ey.minValue, ey.maxValue, 6);
  const QRectF area = chart()->plotArea();
  const auto columns = static_cast<int>(std::max(16.0, area.width()));
  const auto lines = static_cast<int>(std::max(16.0, area.height()));
  // A channel whose bytes the summary keeps is read from them: a few bytes a
  // row instead of the records' hundred.
  struct Reader {
    const SnapshotStore* store;
    const RowSummary::ByteColumn* column;
    int channel;
    double operator()(long long r) const {
      return column != nullptr ? column->values[column->bytes[static_cast<std::size_t>(r - 1)]]
                               : store->ChannelValue(r, channel);
    }
  };
  const auto readerOf = [&](int channel) {
    return Reader{store_, summary_ != nullptr ? summary_->Column(channel, b) : nullptr, channel};
  };
  ReduceScatter(a, b, readerOf(cx), readerOf(cy), xyAxis_->min(), xyAxis_->max(), valueAxis_->min(),
                valueAxis_->max(), columns, lines, scatter_, !store_->Paged());
}

// The reboots between rows from..to, at most one a pixel column: a log of
// many reboots costs what the pixels cost, not what the reboots do.
void ChannelChart::FindReboots(long long from, long long to) {
  const SequenceSteps& steps = Steps();
  const double rowsPerColumn = (last_ - first_) / PixelColumns();
  for (long long r = steps.NextReboot(from, to); r != 0;) {
    reboots_.append(r);
    // The mark stands at r - 0.5; skip to the first row whose mark would
    // fall in the next column.
    const double column = std::floor((static_cast<double>(r) - 0.5 - first_) / rowsPerColumn);
    const auto nextColumnRow =
        static_cast<long long>(std::ceil(first_ + (column + 1) * rowsPerColumn + 0.5));
    r = steps.NextReboot(std::max(r, nextColumnRow - 1), to);
  }
}

// Rows from..to (ascending) drawn at their times: every row with a time, each
// its own group, when there are at most two a pixel column; otherwise, for
// each pixel column of the span in view, the rows of its time with the
// smallest and the largest value, so that no spike is hidden. The edge rows
// outside the span stand alone. Points' x are rows here.
void ChannelChart::ReduceByTime(int channel, long long from, long long to, ReducedLine& line) {
  const RowTimes& t = *times_;
  const int columns = PixelColumns();
  const auto single = [&](long long r) {
    if (!t.Timed(r)) return;
    line.groupStarts.append(line.points.size());
    line.points.append(QPointF(static_cast<double>(r), store_->ChannelValue(r, channel)));
  };
  if (to - from + 1 <= 2LL * columns) {
    for (long long r = from; r <= to; ++r) single(r);
    return;
  }
  const long long a = FirstRowShown(), b = LastRowShown();
  for (long long r = from; r < a; ++r) single(r);
  const double width = (last_ - first_) / columns;
  if (ColumnsFromSource(channel, a, b, line)) {
    for (long long r = b + 1; r <= to; ++r) single(r);
    return;
  }
  long long lo = a;
  for (int c = 0; c < columns && lo <= b; ++c) {
    const long long next = c + 1 == columns ? 0 : t.FirstAtOrAfter(first_ + (c + 1) * width);
    const long long hi = next == 0 ? b : std::min(b, next - 1);
    if (hi < lo) continue;  // no beacon in this column
    RowExtremes e;
    if (TimedExtremes(channel, lo, hi, e)) AppendExtremes(e, line);
    lo = hi + 1;
  }
  for (long long r = b + 1; r <= to; ++r) single(r);
}

// Rows a..b, many to a pixel column, of a store read from pages: each
// pixel column's extremes from the column source, drawn as one upright
// stroke at the column's middle, so that a chart of a whole archive reads no
// beacon and no column shows less than its beacons' range. The source's
// stretches of time, slightly narrower than the pixel columns (whole
// seconds), each go to the column their middle falls in. Each point keeps
// its column's rows (the first for the smallest value, the last for the
// largest): a click finds the beacon among them. False, adding nothing,
// when the rows are to be read.
bool ChannelChart::ColumnsFromSource(int channel, long long a, long long b, ReducedLine& line) {
  constexpr long long kRowsPerColumn = 32;
  const int columns = PixelColumns();
  if (!columnSource_ || store_ == nullptr || !store_->Paged() ||
      b - a + 1 < kRowsPerColumn * columns)
    return false;
  std::vector<TimeColumn> found;
  if (!columnSource_(channel, first_, last_, columns + 1, found)) return false;
  const RowTimes& t = *times_;
  const double width = (last_ - first_) / columns;
  struct Column {
    double min = 0, max = 0;
    long long lo = 0, hi = 0;  // 0: no beacon
  };
  std::vector<Column> shown(static_cast<std::size_t>(columns));
  for (const TimeColumn& c : found) {
    if (c.count < 1) continue;
    const long long first = t.FirstAtOrAfter(c.x0);
    const long long next = t.FirstAtOrAfter(c.x1);
    const long long lo = std::clamp(first == 0 ? b : first, a, b);
    const long long hi = std::clamp(next == 0 ? b : next - 1, lo, b);
    const auto k = static_cast<std::size_t>(std::clamp(
        static_cast<int>(std::floor(((c.x0 + c.x1) / 2 - first_) / width)), 0, columns - 1));
    Column& s = shown[k];
    if (s.lo == 0) {
      s = Column{c.min, c.max, lo, hi};
      continue;
    }
    s.min = std::min(s.min, c.min);
    s.max = std::max(s.max, c.max);
    s.lo = std::min(s.lo, lo);
    s.hi = std::max(s.hi, hi);
  }
  // The points before these stand at their own rows and times.
  line.columnRows.resize(line.points.size(), {0, 0});
  line.columnTimes.resize(line.points.size(), std::numeric_limits<double>::quiet_NaN());
  for (std::size_t k = 0; k < shown.size(); ++k) {
    const Column& s = shown[k];
    if (s.lo == 0) continue;
    const double x = first_ + (static_cast<double>(k) + 0.5) * width;
    line.groupStarts.append(line.points.size());
    line.points.append(QPointF(static_cast<double>(s.lo), s.min));
    line.columnRows.append({s.lo, s.hi});
    line.columnTimes.append(x);
    if (s.max == s.min && s.lo == s.hi) continue;
    line.points.append(QPointF(static_cast<double>(s.hi), s.max));
    line.columnRows.append({s.lo, s.hi});
    line.columnTimes.append(x);
  }
  return true;
}

// The row among lo..hi (a point's column) whose value of channel is value;
// fallback when none is (the source and the rows disagree).
long long ChannelChart::RowOfValue(int channel, long long lo, long long hi, double value,
                                   long long fallback) const {
  for (long long r = lo; r <= hi; ++r) {
    if ((!UsesTimes() || times_->Timed(r)) && store_->ChannelValue(r, channel) == value) return r;
  }
  return fallback;
}

// The extremes of the rows with a time among from..to; false when none has
// one. Whole runs without a row lacking a time come from the summary.
bool ChannelChart::TimedExtremes(int channel, long long from, long long to, RowExtremes& e) {
  const RowTimes& t = *times_;
  bool any = false;
  const auto take = [&](long long minRow, double minValue, long long maxRow, double maxValue) {
    if (!any || minValue < e.minValue) e.minValue = minValue, e.minRow = minRow;
    if (!any || maxValue > e.maxValue) e.maxValue = maxValue, e.maxRow = maxRow;
    any = true;
  };
  constexpr long long run = RowSummary::kRun;
  const bool summarised =
      summary_ != nullptr && t.runRows == run && to - from + 1 >= run &&
      Summarised(*store_, summary_, channel, FirstRowShown(), LastRowShown(), rows_);
  for (long long r = from; r <= to;) {
    const long long j = (r - 1) / run;
    const bool wholeRun = (r - 1) % run == 0 && r + run - 1 <= to;
    if (summarised && wholeRun && !t.untimedRuns[static_cast<std::size_t>(j)]) {
      const RowExtremes x = summary_->Run(j, channel);
      take(x.minRow, x.minValue, x.maxRow, x.maxValue);
      r += run;
      continue;
    }
    if (t.Timed(r)) {
      const double v = store_->ChannelValue(r, channel);
      take(r, v, r, v);
    }
    ++r;
  }
  return any;
}

// The archive's reboots among rows from..to, at most one a pixel column.
void ChannelChart::FindTimeReboots(long long from, long long to) {
  const std::vector<long long>& starts = times_->bootStarts;
  const double perColumn = (last_ - first_) / PixelColumns();
  double lastColumn = -1;
  for (auto it = std::upper_bound(starts.begin(), starts.end(), from);
       it != starts.end() && *it <= to; ++it) {
    const double column = std::floor((RebootX(*it) - first_) / perColumn);
    if (!reboots_.isEmpty() && column <= lastColumn) continue;
    reboots_.append(*it);
    lastColumn = column;
  }
}

void ChannelChart::SetMarkedRow(long long row) {
  const long long wanted = (row >= 1 && row <= rows_) ? row : 0;
  if (wanted == marked_) return;
  marked_ = wanted;
  RedrawMark();
}

void ChannelChart::RedrawMark() {
  // The other channels' dots on the mark, and an X-Y plot's ring, are drawn
  // with the lines.
  if (ChannelCount() > 1) line_->update();
  if (marked_ < 1 || marked_ > rows_ || store_ == nullptr ||
      (UsesTimes() && !times_->Timed(marked_)) || LayoutShown() == ChartLayout::XY) {
    if (markLine_->count() > 0) markLine_->clear();
    if (markDot_->count() > 0) markDot_->clear();
    return;
  }
  const double x = XOf(marked_);
  const double y = RowValue(marked_);
  markLine_->replace(QList<QPointF>{{x, valueAxis_->min()}, {x, valueAxis_->max()}});
  if (std::isfinite(y) && LayoutShown() == ChartLayout::Overlay) {
    markDot_->replace(QList<QPointF>{{x, y}});
  } else {
    markDot_->clear();
  }
}

double ChannelChart::ViewportX(double row) const {
  const QPointF at = chart()->mapToPosition(QPointF(row, valueAxis_->min()), Series());
  return mapFromScene(chart()->mapToScene(at)).x();
}

double ChannelChart::RowPositionAt(const QPoint& viewportPos) const {
  const QPointF inChart = chart()->mapFromScene(mapToScene(viewportPos));
  return chart()->mapToValue(inChart, Series()).x();
}

bool ChannelChart::NearMark(const QPoint& viewportPos) const {
  if (marked_ < 1 || marked_ > rows_ || store_ == nullptr) return false;
  if (LayoutShown() == ChartLayout::XY) return false;
  if (UsesTimes() && !times_->Timed(marked_)) return false;
  const double row = XOf(marked_);
  if (row < first_ || row > last_) return false;
  const QRectF plot = chart()->plotArea();
  const QPointF inChart = chart()->mapFromScene(mapToScene(viewportPos));
  if (inChart.y() < plot.top() || inChart.y() > plot.bottom()) return false;
  return std::fabs(ViewportX(row) - viewportPos.x()) <= kMarkReach;
}

long long ChannelChart::RebootNear(const QPoint& viewportPos) const {
  for (long long r : reboots_) {
    if (std::fabs(ViewportX(RebootX(r)) - viewportPos.x()) <= kMarkReach) return r;
  }
  return 0;
}

long long ChannelChart::RowAt(const QPoint& viewportPos) const {
  if (rows_ < 1 || store_ == nullptr) return 0;
  const QPointF inChart = chart()->mapFromScene(mapToScene(viewportPos));
  if (!chart()->plotArea().contains(inChart)) return 0;
  // The drawn point nearest to the click, when one is close: the spikes of a
  // large log are the points an operator aims at.
  long long best = 0;
  double bestDistance = kClickReach;
  const ChartSeries* bestSeries = nullptr;
  qsizetype bestPoint = 0;
  const auto consider = [&](const QList<QPointF>& points, const QList<long long>& rows,
                            const Map& at, const ChartSeries* series) {
    for (qsizetype i = 0; i < points.size() && i < rows.size(); ++i) {
      const QPointF p = at(points[i]);
      const double d = std::hypot(p.x() - inChart.x(), p.y() - inChart.y());
      if (d <= bestDistance) {
        bestDistance = d;
        best = rows[i];
        bestSeries = series;
        bestPoint = i;
      }
    }
  };
  if (LayoutShown() == ChartLayout::XY) {
    // Only a point picks a beacon: the plot has no row axis.
    const Map at = MapOf(0);
    if (at.valid) consider(scatter_.points, scatter_.rows, at, nullptr);
    return best;
  }
  for (int i = 0; i < ChannelCount(); ++i) {
    const Map at = MapOf(i);
    const ChartSeries& s = series_[static_cast<std::size_t>(i)];
    if (at.valid) consider(s.points, s.pointRows, at, &s);
  }
  // A point drawn for a column's extreme: the beacon that holds it.
  if (bestSeries != nullptr && bestPoint < bestSeries->pointColumns.size()) {
    const auto [lo, hi] = bestSeries->pointColumns[bestPoint];
    if (lo > 0) {
      best = RowOfValue(bestSeries->what.channel, lo, hi, bestSeries->points[bestPoint].y(), best);
    }
  }
  if (best > 0) return best;
  return RowNearX(RowPositionAt(viewportPos));
}

void ChannelChart::OnRowRangeChanged(qreal min, qreal max) {
  if (redrawing_) return;
  // A rubber-band zoom: read the rows now in view again, once the chart has
  // finished its own update.
  QMetaObject::invokeMethod(
      this, [this, min, max] { ShowSpan(min, max); }, Qt::QueuedConnection);
}

QString ChannelChart::HoverText(const QPoint& viewportPos) const {
  if (rows_ < 1 || store_ == nullptr) return QString();
  const QPointF inChart = chart()->mapFromScene(mapToScene(viewportPos));
  if (!chart()->plotArea().contains(inChart)) return QString();
  const bool xy = LayoutShown() == ChartLayout::XY;
  const long long row =
      xy            ? RowAt(viewportPos)
      : UsesTimes() ? RowNearX(RowPositionAt(viewportPos))
                    : std::clamp<long long>(std::llround(RowPositionAt(viewportPos)), 1, rows_);
  if (row < 1) return QString();
  const SnapshotRecord rec = store_->Snapshot(row);
  const QString clock = ClockText(rec);  // marked when it is no date, as in the clock box
  QString text = QStringLiteral("Beacon #%1, SeqNo %2, %3")
                     .arg(row)
                     .arg(static_cast<long long>(rec.SeqNo))
                     .arg(clock);
  const auto value = [&](const ChartChannel& c) {
    QString v = ReadoutText(c.channel, rec, decimalSep_);
    if (!c.unit.isEmpty()) v += ' ' + c.unit;
    return v;
  };
  if (ChannelCount() == 1) {
    text += QStringLiteral(": ") + value(series_.front().what);
  } else {
    for (const ChartSeries& s : series_)
      text += QStringLiteral("\n%1: %2").arg(s.what.name, value(s.what));
  }
  if (const long long r = xy ? 0 : RebootNear(viewportPos); r != 0) {
    text += QStringLiteral("\nReboot: SeqNo %1 at beacon #%2, then %3 at beacon #%4")
                .arg(static_cast<long long>(store_->SeqNo(r - 1)))
                .arg(r - 1)
                .arg(static_cast<long long>(store_->SeqNo(r)))
                .arg(r);
  }
  return text;
}

bool ChannelChart::viewportEvent(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    const QString text = HoverText(help->pos());
    if (!text.isEmpty()) {
      QToolTip::showText(help->globalPos(), text, viewport());
      return true;
    }
  } else if (event->type() == QEvent::MouseMove && QToolTip::isVisible()) {
    auto* move = static_cast<QMouseEvent*>(event);
    const QString text = HoverText(move->position().toPoint());
    if (!text.isEmpty()) QToolTip::showText(move->globalPosition().toPoint(), text, viewport());
  }
  return QChartView::viewportEvent(event);
}

void ChannelChart::mouseDoubleClickEvent(QMouseEvent* event) {
  // The first click of the two picked no row: it is still waiting.
  clickTimer_.stop();
  pressPending_ = false;
  draggingMark_ = false;
  ResetZoom();
  event->accept();
}

void ChannelChart::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::RightButton) {
    event->accept();  // the right button opens the menu; it does not zoom out
    return;
  }
  if (event->button() == Qt::LeftButton) {
    const QPoint pos = event->position().toPoint();
    event->accept();
    if (NearMark(pos)) {
      // The mark is grabbed: the chart is the timeline and the mark its thumb.
      draggingMark_ = true;
      return;
    }
    // Held back until the mouse moves: a click picks a row, a drag zooms.
    pressPending_ = true;
    pressPos_ = pos;
    return;
  }
  QChartView::mousePressEvent(event);
}

void ChannelChart::mouseMoveEvent(QMouseEvent* event) {
  const QPoint pos = event->position().toPoint();
  if (draggingMark_) {
    clickTimer_.stop();  // a click just before the drag is overtaken by it
    const long long row = RowNearX(RowPositionAt(pos));
    if (row >= 1 && row != marked_) {
      SetMarkedRow(row);
      emit RowClicked(row);
    }
    event->accept();
    return;
  }
  if (event->buttons() == Qt::NoButton) {
    if (NearMark(pos)) {
      viewport()->setCursor(Qt::SizeHorCursor);
    } else {
      viewport()->unsetCursor();
    }
  }
  if (pressPending_ && (pos - pressPos_).manhattanLength() >= QApplication::startDragDistance()) {
    pressPending_ = false;
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(pressPos_), mapToGlobal(pressPos_),
                      Qt::LeftButton, Qt::LeftButton, event->modifiers());
    QChartView::mousePressEvent(&press);
  }
  QChartView::mouseMoveEvent(event);
}

void ChannelChart::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::RightButton) {
    event->accept();
    return;
  }
  if (event->button() == Qt::LeftButton && draggingMark_) {
    draggingMark_ = false;
    event->accept();
    return;
  }
  if (event->button() == Qt::LeftButton && pressPending_) {
    pressPending_ = false;
    event->accept();
    // A click, unless a second one makes it a double click (a zoom out).
    clickedRow_ = RowAt(pressPos_);
    if (clickedRow_ > 0) clickTimer_.start();
    return;
  }
  QChartView::mouseReleaseEvent(event);
}

void ChannelChart::contextMenuEvent(QContextMenuEvent* event) {
  QMenu menu(this);
  menu.addAction("Save chart as PNG...", this, &ChannelChart::SavePngCommand);
  menu.exec(event->globalPos());
}

void ChannelChart::KeepTopClear(int pixels) {
  QGraphicsLayout* layout = chart()->layout();
  qreal left = 0, top = 0, right = 0, bottom = 0;
  layout->getContentsMargins(&left, &top, &right, &bottom);
  const qreal wanted = backgroundTop_ + std::max(0, pixels);
  if (top != wanted) layout->setContentsMargins(left, wanted, right, bottom);
  // The view fills nothing itself: around the chart's background the
  // parent shows, caption and all.
  viewport()->setAutoFillBackground(pixels <= 0);
}

void ChannelChart::resizeEvent(QResizeEvent* event) {
  QChartView::resizeEvent(event);
  if (rows_ > 0) Redraw();  // the number of pixel columns changed
}

QSize ChannelChart::PictureSize() const {
  return QSize(std::max(kPictureSize.width(), width()), std::max(kPictureSize.height(), height()));
}

void ChannelChart::UsePictureFonts(QSize size) {
  const double scale = std::max(1.0, static_cast<double>(size.height()) / kPictureSize.height());
  const auto px = [scale](int pixels) { return static_cast<int>(std::lround(pixels * scale)); };
  for (QAbstractAxis* axis : chart()->axes()) {
    QFont labels = axis->labelsFont();
    labels.setPixelSize(px(kPictureLabelPixels));
    axis->setLabelsFont(labels);
    QFont title = axis->titleFont();
    title.setPixelSize(px(kPictureAxisTitlePixels));
    axis->setTitleFont(title);
  }
  QChart* c = chart();
  SetBaseMargins(QMargins(px(8), px(8), px(24), px(8)));
  QFont legend = c->titleFont();
  legend.setPixelSize(px(kPictureLabelPixels));
  c->setTitleFont(legend);
}

std::unique_ptr<ChannelChart> ChannelChart::PictureChart(QSize size) const {
  auto copy = std::make_unique<ChannelChart>();
  copy->setFrameShape(QFrame::NoFrame);
  copy->setBackgroundBrush(Qt::white);
  copy->resize(size);
  copy->UsePictureFonts(size);
  if (store_ != nullptr && rows_ > 0) {
    copy->SetRowTimes(UsesTimes() ? times_ : nullptr);
    copy->SetTimeColumnSource(columnSource_);
    copy->SetLayout(layout_);
    copy->Plot(*store_, rows_, Channels(), decimalSep_, summary_);
    copy->ShowSpan(first_, last_);
    // Each value axis titled by its unit (an X-Y plot's are titled already).
    if (copy->LayoutShown() == ChartLayout::Overlay) {
      for (const ChartSeries& s : copy->series_) s.axis->setTitleText(s.what.unit);
    }
  }
  return copy;
}

QImage ChannelChart::Picture() {
  const QSize size = PictureSize();
  const double scale = static_cast<double>(size.height()) / kPictureSize.height();
  QFont titleFont = font();
  titleFont.setBold(true);
  titleFont.setPixelSize(static_cast<int>(std::lround(kPictureTitlePixels * scale)));
  QFont sourceFont = font();
  sourceFont.setPixelSize(static_cast<int>(std::lround(kPictureLabelPixels * scale)));
  const QFontMetrics titleMetrics(titleFont);
  const QFontMetrics sourceMetrics(sourceFont);
  const int band = titleMetrics.height() + titleMetrics.height() / 2;
  const int side = static_cast<int>(std::lround(12 * scale));

  const std::unique_ptr<ChannelChart> copy =
      PictureChart(QSize(size.width(), size.height() - band));

  QImage image(size, QImage::Format_RGB32);
  image.setDevicePixelRatio(1);
  image.fill(Qt::white);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::TextAntialiasing);
  painter.setPen(Qt::black);
  const int sourceWidth =
      pictureSource_.isEmpty()
          ? 0
          : std::min(sourceMetrics.horizontalAdvance(pictureSource_), size.width() / 3);
  const QRect titleRect(side, 0, size.width() - 2 * side - sourceWidth - side, band);
  painter.setFont(titleFont);
  painter.drawText(titleRect, Qt::AlignLeft | Qt::AlignVCenter,
                   titleMetrics.elidedText(pictureTitle_, Qt::ElideMiddle, titleRect.width()));
  if (sourceWidth > 0) {
    painter.setFont(sourceFont);
    painter.drawText(QRect(size.width() - side - sourceWidth, 0, sourceWidth, band),
                     Qt::AlignRight | Qt::AlignVCenter,
                     sourceMetrics.elidedText(pictureSource_, Qt::ElideMiddle, sourceWidth));
  }
  copy->QWidget::render(&painter, QPoint(0, band));
  return image;
}

bool ChannelChart::SavePng(const QString& path, QString* error) {
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  if (!Picture().save(&buffer, "PNG")) {
    if (error != nullptr) *error = QStringLiteral("cannot make the picture");
    return false;
  }
  // Through the program's one file writer: the name's bytes as they are, and
  // an earlier picture replaced only by a complete one.
  OutputFile file;
  file.SetWrittenByCaller(true);  // one piece: no writer thread to wait for
  const bool ok = file.Open(EncodeFileName(path).toStdString()) &&
                  file.WriteNow(png.constData(), static_cast<std::size_t>(png.size()));
  if (file.Close() && ok) return true;
  if (error != nullptr) *error = DisplayFileName(DecodeFileName(std::string(file.Error())));
  return false;
}

void ChannelChart::SavePngCommand() {
  const QString suggested = suggestedPng_.isEmpty() ? QStringLiteral("chart.png") : suggestedPng_;
  // Names are shown (and typed) with \xFF for bytes that are not UTF-8.
  const QString path = ResolveToolkitPath(
      saveFileAsker_(this, "Save chart as PNG", DisplayFileName(suggested), "PNG Images (*.png)"));
  if (path.isEmpty()) return;
  QString error;
  if (SavePng(path, &error)) {
    emit Saved(QStringLiteral("Chart saved to %1.").arg(DisplayFileName(path)));
  } else {
    emit Problem(error);
  }
}

// The marks of the rows a search found: a dot on the line at each, drawn
// over the line and under the mark of the snapshot on screen. With more of
// them in view than pixel columns, a column's are drawn as a bar from the
// lowest to the highest, so none is hidden and drawing costs what the
// pixels cost.
class ChannelChart::FoundItem final : public QGraphicsItem {
 public:
  explicit FoundItem(ChannelChart& view) : QGraphicsItem(view.chart()), view_(view) {
    setZValue(3.75);
    setAcceptedMouseButtons(Qt::NoButton);
  }

  void SetArea(const QRectF& area) {
    prepareGeometryChange();
    area_ = area;
  }
  void Forget() { cached_ = false; }
  QRectF boundingRect() const override { return area_; }

  void paint(QPainter* painter, const QStyleOptionGraphicsItem* /*option*/,
             QWidget* /*widget*/) override {
    const ChannelChart& v = view_;
    // Marks stand on the first channel's line, on its own plot.
    if (v.found_.empty() || v.rows_ < 1 || area_.isEmpty() || v.layout_ != ChartLayout::Overlay) {
      return;
    }
    const double x0 = v.rowAxis_->min(), xSpan = v.rowAxis_->max() - x0;
    const double y0 = v.valueAxis_->min(), ySpan = v.valueAxis_->max() - y0;
    if (!(xSpan > 0) || !(ySpan > 0)) return;
    const auto at = [&](const QPointF& p) {
      return QPointF(area_.left() + (p.x() - x0) / xSpan * area_.width(),
                     area_.bottom() - (p.y() - y0) / ySpan * area_.height());
    };
    const Key key{v.first_,      v.last_,         v.series_.front().what.channel, v.rows_, v.store_,
                  v.UsesTimes(), v.PixelColumns()};
    if (!cached_ || !(key == key_)) {
      points_ = v.FoundPoints();
      key_ = key;
      cached_ = true;
    }
    const QColor green(0x00, 0xA0, 0x3C);
    painter->save();
    painter->setClipRect(area_);
    painter->setRenderHint(QPainter::Antialiasing);
    QList<QPointF> dots;
    dots.reserve(points_.size());
    for (const QPointF& p : points_) dots.append(at(p));
    // Two points of one pixel column: the bar between them.
    QPen bar(green);
    bar.setWidthF(3.0);
    bar.setCapStyle(Qt::FlatCap);
    painter->setPen(bar);
    for (qsizetype i = 1; i < dots.size(); ++i) {
      if (std::fabs(dots[i].x() - dots[i - 1].x()) < 1.0) painter->drawLine(dots[i - 1], dots[i]);
    }
    painter->setPen(QPen(green.darker(150), 1.0));
    painter->setBrush(green);
    for (const QPointF& d : dots) painter->drawEllipse(d, 3.5, 3.5);
    painter->restore();
  }

 private:
  struct Key {
    double first, last;
    int channel;
    long long rows;
    const SnapshotStore* store;
    bool times;
    int columns;
    bool operator==(const Key&) const = default;
  };
  ChannelChart& view_;
  QRectF area_;
  bool cached_ = false;
  Key key_{};
  QList<QPointF> points_;  // FoundPoints as of key_
};

void ChannelChart::SetFoundRows(std::vector<long long> rows) {
  found_ = std::move(rows);
  if (foundItem_ == nullptr) {
    if (found_.empty()) return;
    foundItem_ = new FoundItem(*this);
    foundItem_->SetArea(chart()->plotArea());
    connect(chart(), &QChart::plotAreaChanged, this,
            [this](const QRectF& area) { foundItem_->SetArea(area); });
  }
  foundItem_->Forget();
  foundItem_->update();
}

QList<QPointF> ChannelChart::FoundPoints() const {
  QList<QPointF> points;
  if (found_.empty() || store_ == nullptr || rows_ < 1) return points;
  const bool times = UsesTimes();
  const auto from = std::lower_bound(found_.begin(), found_.end(), FirstRowShown());
  const auto to = std::upper_bound(from, found_.end(), LastRowShown());
  const int columns = PixelColumns();
  const auto shown = [&](long long row) {
    return !(times && !times_->Timed(row)) && std::isfinite(RowValue(row));
  };
  if (to - from <= 2LL * columns) {
    for (auto it = from; it != to; ++it) {
      if (shown(*it)) points.append(QPointF(XOf(*it), RowValue(*it)));
    }
    return points;
  }
  // Each pixel column's lowest and highest, in the order of their rows.
  const double perColumn = (last_ - first_) / columns;
  long long column = -1;
  long long lowRow = 0, highRow = 0;
  double low = 0, high = 0;
  const auto flush = [&] {
    if (column < 0) return;
    const long long a = std::min(lowRow, highRow), b = std::max(lowRow, highRow);
    points.append(QPointF(XOf(a), a == lowRow ? low : high));
    if (a != b) points.append(QPointF(XOf(b), b == lowRow ? low : high));
  };
  for (auto it = from; it != to; ++it) {
    if (!shown(*it)) continue;
    const double value = RowValue(*it);
    const auto c = static_cast<long long>(std::floor((XOf(*it) - first_) / perColumn));
    if (c != column) {
      flush();
      column = c;
      lowRow = highRow = *it;
      low = high = value;
    } else if (value < low) {
      low = value;
      lowRow = *it;
    } else if (value > high) {
      high = value;
      highRow = *it;
    }
  }
  flush();
  return points;
}

// Draws the limit lines and the excursions' bands under the line.
class ChannelChart::LimitItem final : public QGraphicsItem {
 public:
  explicit LimitItem(ChannelChart& view) : QGraphicsItem(view.chart()), view_(view) {
    setZValue(0.5);  // over the plot's background, under the line and the marks
    setAcceptedMouseButtons(Qt::NoButton);
  }
  void SetArea(const QRectF& area) {
    prepareGeometryChange();
    area_ = area;
  }
  QRectF boundingRect() const override { return area_; }

  void paint(QPainter* painter, const QStyleOptionGraphicsItem* /*option*/,
             QWidget* /*widget*/) override {
    const ChannelChart& v = view_;
    if (v.layout_ != ChartLayout::Overlay || v.series_.size() != 1 || v.rows_ < 1 ||
        area_.isEmpty()) {
      return;
    }
    const QColor amber(0xFF, 0xA0, 0x00), red(0xE0, 0x00, 0x00);
    painter->save();
    painter->setClipRect(area_);
    for (const Band& band : v.LimitBands()) {
      QColor fill = band.level == 2 ? red : amber;
      fill.setAlpha(90);
      // Viewport to scene: the view shows the scene one to one.
      const QPointF left =
          v.chart()->mapFromScene(v.mapToScene(QPoint(static_cast<int>(std::floor(band.left)), 0)));
      painter->fillRect(
          QRectF(left.x(), area_.top(), std::ceil(band.right - band.left), area_.height()), fill);
    }
    const double y0 = v.valueAxis_->min(), ySpan = v.valueAxis_->max() - y0;
    if (ySpan > 0) {
      for (const auto& [value, level] : v.limitMarks_.bounds) {
        const double y = area_.bottom() - (value - y0) / ySpan * area_.height();
        if (y < area_.top() || y > area_.bottom()) continue;
        QPen pen(level == 2 ? red : amber, 1.5, Qt::DashLine);
        painter->setPen(pen);
        painter->drawLine(QPointF(area_.left(), y), QPointF(area_.right(), y));
      }
    }
    painter->restore();
  }

 private:
  ChannelChart& view_;
  QRectF area_;
};

void ChannelChart::SetLimitMarks(LimitMarks marks) {
  limitMarks_ = std::move(marks);
  if (limitItem_ == nullptr) {
    if (limitMarks_.bounds.empty() && limitMarks_.runs.empty()) return;
    limitItem_ = new LimitItem(*this);
    limitItem_->SetArea(chart()->plotArea());
    connect(chart(), &QChart::plotAreaChanged, this,
            [this](const QRectF& area) { limitItem_->SetArea(area); });
  }
  limitItem_->update();
}

std::vector<ChannelChart::Band> ChannelChart::LimitBands() const {
  std::vector<Band> bands;
  if (layout_ != ChartLayout::Overlay || series_.size() != 1 || rows_ < 1) return bands;
  const double from = FirstRowShown(), to = LastRowShown();
  // The axis maps to the viewport by a scale and a shift: worked out once
  // here, not for each of tens of thousands of runs.
  const double x0 = first_, x1 = last_ > first_ ? last_ : first_ + 1;
  const double v0 = ViewportX(x0), scale = (ViewportX(x1) - v0) / (x1 - x0);
  const auto viewportX = [&](long long row) { return v0 + (XOf(row) - x0) * scale; };
  // Yellow first, red over it.
  for (int level = 1; level <= 2; ++level) {
    const std::size_t start = bands.size();
    for (const LimitMarks::Run& run : limitMarks_.runs) {
      if (run.level != level || run.last < from || run.first > to) continue;
      // On a time axis, the run's rows with a time: its ends may have none.
      long long lo = std::max<long long>(run.first, static_cast<long long>(from));
      long long hi = std::min<long long>(run.last, static_cast<long long>(to));
      if (UsesTimes()) {
        while (lo <= hi && !times_->Timed(lo)) ++lo;
        while (hi >= lo && !times_->Timed(hi)) --hi;
        if (lo > hi) continue;
      }
      double a = viewportX(lo), b = viewportX(hi);
      if (a > b) std::swap(a, b);
      // A narrow run is drawn six pixels wide about it: a band of one or two
      // pixels reads as the one-pixel red mark of the beacon on screen.
      constexpr double kNarrowest = 6;
      const double mid = (a + b) / 2;
      if (b - a < kNarrowest) {
        a = mid - kNarrowest / 2;
        b = mid + kNarrowest / 2;
      }
      bands.push_back({a, b, level});
    }
    // Bands of one level that overlap or touch are drawn as one: a channel
    // beyond its limit in tens of thousands of runs costs what the pixels
    // cost, and the colour stays even where many overlap.
    std::sort(bands.begin() + static_cast<std::ptrdiff_t>(start), bands.end(),
              [](const Band& x, const Band& y) { return x.left < y.left; });
    std::size_t kept = start;
    for (std::size_t i = start; i < bands.size(); ++i) {
      if (kept > start && bands[i].left <= bands[kept - 1].right + 1) {
        bands[kept - 1].right = std::max(bands[kept - 1].right, bands[i].right);
      } else {
        bands[kept++] = bands[i];
      }
    }
    bands.resize(kept);
  }
  return bands;
}

}  // namespace ze4::ui
