#include "navigation.h"

#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScrollBar>
#include <QStatusBar>
#include <algorithm>
#include <limits>

#include "beacon_query.h"
#include "channel_chart.h"
#include "display.h"
#include "main_window.h"
#include "status.h"

namespace ze4::ui {

std::optional<int> NavigationTarget(int key, int position, int minimum, int maximum) {
  long long target = position;
  switch (key) {
    case Qt::Key_Left: target -= 1; break;
    case Qt::Key_Right: target += 1; break;
    case Qt::Key_PageUp: target -= 10; break;
    case Qt::Key_PageDown: target += 10; break;
    case Qt::Key_Home: target = minimum; break;
    case Qt::Key_End: target = maximum; break;
    default: return std::nullopt;
  }
  return static_cast<int>(std::clamp<long long>(target, minimum, std::max(minimum, maximum)));
}

SeqNoMatch FindSequenceNumber(const SnapshotStore& store, long long count, long long seqNo,
                              long long after) {
  // One pass over every snapshot: the count of carriers is part of the answer.
  const auto wanted = static_cast<double>(seqNo);
  SeqNoMatch first, past;
  long long carriers = 0;
  for (long long k = 1; k <= count; ++k) {
    if (store.SeqNo(k) != wanted) continue;
    ++carriers;
    if (first.snapshot == 0) first = {k, carriers, 0};
    if (past.snapshot == 0 && k > after) past = {k, carriers, 0};
  }
  SeqNoMatch found = past.snapshot != 0 ? past : first;
  found.carriers = carriers;
  return found;
}

// Runs for every change of the scroll position: arrow and page clicks, the
// thumb while it is dragged, keys, the chart, Go to Beacon, and the range
// change at the end of a load.
void MainWindow::OnScroll(int position) { ShowPosition(position); }

void MainWindow::ShowPosition(int position) {
  const long long count = loader_.SnapshotCount();
  c_.Text2->setText(IndicatorText(position, count));
  c_.Text2->setCursorPosition(0);
  if (position >= 1 && position <= count) {
    ShowSnapshot(position);
    shownDuringLoad_ = position;
    c_.MSChart1->SetMarkedRow(position);
    MarkPassOf(position);
  } else {
    // Nothing decoded there (a log without beacons, or a load that has not
    // reached it yet): empty readouts rather than figures of another beacon.
    ClearReadouts();
    shownDuringLoad_ = 0;
    c_.MSChart1->SetMarkedRow(0);
  }
}

void MainWindow::ClearReadouts() {
  for (QLineEdit* box : c_.Text1) box->clear();
  c_.Text3[1]->clear();
  c_.Text3[2]->clear();
  c_.Text4->clear();
  PaintLimitStates(0);
}

bool MainWindow::Navigate(int key) {
  QScrollBar* scroll = c_.HScroll1;
  if (!scroll->isEnabled() || loader_.SnapshotCount() < 1) return false;
  const std::optional<int> target =
      NavigationTarget(key, scroll->value(), scroll->minimum(), scroll->maximum());
  if (!target) return false;
  scroll->setValue(*target);
  return true;
}

void MainWindow::OnRowClicked(long long row) {
  if (row >= 1 && row <= loader_.SnapshotCount() && row <= c_.HScroll1->maximum())
    c_.HScroll1->setValue(static_cast<int>(row));
}

void MainWindow::GoToBeacon() {
  if (loader_.SnapshotCount() < 1) {
    ShowNote("No beacons loaded to go to.");
    return;
  }
  // The dialog hands over each request; the next time it opens with the
  // last one, kept for mending or for Next.
  goToAsker_(this, lastGoTo_, loader_.SnapshotCount(), [this](const GoToRequest& request) {
    lastGoTo_ = request;
    lastGoTo_.next = false;
    return GoTo(request);
  });
}

GoToResult MainWindow::GoTo(const GoToRequest& request) {
  const long long count = loader_.SnapshotCount();
  GoToResult result;
  if (request.by == GoToRequest::By::Time) {
    result.snapshot = ArchiveSnapshotAt(request.time, &result.error);
    if (result.snapshot == 0) return result;
  } else if (request.by == GoToRequest::By::Snapshot) {
    if (request.number < 1 || request.number > count) {
      result.error = QStringLiteral("There is no snapshot %1: this log has snapshots 1 to %2.")
                         .arg(request.number)
                         .arg(count);
      return result;
    }
    result.snapshot = request.number;
  } else {
    const long long after = request.next ? c_.HScroll1->value() : 0;
    const SeqNoMatch match = FindSequenceNumber(loader_.Store(), count, request.number, after);
    if (match.snapshot == 0) {
      result.error =
          QStringLiteral("No beacon of this log carries sequence number %1.").arg(request.number);
      return result;
    }
    result.snapshot = match.snapshot;
    result.nth = match.nth;
    result.carriers = match.carriers;
  }
  if (result.snapshot > c_.HScroll1->maximum()) {
    result.error = QStringLiteral("Snapshot %1 is not loaded yet.").arg(result.snapshot);
    return result;
  }
  c_.HScroll1->setValue(static_cast<int>(result.snapshot));
  return result;
}

void MainWindow::InstallFindCommands() {
  find_ = std::make_unique<FindParts>();
  FindParts& f = *find_;
  // The Edit menu, after File.
  auto* edit = new QMenu(QStringLiteral("&Edit"), this);
  edit->setObjectName("MnuEdit");
  f.find = edit->addAction(QStringLiteral("&Find Beacon..."));
  f.find->setObjectName("MenuEditFind");
  f.find->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F));
  f.next = edit->addAction(QStringLiteral("Find &Next"));
  f.next->setObjectName("MenuEditFindNext");
  f.next->setShortcut(QKeySequence(Qt::Key_F3));
  f.previous = edit->addAction(QStringLiteral("Find &Previous"));
  f.previous->setObjectName("MenuEditFindPrevious");
  f.previous->setShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F3));
  for (QAction* a : {f.find, f.next, f.previous}) a->setEnabled(false);
  const QList<QAction*> menus = menuBar()->actions();
  const qsizetype afterFile = menus.indexOf(c_.MnuFile->menuAction()) + 1;
  menuBar()->insertMenu(afterFile > 0 && afterFile < menus.size() ? menus[afterFile] : nullptr,
                        edit);
  connect(f.find, &QAction::triggered, this, &MainWindow::FindBeacon);
  connect(f.next, &QAction::triggered, this, [this] { FindAgain(FindStep::Next); });
  connect(f.previous, &QAction::triggered, this, [this] { FindAgain(FindStep::Previous); });
}

void MainWindow::FindBeacon() {
  FindParts& f = *find_;
  if (!f.dialog) {
    f.dialog = new FindDialog(this, FindRunner{[this](const QString& condition, FindStep step) {
                                                 return Find(condition, step);
                                               },
                                               [this] { ClearFoundMarks(); }});
    // F3 and Shift+F3 step on from the dialog too; Ctrl+F selects the condition.
    f.dialog->addActions({f.find, f.next, f.previous});
  }
  f.dialog->Open();
}

void MainWindow::FindAgain(FindStep step) {
  FindDialog* dialog = find_->dialog;
  if (dialog == nullptr || dialog->Condition().trimmed().isEmpty()) {
    FindBeacon();
    return;
  }
  if (dialog->isVisible()) {
    dialog->Run(step);
    return;
  }
  // With the dialog closed, the status bar says what the search found.
  statusBar()->showMessage(Find(dialog->Condition(), step).text, 10000);
}

FindResult MainWindow::Find(const QString& condition, FindStep step) {
  FindResult result;
  BeaconQuery query;
  QueryError error;
  if (!ParseBeaconQuery(condition.toStdString(), query, error)) {
    result.text = QString::fromStdString(error.message);
    result.problem = true;
    result.errorAt = static_cast<int>(error.position);
    return result;
  }
  // The beacons the scroll bar reaches: all of them, or those decoded so far
  // while a log loads. An archive's are its timeline's, in its order.
  QScrollBar* scroll = c_.HScroll1;
  const long long count =
      scroll->isEnabled() ? std::min<long long>(loader_.SnapshotCount(), scroll->maximum()) : 0;
  if (count < 1) {
    result.text = QStringLiteral("No beacons loaded to search.");
    result.problem = true;
    return result;
  }
  const SnapshotStore& store = loader_.Store();
  const long long on = scroll->value();
  if (step == FindStep::MarkAll) {
    std::vector<long long> rows = MatchingSnapshots(query, store, 1, count);
    const auto found = static_cast<long long>(rows.size());
    // On a time axis, a beacon whose clock is no date has no place to be marked.
    long long untimed = 0;
    ChannelChart* chart = c_.MSChart1;
    const ArchiveParts& archive = ArchiveView();
    if (chart->TimeAxisShown() && archive.times) {
      for (long long row : rows) untimed += archive.times->Timed(row) ? 0 : 1;
    }
    chart->SetFoundRows(std::move(rows));
    find_->marked = found > 0 ? condition : QString();
    if (found == 0) {
      result.text = QStringLiteral("No beacon matches.");
      result.problem = true;
      return result;
    }
    // While a log loads: of the beacons decoded so far.
    const QString which =
        loading_ ? QStringLiteral("%1 of the %2 loaded so far").arg(found).arg(Beacons(count))
                 : Beacons(found);
    result.text = QStringLiteral("%1 %2, marked in green on the chart.")
                      .arg(which, found == 1 ? "matches" : "match");
    if (untimed > 0) {
      result.text.chop(1);
      result.text += QStringLiteral(" (%1 without a valid clock not marked).").arg(untimed);
    }
    return result;
  }
  const bool next = step == FindStep::Next;
  long long found = 0;
  if (next && on < count) found = FindMatchingSnapshot(query, store, on + 1, count);
  if (!next && on > 1) found = FindMatchingSnapshot(query, store, std::min(on - 1, count), 1);
  if (found == 0) {
    result.text =
        QStringLiteral("No beacon %1 #%2 matches.").arg(next ? "after" : "before").arg(on);
    result.problem = true;
    return result;
  }
  scroll->setValue(static_cast<int>(found));
  result.text = QStringLiteral("Beacon #%1 matches.").arg(found);
  return result;
}

void MainWindow::ClearFoundMarks() {
  find_->marked.clear();
  if (!c_.MSChart1->FoundRows().empty()) c_.MSChart1->SetFoundRows({});
}

void MainWindow::ForgetFoundBeacons() {
  ClearFoundMarks();
  if (find_->dialog) find_->dialog->Say(QString(), false);
}

// While a load runs, the scroll bar reaches every snapshot decoded so far. Its
// range only grows here and never drops below the current position, so a
// load does not move the position; the end of the load sets the final range.
void MainWindow::FollowLoad(std::uint64_t bytesRead, std::uint64_t fileSize) {
  const long long count = loader_.SnapshotCount();
  QScrollBar* scroll = c_.HScroll1;
  if (count >= 1) {
    const long long top = std::min<long long>(std::max<long long>(count, scroll->value()),
                                              std::numeric_limits<int>::max());
    if (scroll->maximum() != top) scroll->setMaximum(static_cast<int>(top));
    scroll->setEnabled(true);
  }
  // The snapshot at the position once it is decoded; until then the readouts
  // stay empty and the indicator counts what is decoded so far.
  const int position = scroll->value();
  if (position <= count && shownDuringLoad_ != position) {
    ShowPosition(position);
  } else {
    c_.Text2->setText(IndicatorText(position, count));
    c_.Text2->setCursorPosition(0);
  }
  const int percent = PercentRead(bytesRead, fileSize);
  progress_->setValue(percent);
  progress_->setFormat(LoadProgressText(percent, count));
  UpdateCommands();
}

}  // namespace ze4::ui
