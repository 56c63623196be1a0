#include "channel_chart.h"

#include <QApplication>
#include <QBuffer>
#include <QCategoryAxis>
#include <QChart>
#include <QContextMenuEvent>
#include <QHelpEvent>
#include <QLineSeries>
#include <QLocale>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QScatterSeries>
#include <QToolTip>
#include <QValueAxis>
#include <cmath>

#include "display.h"
#include "file_names.h"
#include "output_file.h"

namespace ze4::ui {

namespace {

// Pixels per row-axis label: keeps the SeqNo labels apart.
constexpr int kLabelSpacing = 70;
// Below this many points in view each point gets a marker.
constexpr int kMarkedPoints = 60;
// Zero-width space: tells apart labels that read the same (a SeqNo can repeat).
constexpr QChar kLabelTwin(0x200B);
// A click this close to a drawn point (pixels) picks that point's row.
constexpr double kClickReach = 8;
const QColor kMarkRed(0xD0, 0x20, 0x20);

}  // namespace

void ReduceRows(const SnapshotStore& store, RowSummary* summary, int channel, long long first,
                long long last, int columns, QList<QPointF>& out) {
  const auto valueAt = [&store, channel](long long r) { return store.ChannelValue(r, channel); };
  const long long n = last - first + 1;
  constexpr long long run = RowSummary::kRun;
  if (n <= 0) return;
  if (summary == nullptr || columns < 1 || n / columns < run ||
      !summary->Extend(store, last, channel)) {
    DecimateRows(first, last, columns, valueAt, out);
    return;
  }
  // Groups of whole runs, none wider than a column.
  const long long groupRows = (n / columns) / run * run;
  const long long alignedFirst = first + (run - (first - 1) % run) % run;  // first row of a run
  const long long alignedLast = last / run * run;                          // last row of a run
  out.reserve(out.size() + 2 * (n / groupRows + 3));
  if (alignedFirst > first) DecimateRows(first, alignedFirst - 1, 1, valueAt, out);
  for (long long from = alignedFirst; from <= alignedLast; from += groupRows) {
    const long long to = std::min(from + groupRows - 1, alignedLast);
    RowExtremes e = summary->Run((from - 1) / run, channel);
    for (long long j = (from - 1) / run + 1; j <= (to - 1) / run; ++j) {
      const RowExtremes r = summary->Run(j, channel);
      if (r.minValue < e.minValue) e.minValue = r.minValue, e.minRow = r.minRow;
      if (r.maxValue > e.maxValue) e.maxValue = r.maxValue, e.maxRow = r.maxRow;
    }
    AppendExtremes(e, out);
  }
  if (alignedLast < last) DecimateRows(alignedLast + 1, last, 1, valueAt, out);
}

QList<long long> LabelRows(long long first, long long last, int wanted) {
  QList<long long> rows;
  if (last < first || wanted < 1) return rows;
  const long long span = last - first;
  if (span + 1 <= wanted) {
    for (long long r = first; r <= last; ++r) rows.append(r);
    return rows;
  }
  if (wanted == 1) return {first};
  for (int k = 0; k < wanted; ++k) {
    const long long r = first + span * k / (wanted - 1);
    if (rows.isEmpty() || rows.constLast() != r) rows.append(r);
  }
  return rows;
}

ChannelChart::ChannelChart(QWidget* parent)
    : QChartView(new QChart(), parent), saveFileAsker_(AskSaveFileDialog) {
  QChart* c = chart();
  c->legend()->hide();
  c->setAnimationOptions(QChart::NoAnimation);
  c->setBackgroundRoundness(0);
  c->setMargins(QMargins(2, 4, 8, 2));

  series_ = new QLineSeries(c);
  QPen pen(QColor(0x10, 0x30, 0x90));
  pen.setWidthF(1.5);
  series_->setPen(pen);
  c->addSeries(series_);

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
  c->addAxis(rowAxis_, Qt::AlignBottom);
  c->addAxis(valueAxis_, Qt::AlignLeft);
  for (QAbstractSeries* s :
       {static_cast<QAbstractSeries*>(series_), static_cast<QAbstractSeries*>(markLine_),
        static_cast<QAbstractSeries*>(markDot_)}) {
    s->attachAxis(rowAxis_);
    s->attachAxis(valueAxis_);
  }

  setRenderHint(QPainter::Antialiasing);
  setRubberBand(QChartView::HorizontalRubberBand);
  connect(rowAxis_, &QValueAxis::rangeChanged, this, &ChannelChart::OnRowRangeChanged);
  // A log dropped on the chart goes to the window, which opens it.
  setAcceptDrops(false);
  viewport()->setAcceptDrops(false);
  Redraw();
}

void ChannelChart::Clear() {
  store_ = nullptr;
  summary_ = nullptr;
  rows_ = 0;
  marked_ = 0;
  ResetZoom();
}

void ChannelChart::Plot(const SnapshotStore& store, long long rows, int channel,
                        const QString& unit, char decimalSep, RowSummary* summary) {
  store_ = &store;
  summary_ = summary;
  rows_ = std::max(0LL, rows);
  if (marked_ > rows_) marked_ = 0;
  channel_ = channel;
  unit_ = unit;
  decimalSep_ = decimalSep;
  // The value axis prints numbers with the window's separator.
  QLocale numbers = decimalSep == ',' ? QLocale(QLocale::German) : QLocale::c();
  numbers.setNumberOptions(QLocale::OmitGroupSeparator);
  chart()->setLocale(numbers);
  chart()->setLocalizeNumbers(true);
  ResetZoom();
}

double ChannelChart::RowValue(long long row) const {
  if (store_ == nullptr || row < 1 || row > rows_) return 0;
  return store_->ChannelValue(row, channel_);
}

QString ChannelChart::RowLabel(long long row) const {
  if (store_ == nullptr || row < 1 || row > rows_) return QString();
  return QString::number(static_cast<long long>(store_->SeqNo(row)));
}

QStringList ChannelChart::RowAxisLabels() const {
  QStringList labels = rowAxis_->categoriesLabels();
  for (QString& label : labels) label.remove(kLabelTwin);
  return labels;
}

long long ChannelChart::FirstRowShown() const {
  return rows_ < 1 ? 0 : std::clamp<long long>(static_cast<long long>(std::ceil(first_)), 1, rows_);
}

long long ChannelChart::LastRowShown() const {
  return rows_ < 1 ? 0 : std::clamp<long long>(static_cast<long long>(std::floor(last_)), 1, rows_);
}

void ChannelChart::ShowRows(double first, double last) {
  if (last < first) std::swap(first, last);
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
  Redraw();
}

void ChannelChart::ResetZoom() {
  redrawing_ = true;
  chart()->zoomReset();
  redrawing_ = false;
  ShowRows(1, static_cast<double>(rows_));
}

int ChannelChart::PixelColumns() const {
  const int plotWidth = static_cast<int>(chart()->plotArea().width());
  return std::max(16, plotWidth > 16 ? plotWidth : width() - 60);
}

void ChannelChart::Redraw() {
  redrawing_ = true;
  QList<QPointF> points;
  double low = 0;
  double high = 1;
  if (rows_ > 0 && store_ != nullptr) {
    // One row beyond each edge keeps the line running to the plot's border.
    const long long from = std::max(1LL, static_cast<long long>(std::floor(first_)));
    const long long to = std::min(rows_, static_cast<long long>(std::ceil(last_)));
    ReduceRows(*store_, summary_, channel_, from, to, PixelColumns(), points);
    low = high = points.constFirst().y();
    for (const QPointF& p : points) {
      if (std::isfinite(p.y())) {
        low = std::min(low, p.y());
        high = std::max(high, p.y());
      }
    }
  }
  series_->replace(points);
  series_->setPointsVisible(!points.isEmpty() && points.size() <= kMarkedPoints);

  // Row axis: the rows in view, labelled by SeqNo at a few evenly spread rows.
  // Nothing charted: no axes, rather than a range that means nothing.
  rowAxis_->setVisible(rows_ > 0);
  valueAxis_->setVisible(rows_ > 0);
  for (const QString& label : rowAxis_->categoriesLabels()) rowAxis_->remove(label);
  if (rows_ > 0) {
    const long long a = FirstRowShown();
    const long long b = LastRowShown();
    rowAxis_->setStartValue(static_cast<double>(a) - 0.5);
    const int wanted = std::clamp(PixelColumns() / kLabelSpacing, 2, 14);
    for (long long r : LabelRows(a, b, wanted)) {
      QString label = RowLabel(r);
      while (rowAxis_->categoriesLabels().contains(label)) label += kLabelTwin;
      rowAxis_->append(label, static_cast<double>(r));
    }
    rowAxis_->setRange(first_, last_);
  } else {
    rowAxis_->setStartValue(0);
    rowAxis_->setRange(0, 1);
  }

  // Value axis: the values in view with a little room above and below.
  if (!std::isfinite(low) || !std::isfinite(high)) low = 0, high = 1;
  const double pad = high > low ? (high - low) * 0.05 : std::max(1.0, std::fabs(high) * 0.1);
  valueAxis_->setRange(low - pad, high + pad);
  valueAxis_->applyNiceNumbers();
  RedrawMark();
  redrawing_ = false;
}

void ChannelChart::SetMarkedRow(long long row) {
  const long long wanted = (row >= 1 && row <= rows_) ? row : 0;
  if (wanted == marked_) return;
  marked_ = wanted;
  RedrawMark();
}

void ChannelChart::RedrawMark() {
  if (marked_ < 1 || marked_ > rows_ || store_ == nullptr) {
    if (markLine_->count() > 0) markLine_->clear();
    if (markDot_->count() > 0) markDot_->clear();
    return;
  }
  const double x = static_cast<double>(marked_);
  const double y = RowValue(marked_);
  markLine_->replace(QList<QPointF>{{x, valueAxis_->min()}, {x, valueAxis_->max()}});
  if (std::isfinite(y)) {
    markDot_->replace(QList<QPointF>{{x, y}});
  } else {
    markDot_->clear();
  }
}

long long ChannelChart::RowAt(const QPoint& viewportPos) const {
  if (rows_ < 1 || store_ == nullptr) return 0;
  const QPointF inChart = chart()->mapFromScene(mapToScene(viewportPos));
  if (!chart()->plotArea().contains(inChart)) return 0;
  // The drawn point nearest to the click, when one is close: the spikes of a
  // large log are the points an operator aims at.
  long long best = 0;
  double bestDistance = kClickReach;
  const QList<QPointF> points = series_->points();
  for (const QPointF& p : points) {
    const QPointF at = chart()->mapToPosition(p, series_);
    const double d = std::hypot(at.x() - inChart.x(), at.y() - inChart.y());
    if (d <= bestDistance) {
      bestDistance = d;
      best = static_cast<long long>(p.x());
    }
  }
  if (best > 0) return best;
  const QPointF value = chart()->mapToValue(inChart, series_);
  return std::clamp<long long>(std::llround(value.x()), FirstRowShown(), LastRowShown());
}

void ChannelChart::OnRowRangeChanged(qreal min, qreal max) {
  if (redrawing_) return;
  // A rubber-band zoom: read the rows now in view again, once the chart has
  // finished its own update.
  QMetaObject::invokeMethod(
      this, [this, min, max] { ShowRows(min, max); }, Qt::QueuedConnection);
}

QString ChannelChart::HoverText(const QPoint& viewportPos) const {
  if (rows_ < 1 || store_ == nullptr) return QString();
  const QPointF inChart = chart()->mapFromScene(mapToScene(viewportPos));
  if (!chart()->plotArea().contains(inChart)) return QString();
  const QPointF value = chart()->mapToValue(inChart, series_);
  const long long row = std::clamp<long long>(std::llround(value.x()), 1, rows_);
  const SnapshotRecord& rec = store_->Snapshot(row);
  QString text = QStringLiteral("SeqNo %1: %2")
                     .arg(static_cast<long long>(rec.SeqNo))
                     .arg(ReadoutText(channel_, rec, decimalSep_));
  if (!unit_.isEmpty()) text += ' ' + unit_;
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
  ResetZoom();
  event->accept();
}

void ChannelChart::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::RightButton) {
    event->accept();  // the right button opens the menu; it does not zoom out
    return;
  }
  if (event->button() == Qt::LeftButton) {
    // Held back until the mouse moves: a click picks a row, a drag zooms.
    pressPending_ = true;
    pressPos_ = event->position().toPoint();
    event->accept();
    return;
  }
  QChartView::mousePressEvent(event);
}

void ChannelChart::mouseMoveEvent(QMouseEvent* event) {
  if (pressPending_ && (event->position().toPoint() - pressPos_).manhattanLength() >=
                           QApplication::startDragDistance()) {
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
  if (event->button() == Qt::LeftButton && pressPending_) {
    pressPending_ = false;
    event->accept();
    const long long row = RowAt(pressPos_);
    if (row > 0) emit RowClicked(row);
    return;
  }
  QChartView::mouseReleaseEvent(event);
}

void ChannelChart::contextMenuEvent(QContextMenuEvent* event) {
  QMenu menu(this);
  menu.addAction("Save chart as PNG...", this, &ChannelChart::SavePngCommand);
  menu.exec(event->globalPos());
}

void ChannelChart::resizeEvent(QResizeEvent* event) {
  QChartView::resizeEvent(event);
  if (rows_ > 0) Redraw();  // the number of pixel columns changed
}

QImage ChannelChart::Picture() {
  // The data without the window's mark of the snapshot on screen.
  markLine_->setVisible(false);
  markDot_->setVisible(false);
  const QPixmap plot = grab();
  markLine_->setVisible(true);
  markDot_->setVisible(true);
  QFont titleFont = font();
  titleFont.setBold(true);
  titleFont.setPointSizeF(9);
  const QFontMetrics metrics(titleFont);
  const int band = pictureTitle_.isEmpty() ? 0 : metrics.height() + 10;
  QImage image(plot.width(), plot.height() + band, QImage::Format_RGB32);
  image.setDevicePixelRatio(1);
  image.fill(Qt::white);
  QPainter painter(&image);
  if (band > 0) {
    painter.setFont(titleFont);
    painter.setPen(Qt::black);
    const QString text =
        metrics.elidedText(pictureTitle_, Qt::ElideMiddle, std::max(1, plot.width() - 12));
    painter.drawText(QRect(6, 0, plot.width() - 12, band), Qt::AlignLeft | Qt::AlignVCenter, text);
  }
  painter.drawPixmap(QRect(0, band, plot.width(), plot.height()), plot);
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
  const bool ok =
      file.Open(EncodeFileName(path).toStdString()) &&
      file.Write(std::string_view(png.constData(), static_cast<std::size_t>(png.size())));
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
  if (!SavePng(path, &error)) emit Problem(error);
}

}  // namespace ze4::ui
