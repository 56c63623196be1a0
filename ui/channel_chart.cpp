#include "channel_chart.h"

#include <QCategoryAxis>
#include <QChart>
#include <QContextMenuEvent>
#include <QHelpEvent>
#include <QLineSeries>
#include <QLocale>
#include <QMenu>
#include <QMouseEvent>
#include <QPixmap>
#include <QToolTip>
#include <QValueAxis>
#include <cmath>

#include "display.h"

namespace ze4::ui {

namespace {

// Pixels per row-axis label: keeps the SeqNo labels apart.
constexpr int kLabelSpacing = 70;
// Below this many points in view each point gets a marker.
constexpr int kMarkedPoints = 60;
// Zero-width space: tells apart labels that read the same (a SeqNo can repeat).
constexpr QChar kLabelTwin(0x200B);

}  // namespace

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
  series_->attachAxis(rowAxis_);
  series_->attachAxis(valueAxis_);

  setRenderHint(QPainter::Antialiasing);
  setRubberBand(QChartView::HorizontalRubberBand);
  connect(rowAxis_, &QValueAxis::rangeChanged, this, &ChannelChart::OnRowRangeChanged);
  Redraw();
}

void ChannelChart::Plot(const SnapshotStore& store, long long rows, int channel,
                        const QString& unit, char decimalSep) {
  store_ = &store;
  rows_ = std::max(0LL, rows);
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
    const int ch = channel_;
    const SnapshotStore& store = *store_;
    DecimateRows(
        from, to, PixelColumns(), [&store, ch](long long r) { return store.ChannelValue(r, ch); },
        points);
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
  redrawing_ = false;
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
  QChartView::mousePressEvent(event);
}

void ChannelChart::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::RightButton) {
    event->accept();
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

bool ChannelChart::SavePng(const QString& path) { return grab().save(path, "PNG"); }

void ChannelChart::SavePngCommand() {
  const QString path = saveFileAsker_(this, "Save chart as PNG", "chart.png", "PNG Images (*.png)");
  if (path.isEmpty()) return;
  if (!SavePng(path)) emit Problem(QStringLiteral("cannot write %1").arg(path));
}

}  // namespace ze4::ui
