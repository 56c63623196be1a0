// Picking a channel and charting it.
#include <QButtonGroup>
#include <QGroupBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QScrollBar>
#include <QSignalBlocker>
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
  // The marks sit in twelve frames; one exclusive group over all of them
  // keeps exactly one set, so clearing the others is done by setting this one.
  for (int j = 0; j < kValueCount; ++j)
    SetBoxBackground(c_.Text1[static_cast<std::size_t>(j)], kReadoutWhite);
  QRadioButton* mark = c_.Option2[static_cast<std::size_t>(i)];
  if (!mark->isChecked()) {
    const QSignalBlocker quiet(c_.Option2Group);
    mark->setChecked(true);
  }
  SetBoxBackground(c_.Text1[static_cast<std::size_t>(i)], kPickedYellow);
  selectedChannel_ = i;
  {
    const int k = c_.HScroll1->value();
    PaintLimitStates(k >= 1 && k <= loader_.SnapshotCount() ? k : 0);
  }
  PlotChannel(i);
}

void MainWindow::PlotChannel(int i) {
  if (i < 0 || i >= kValueCount) return;
  const ChannelDef& def = catalogue_[static_cast<std::size_t>(i)];
  const QString label = QString::fromStdString(def.Label);
  const QString unit = QString::fromStdString(def.Unit);
  c_.Frame[11]->setTitle(label + "   [" + unit + "]");
  ChannelChart* chart = c_.MSChart1;
  const ArchiveParts& archive = ArchiveView();
  chart->SetRowTimes(archive.onScreen && archive.timeAxis ? archive.times : nullptr);
  try {
    chart->Plot(loader_.Store(), loader_.SnapshotCount(), i, unit, decimalSep_, &summary_);
  } catch (const std::bad_alloc&) {
    // The snapshots stay; only the chart is given up.
    chart->Clear();
    ShowStatus(QStringLiteral("Out of memory: %1 not charted.").arg(label));
    return;
  }
  chart->SetMarkedRow(c_.HScroll1->value());
  if (chart->TimeAxisShown() && archive.times->untimedCount > 0) {
    // Beacons whose clock is no date have no place on a time axis.
    c_.Frame[11]->setTitle(c_.Frame[11]->title() +
                           QStringLiteral("   (%1 without a valid clock not charted)")
                               .arg(Beacons(archive.times->untimedCount)));
  }
  // What a saved picture of the chart says, and where it goes by default.
  const QString group = GroupOf(i);
  const QString log = loadedPath_.mid(loadedPath_.lastIndexOf('/') + 1);
  QString title = QStringLiteral("%1: %2").arg(group, label);
  if (!unit.isEmpty()) title += QStringLiteral(" [%1]").arg(unit);
  chart->SetPictureTitle(title, DisplayFileName(log));
  QString stem = log.left(log.lastIndexOf('.') > 0 ? log.lastIndexOf('.') : log.size());
  QString channelName = QStringLiteral("%1 (%2)").arg(label, group);
  channelName.replace('/', '-');
  chart->SetSuggestedPngPath(loadedPath_.left(loadedPath_.lastIndexOf('/') + 1) + stem + " - " +
                             channelName + ".png");
}

}  // namespace ze4::ui
