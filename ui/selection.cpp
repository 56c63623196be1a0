// Picking a channel and charting it.
#include <QAction>
#include <QButtonGroup>
#include <QGroupBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStatusBar>
#include <algorithm>
#include <new>

#include "channel_chart.h"
#include "file_names.h"
#include "layout.h"
#include "main_window.h"
#include "status.h"

namespace ze4::ui {

namespace {

// "-Y Axis", "Battery Batt A": where a channel sits in the window.
QString GroupOf(int channel) {
  for (const ChannelGroup& g : ChannelGroups()) {
    if (channel < g.first || channel > g.last) continue;
    QString name =
        QString::fromUtf8(g.frameCaption.data(), static_cast<qsizetype>(g.frameCaption.size()));
    if (!g.subheading.empty())
      name +=
          ' ' + QString::fromUtf8(g.subheading.data(), static_cast<qsizetype>(g.subheading.size()));
    return name;
  }
  return QString();
}

}  // namespace

void MainWindow::OnOptionToggled(int channel, bool checked) {
  if (checked) SelectChannel(channel);
}

void MainWindow::SelectChannel(int i) {
  if (i < 0 || i >= kValueCount) return;
  ChartChannels({i});
}

void MainWindow::ChartChannels(const QList<int>& channels) {
  QList<int> wanted;
  for (int ch : channels) {
    if (ch >= 0 && ch < kValueCount && !wanted.contains(ch) &&
        wanted.size() < ChannelChart::kMaxChannels)
      wanted.append(ch);
  }
  if (wanted.isEmpty()) return;
  // The marks sit in twelve frames; one exclusive group over all of them
  // keeps exactly one set, so clearing the others is done by setting this one.
  for (int j = 0; j < kValueCount; ++j)
    SetBoxBackground(c_.Text1[static_cast<std::size_t>(j)], kReadoutWhite);
  QRadioButton* mark = c_.Option2[static_cast<std::size_t>(wanted.front())];
  if (!mark->isChecked()) {
    const QSignalBlocker quiet(c_.Option2Group);
    mark->setChecked(true);
  }
  // The channel picked is highlighted (the others charted beside it are
  // named by the chart's legend), under any limit level it shows.
  SetBoxBackground(c_.Text1[static_cast<std::size_t>(wanted.front())], kPickedYellow);
  selectedChannel_ = wanted.front();
  charted_ = wanted;
  {
    const int k = c_.HScroll1->value();
    PaintLimitStates(k >= 1 && k <= loader_.SnapshotCount() ? k : 0);
  }
  // X-Y takes two channels; with fewer the chart goes back to one plot.
  c_.MenuViewXY->setEnabled(charted_.size() >= 2);
  if (charted_.size() < 2 && c_.MenuViewXY->isChecked()) {
    const QSignalBlocker quiet(c_.MenuViewXY);
    c_.MenuViewXY->setChecked(false);
    ApplyChartLayout();
  }
  PlotCharted();
}

void MainWindow::ToggleChartChannel(int i) {
  if (i < 0 || i >= kValueCount) return;
  if (charted_.isEmpty()) {
    SelectChannel(i);
    return;
  }
  QList<int> next = charted_;
  if (next.contains(i)) {
    if (next.size() == 1) return;  // the chart never goes empty
    next.removeAll(i);
  } else if (next.size() >= ChannelChart::kMaxChannels) {
    statusBar()->showMessage(
        QStringLiteral("At most %1 channels are charted together: Ctrl+click one of them to take "
                       "it off first.")
            .arg(ChannelChart::kMaxChannels),
        10000);
    return;
  } else {
    next.append(i);
  }
  ChartChannels(next);
}

void MainWindow::ApplyChartLayout() {
  const ChartLayout layout = c_.MenuViewXY->isChecked()        ? ChartLayout::XY
                             : c_.MenuViewStacked->isChecked() ? ChartLayout::Stacked
                                                               : ChartLayout::Overlay;
  c_.MSChart1->SetLayout(layout);
}

void MainWindow::PlotChannel(int i) {
  if (i < 0 || i >= kValueCount) return;
  if (charted_.isEmpty() || charted_.front() != i) {
    ChartChannels({i});
    return;
  }
  PlotCharted();
}

void MainWindow::PlotCharted() {
  if (charted_.isEmpty()) return;
  QList<ChartChannel> channels;
  QStringList captions, labels, titles, names;
  // Channels charted together are named with their group where another
  // group has a channel of that name (each side panel's volts, each
  // battery's voltage): no name reads as another panel's, nor as the one
  // whose mark is set. A channel charted alone keeps its label.
  const auto shared = [this](int ch) {
    if (charted_.size() < 2) return false;
    const QString label = QString::fromStdString(catalogue_[static_cast<std::size_t>(ch)].Label);
    int named = 0;
    for (int other = 0; other < kValueCount; ++other) {
      if (QString::fromStdString(catalogue_[static_cast<std::size_t>(other)].Label)
              .compare(label, Qt::CaseInsensitive) == 0)
        ++named;
    }
    return named > 1;
  };
  for (int ch : charted_) {
    const ChannelDef& def = catalogue_[static_cast<std::size_t>(ch)];
    const QString label = shared(ch) ? GroupOf(ch) + ' ' + QString::fromStdString(def.Label)
                                     : QString::fromStdString(def.Label);
    const QString unit = QString::fromStdString(def.Unit);
    channels.append(ChartChannel{ch, label, unit});
    captions << label + "   [" + unit + "]";
    labels << label;
    const QString group = GroupOf(ch);
    QString title = QStringLiteral("%1: %2").arg(group, label);
    if (!unit.isEmpty()) title += QStringLiteral(" [%1]").arg(unit);
    titles << title;
    QString name = QStringLiteral("%1 (%2)").arg(label, group);
    name.replace('/', '-');
    names << name;
  }
  c_.Frame[11]->setTitle(captions.join(QStringLiteral(",   ")));
  ChannelChart* chart = c_.MSChart1;
  const ArchiveParts& archive = ArchiveView();
  chart->SetRowTimes(archive.onScreen && archive.timeAxis ? archive.times : nullptr);
  chart->SetTimeColumnSource(
      archive.onScreen && archive.timeAxis
          ? TimeColumnSource([this](int channel, double x0, double x1, int columns,
                                    std::vector<TimeColumn>& out) {
              return ArchiveTimeColumns(channel, x0, x1, columns, out);
            })
          : TimeColumnSource());
  try {
    chart->Plot(loader_.Store(), loader_.SnapshotCount(), channels, decimalSep_, &summary_);
  } catch (const std::bad_alloc&) {
    // The snapshots stay; only the chart is given up.
    chart->Clear();
    ShowStatus(QStringLiteral("Out of memory: %1 not charted.").arg(labels.join(", ")));
    return;
  }
  chart->SetMarkedRow(c_.HScroll1->value());
  UpdateChartLimits();
  if (chart->TimeAxisShown() && archive.times->untimedCount > 0) {
    // Beacons whose clock is no date have no place on a time axis.
    c_.Frame[11]->setTitle(c_.Frame[11]->title() +
                           QStringLiteral("   (%1 without a valid clock not charted)")
                               .arg(Beacons(archive.times->untimedCount)));
  }
  // What a saved picture of the chart says, and where it goes by default.
  const QString log = loadedPath_.mid(loadedPath_.lastIndexOf('/') + 1);
  chart->SetPictureTitle(titles.join(QStringLiteral("; ")), DisplayFileName(log));
  QString stem = log.left(log.lastIndexOf('.') > 0 ? log.lastIndexOf('.') : log.size());
  chart->SetSuggestedPngPath(loadedPath_.left(loadedPath_.lastIndexOf('/') + 1) + stem + " - " +
                             names.join(QStringLiteral(", ")) + ".png");
}

}  // namespace ze4::ui
