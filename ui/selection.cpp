// Picking a channel and charting it.
#include <QButtonGroup>
#include <QGroupBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QSignalBlocker>

#include "channel_chart.h"
#include "layout.h"
#include "main_window.h"

namespace ze4::ui {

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
  PlotChannel(i);
}

void MainWindow::PlotChannel(int i) {
  if (i < 0 || i >= kValueCount) return;
  const ChannelDef& def = catalogue_[static_cast<std::size_t>(i)];
  c_.Frame[11]->setTitle(QString::fromStdString(def.Label + "   [" + def.Unit + "]"));
  c_.MSChart1->Plot(loader_.Store(), loader_.SnapshotCount(), i, QString::fromStdString(def.Unit),
                    decimalSep_);
}

}  // namespace ze4::ui
