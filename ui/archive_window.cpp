// The mission archive in the window: created, opened, added to (logs chosen
// or dropped, and a live session's beacons as they arrive), stepped through
// on the timeline and listed by pass.
#include "archive_window.h"

#include <QAbstractTableModel>
#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QDockWidget>
#include <QFileDialog>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QScreen>
#include <QScrollBar>
#include <QTableView>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

#include "askers.h"
#include "channel_chart.h"
#include "file_names.h"
#include "file_session.h"
#include "layout.h"
#include "live_window.h"
#include "main_window.h"
#include "output_plan.h"
#include "row_summary.h"
#include "series.h"
#include "status.h"

namespace ze4::ui {

namespace {

QString Utc(long long utc, bool seconds = false) {
  if (utc == kNoTime) return QStringLiteral("-");
  QString text = QString::fromStdString(FormatUtc(utc));  // 2012-09-28T00:05:03Z
  text.replace('T', ' ');
  text.chop(1);
  if (!seconds) text.chop(3);
  return text;
}

// Lets the window's events run while a log is added, and keeps the problems.
class AddObserver final : public LoadObserver {
 public:
  AddObserver(bool report, const bool& stop) : report_(report), stop_(stop) {}
  bool WriteReport() override { return report_; }
  void LetEventsRun(std::uint64_t, std::uint64_t) override { QApplication::processEvents(); }
  bool StopRequested() override { return stop_; }
  void Problem(std::string_view message) override { problems << CoreText(std::string(message)); }
  QStringList problems;

 private:
  bool report_;
  const bool& stop_;
};

}  // namespace

// The pass list's cells, worked out from the timeline as the list shows
// them: an archive of a hundred thousand passes costs no item per cell, nor
// the time to make them when it opens.
class PassListModel final : public QAbstractTableModel {
 public:
  PassListModel(const Timeline& timeline, QObject* parent)
      : QAbstractTableModel(parent), t_(timeline) {}

  // Shows the timeline's passes as they are now, or none.
  void Show(bool shown) {
    beginResetModel();
    rows_ = shown ? static_cast<int>(t_.passes.size()) : 0;
    endResetModel();
  }

  int rowCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : rows_; }
  int columnCount(const QModelIndex& parent) const override {
    return parent.isValid() ? 0 : kColumns;
  }
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    static const char* const kTitles[kColumns] = {"Pass",    "Start (UTC)", "End (UTC)",
                                                  "Beacons", "Stations",    "Missing"};
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
        section >= kColumns)
      return {};
    return QString::fromLatin1(kTitles[section]);
  }
  QVariant data(const QModelIndex& index, int role) const override {
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= rows_ ||
        static_cast<std::size_t>(index.row()) >= t_.passes.size())
      return {};
    const auto p = static_cast<std::size_t>(index.row());
    const TimelinePass& pass = t_.passes[p];
    const long long offset = static_cast<long long>(t_.offsetMinutes) * 60;
    switch (index.column()) {
      case 0: return QString::number(p + 1);
      case 1: return Utc(pass.firstClock == kNoTime ? kNoTime : pass.firstClock - offset, true);
      case 2: return Utc(pass.lastClock == kNoTime ? kNoTime : pass.lastClock - offset, true);
      case 3: return QString::number(pass.last - pass.first + 1);
      case 4: {
        QStringList stations;
        for (std::size_t s = 0; s < t_.stations.size() && s < pass.receptions.size(); ++s) {
          if (pass.receptions[s] == 0) continue;
          const QString call = t_.stations[s].empty() ? QStringLiteral("unknown")
                                                      : QString::fromStdString(t_.stations[s]);
          stations << QStringLiteral("%1 %2").arg(call).arg(pass.receptions[s]);
        }
        return stations.join(QStringLiteral(", "));
      }
      case 5: return QString::number(pass.missing);
      default: return {};
    }
  }

 private:
  static constexpr int kColumns = 6;
  const Timeline& t_;
  int rows_ = 0;
};

RowTimes TimelineRowTimes(const Timeline& t) {
  std::vector<long long> clocks(t.beacons.size());
  for (std::size_t i = 0; i < clocks.size(); ++i) clocks[i] = t.beacons[i].clock;
  // Row k is timeline entry k - 1.
  std::vector<long long> bootStarts, passStarts;
  for (std::size_t b = 1; b < t.boots.size(); ++b)
    bootStarts.push_back(static_cast<long long>(t.boots[b].first) + 1);
  for (std::size_t p = 1; p < t.passes.size(); ++p)
    passStarts.push_back(static_cast<long long>(t.passes[p].first) + 1);
  // The clock's zone as the window labels it: PDT at the spacecraft's own
  // offset, else the offset the archive keeps.
  QString zone = QStringLiteral("PDT");
  if (t.offsetMinutes != kDefaultClockOffsetMinutes) {
    const int m = std::abs(t.offsetMinutes);
    zone = QStringLiteral("UTC%1%2:%3")
               .arg(t.offsetMinutes < 0 ? '-' : '+')
               .arg(m / 60, 2, 10, QChar('0'))
               .arg(m % 60, 2, 10, QChar('0'));
  }
  return MakeRowTimes(clocks, kNoTime, std::move(bootStarts), std::move(passStarts),
                      RowSummary::kRun, zone);
}

QStringList AskOpenFilesDialog(QWidget* parent, const QStringList& filters) {
  QFileDialog dialog(parent, QStringLiteral("Add Logs to Archive"));
  KeepFilesShut(dialog);
  dialog.setFileMode(QFileDialog::ExistingFiles);
  dialog.setNameFilters(filters);
  if (dialog.exec() != QDialog::Accepted) return {};
  return dialog.selectedFiles();
}

QString ArchiveStatusText(const QString& path, const Timeline& t) {
  // The timeline runs in time order: the first and the last beacon with a
  // time span it.
  long long first = kNoTime, last = kNoTime;
  for (std::size_t i = 0; i < t.beacons.size() && first == kNoTime; ++i) first = t.Utc(i);
  for (std::size_t i = t.beacons.size(); i > 0 && last == kNoTime; --i) last = t.Utc(i - 1);
  const auto plural = [](std::size_t n, const char* one, const char* many) {
    return QStringLiteral("%1 %2").arg(n).arg(n == 1 ? one : many);
  };
  QString text =
      QStringLiteral("%1: %2, %3, %4, %5")
          .arg(DisplayBaseName(path), Beacons(static_cast<long long>(t.beacons.size())),
               plural(t.boots.size(), "boot", "boots"), plural(t.passes.size(), "pass", "passes"),
               plural(t.stations.size(), "station", "stations"));
  if (first != kNoTime) text += QStringLiteral(", %1 to %2 UTC").arg(Utc(first), Utc(last));
  return text;
}

void MainWindow::InstallArchiveCommands() {
  archive_ = std::make_unique<ArchiveParts>();
  ArchiveParts& a = *archive_;
  // After Open; mnemonics clear of the File menu's others.
  a.create = new QAction(QStringLiteral("&New Archive..."), this);
  a.create->setObjectName("MenuFileNewArchive");
  a.open = new QAction(QStringLiteral("Open &Archive..."), this);
  a.open->setObjectName("MenuFileOpenArchive");
  a.add = new QAction(QStringLiteral("Add &Logs to Archive..."), this);
  a.add->setObjectName("MenuFileAddLogs");
  a.add->setEnabled(false);
  const QList<QAction*> actions = c_.MnuFile->actions();
  const qsizetype afterOpen = actions.indexOf(c_.MenuFileOpen) + 1;
  QAction* before = afterOpen > 0 && afterOpen < actions.size() ? actions[afterOpen] : nullptr;
  c_.MnuFile->insertAction(before, a.create);
  c_.MnuFile->insertAction(before, a.open);
  c_.MnuFile->insertAction(before, a.add);
  c_.MnuFile->insertSeparator(before);
  connect(a.create, &QAction::triggered, this, &MainWindow::NewArchive);
  connect(a.open, &QAction::triggered, this, &MainWindow::OpenArchive);
  connect(a.add, &QAction::triggered, this, &MainWindow::AddLogsToArchive);

  // The pass list: a dock the operator may move, float or close.
  a.passDock = new QDockWidget(QStringLiteral("Passes"), this);
  a.passDock->setObjectName("PassDock");
  a.passes = new QTableView(a.passDock);
  a.passes->setObjectName("PassList");
  a.passModel = new PassListModel(a.timeline, a.passes);
  a.passes->setModel(a.passModel);
  a.passes->setEditTriggers(QAbstractItemView::NoEditTriggers);
  a.passes->setSelectionBehavior(QAbstractItemView::SelectRows);
  a.passes->verticalHeader()->hide();
  a.passes->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
  a.passDock->setWidget(a.passes);
  addDockWidget(Qt::BottomDockWidgetArea, a.passDock);
  a.passDock->hide();
  // View > Passes shows or hides it (an archive's alone), before the
  // layouts of the chart.
  QMenu* view = c_.MnuView;
  QAction* layouts = c_.MenuViewStacked;
  a.passesShown = a.passDock->toggleViewAction();
  QAction* passes = a.passesShown;
  passes->setText(QStringLiteral("&Passes"));
  passes->setObjectName("MenuViewPasses");
  passes->setEnabled(false);
  view->insertAction(layouts, passes);
  // View > X Axis: Beacon Number, the only one for a log; Spacecraft Time,
  // the default for an archive.
  auto* axis = new QMenu(QStringLiteral("&X Axis"), view);
  axis->setObjectName("MnuViewXAxis");
  view->insertMenu(layouts, axis);
  view->insertSeparator(layouts);
  a.axisBeacon = axis->addAction(QStringLiteral("&Beacon Number"));
  a.axisBeacon->setObjectName("MenuViewXAxisBeacon");
  a.axisTime = axis->addAction(QStringLiteral("&Spacecraft Time"));
  a.axisTime->setObjectName("MenuViewXAxisTime");
  auto* kinds = new QActionGroup(axis);
  for (QAction* kind : {a.axisBeacon, a.axisTime}) {
    kind->setCheckable(true);
    kinds->addAction(kind);
  }
  a.axisBeacon->setChecked(true);
  a.axisTime->setEnabled(false);
  connect(a.axisBeacon, &QAction::triggered, this, [this] { SetArchiveTimeAxis(false); });
  connect(a.axisTime, &QAction::triggered, this, [this] { SetArchiveTimeAxis(true); });
  connect(a.passes, &QTableView::doubleClicked, this,
          [this](const QModelIndex& index) { GoToPass(index.row()); });
  constexpr int kWatchMs = 2000;
  a.watch = new QTimer(this);
  a.watch->setInterval(kWatchMs);
  connect(a.watch, &QTimer::timeout, this, &MainWindow::CheckArchiveAdditions);
}

void MainWindow::SetOpenFilesAsker(OpenFilesAsker asker) { archive_->askLogs = std::move(asker); }

const ArchiveParts& MainWindow::ArchiveView() const { return *archive_; }

void MainWindow::NewArchive() {
  if (loading_ || Exporting()) return;
  QString path = ResolveToolkitPath(saveFileAsker_(this, QStringLiteral("New Archive"),
                                                   QStringLiteral("mission.ze4db"),
                                                   QStringLiteral("Mission Archives (*.ze4db)")));
  if (path.isEmpty()) return;
  if (!path.contains('.')) path += QString::fromLatin1(kArchiveExtension);
  // A new archive is a new file: an existing one is opened, never emptied.
  OpenArchivePath(path, true);
}

void MainWindow::OpenArchive() {
  if (loading_ || Exporting()) return;
  const QStringList filters = QtNameFilters(kArchiveFilterList);
  const QString path =
      ResolveToolkitPath(openFileAsker_(this, QString(), filters, filters.constFirst()));
  if (!path.isEmpty()) OpenArchivePath(path, false);
}

bool MainWindow::OpenArchivePath(const QString& path, bool create) {
  if (loading_ || Exporting()) return false;
  if (LiveSessionActive()) {
    ShowProblem(QStringLiteral("Disconnect from the modem before opening an archive."));
    return false;
  }
  std::string error;
  const std::string file = EncodeFileName(path).toStdString();
  // Another program's lock is waited for briefly: the window must not freeze.
  constexpr int kLockWaitMs = 1500;
  std::unique_ptr<Archive> archive = Archive::Open(
      file, create ? Archive::Mode::kCreate : Archive::Mode::kWrite, error, kLockWaitMs);
  if (!archive && !create) {
    // One that may only be read is shown all the same; adding to it is off.
    std::string readError;
    archive = Archive::Open(file, Archive::Mode::kRead, readError, kLockWaitMs);
  }
  if (!archive) {
    lastLoad_ = LoadResult{};
    const QString text = Sentence(CoreText(error));
    ShowStatus(text);
    emit LoadFinished();
    ShowProblem(text);
    return false;
  }
  // Pages are read a few at a time as they are shown: a small cache will do.
  constexpr int kCacheKib = 8192;
  archive->LimitCache(kCacheKib);
  archive_->archive = std::move(archive);
  archive_->path = path;
  archive_->timeAxis = true;  // an archive opens on the spacecraft's time
  ShowArchive();
  emit LoadFinished();
  return true;
}

void MainWindow::CloseArchive() {
  if (!archive_->archive) return;
  archive_->watch->stop();
  // The store lets go of the archive's pages before the archive closes.
  if (loader_.Store().Paged()) loader_.ReadSnapshotsFrom(0, nullptr);
  archive_->pages.reset();
  archive_->archive.reset();
  archive_->timeline = Timeline{};
  archive_->times.reset();
  archive_->path.clear();
  archive_->onScreen = false;
  archive_->passModel->Show(false);
  archive_->passDock->hide();
  // Limits the archive kept go with it; a limits file stays in force.
  if (!limits_->keptAt.isEmpty()) {
    limits_->keptAt.clear();
    limits_->limits = Limits{};
  }
  UpdateCommands();
}

void MainWindow::ShowArchive() {
  ArchiveParts& a = *archive_;
  std::string error;
  Timeline t;
  // Taken before reading: what another program adds meanwhile is read at the next look.
  a.dataVersion = a.archive->DataVersion();
  a.content = a.archive->ContentKey();
  a.watch->start();
  if (!a.archive->LoadTimeline(t, error, true, true)) {
    const QString text = Sentence(CoreText(error));
    ShowStatus(text);
    ShowProblem(text);
    return;
  }
  a.timeline = std::move(t);
  a.times = std::make_shared<const RowTimes>(TimelineRowTimes(a.timeline));
  QApplication::setOverrideCursor(Qt::BusyCursor);
  InitChannelCatalogue();
  BeginLoadDisplay(a.path);
  progress_->hide();
  summary_.Clear();
  {
    const QSignalBlocker quiet(c_.HScroll1);
    c_.HScroll1->setValue(1);
  }
  // Snapshot k is timeline entry k - 1, its bytes read from the archive a
  // page at a time as they are shown or charted: the window never holds the
  // whole archive.
  a.pages = std::make_shared<ArchivePages>(*a.archive, a.timeline);
  a.unreadTold = false;
  loader_.ReadSnapshotsFrom(static_cast<long long>(a.timeline.beacons.size()), a.pages);
  lastLoad_ = LoadResult{};
  lastLoad_.logOpened = true;
  lastLoad_.beacons = loader_.SnapshotCount();
  a.onScreen = true;
  TakeArchiveLimits();
  FinishLoad();
  FillPassList();
  MarkPassOf(c_.HScroll1->value());
  // A few rows high below the form where the screen has room for both; on a
  // smaller screen the form keeps it all, and View > Passes shows the list.
  const QScreen* screen = this->screen();
  if (!a.passDock->isVisible() && screen != nullptr &&
      screen->availableGeometry().height() >= 1000) {
    a.passDock->show();
    resizeDocks({a.passDock}, {a.passes->horizontalHeader()->height() * 5}, Qt::Vertical);
  }
  UpdateCommands();
  ShowStatus(ArchiveStatusText(a.path, a.timeline));
  TellUnreadPages();
}

void MainWindow::TellUnreadPages() {
  ArchiveParts& a = *archive_;
  if (!a.onScreen || a.unreadTold || a.pages == nullptr || !loader_.Store().PageFailed()) return;
  a.unreadTold = true;
  ShowProblem(
      QStringLiteral("Some of the archive's beacons could not be read and show as zeros: %1")
          .arg(Sentence(CoreText(a.pages->Failure()))));
}

bool MainWindow::ArchiveTimeColumns(int channel, double x0, double x1, int columns,
                                    std::vector<TimeColumn>& out) {
  const ArchiveParts& a = *archive_;
  if (!a.archive || !a.onScreen || a.times == nullptr || columns < 1 || !(x0 <= x1)) return false;
  // The columns' times on the spacecraft's clock, as UTC: clocks are whole
  // seconds, so the first and last second in view take in every beacon.
  const long long shift = static_cast<long long>(a.timeline.offsetMinutes) * 60;
  const long long from = static_cast<long long>(std::ceil(x0)) + a.times->origin - shift;
  const long long to = static_cast<long long>(std::floor(x1)) + a.times->origin - shift;
  if (to - from + 1 < columns) return false;  // columns narrower than a second
  std::vector<SeriesBucket> buckets;
  if (BlockSeries(*a.archive, channel, from, to, columns, buckets, BucketEdges::kRange) !=
      SeriesStatus::kDone)
    return false;
  out.clear();
  out.reserve(buckets.size());
  // Each bucket from its first second to the next one's, as the chart's x.
  const auto xOf = [&](long long utc) {
    return static_cast<double>(utc + shift - a.times->origin);
  };
  for (const SeriesBucket& b : buckets) {
    out.push_back(TimeColumn{xOf(BucketStart(from, to, columns, b.index)),
                             xOf(BucketStart(from, to, columns, b.index + 1)), b.min, b.max,
                             b.count});
  }
  return true;
}

long long MainWindow::ShowArchiveAgain() {
  ArchiveParts& a = *archive_;
  const std::size_t before = a.timeline.beacons.size();
  const long long row = c_.HScroll1->value();
  const long long id = a.onScreen && row >= 1 && static_cast<std::size_t>(row) <= before
                           ? a.timeline.beacons[static_cast<std::size_t>(row - 1)].id
                           : 0;
  const QList<int> charted = charted_;
  const QString marked = find_->marked;
  ShowArchive();
  if (!a.onScreen) return 0;
  const std::vector<Timeline::Entry>& beacons = a.timeline.beacons;
  for (std::size_t i = 0; id != 0 && i < beacons.size(); ++i) {
    if (beacons[i].id != id) continue;
    c_.HScroll1->setValue(static_cast<int>(i + 1));
    break;
  }
  if (!charted.isEmpty() && charted != QList<int>{0}) ChartChannels(charted);
  // The beacons of Mark All marked again, the new ones among them.
  if (!marked.isEmpty()) {
    const FindResult found = Find(marked, FindStep::MarkAll);
    if (find_->dialog) find_->dialog->Say(found.text, found.problem);
  }
  return static_cast<long long>(beacons.size()) - static_cast<long long>(before);
}

void MainWindow::CheckArchiveAdditions() {
  ArchiveParts& a = *archive_;
  if (!a.archive || !a.onScreen || loading_ || Exporting() || LiveSessionActive() ||
      QApplication::activeModalWidget() != nullptr)
    return;
  const long long version = a.archive->DataVersion();
  if (version == a.dataVersion) return;
  a.dataVersion = version;
  // Another program wrote; only what changes the timeline (beacons,
  // receptions, the clock offset) is read again.
  const std::array<long long, 6> content = a.archive->ContentKey();
  if (content == a.content) return;
  std::string error;
  if (!a.archive->ReloadSettings(error)) {
    ShowStatus(Sentence(CoreText(error)));
    return;
  }
  const long long added = ShowArchiveAgain();
  if (!a.onScreen) return;
  const QString what = added > 0
                           ? QStringLiteral("%1 added by another program.").arg(Beacons(added))
                           : QStringLiteral("The archive was changed by another program.");
  ShowStatus(what + ' ' + ArchiveStatusText(a.path, a.timeline));
}

void MainWindow::SetArchiveTimeAxis(bool time) {
  ArchiveParts& a = *archive_;
  a.timeAxis = time;
  UpdateCommands();
  if (a.onScreen) PlotChannel(std::max(selectedChannel_, 0));
}

void MainWindow::FillPassList() {
  ArchiveParts& a = *archive_;
  a.passModel->Show(true);
  // The list sizes a column by the rows it samples, the first ones: the pass
  // numbers' column is made wide enough for the last number.
  QHeaderView* header = a.passes->horizontalHeader();
  header->setSectionResizeMode(0, QHeaderView::Interactive);
  const QString widest(QString::number(a.timeline.passes.size()).size(), QLatin1Char('8'));
  constexpr int kPadding = 16;
  header->resizeSection(0, std::max(header->sectionSizeHint(0),
                                    a.passes->fontMetrics().horizontalAdvance(widest) + kPadding));
}

void MainWindow::MarkPassOf(long long k) {
  const ArchiveParts& a = *archive_;
  if (!a.onScreen || a.timeline.passes.empty() || k < 1) return;
  const std::vector<TimelinePass>& passes = a.timeline.passes;
  const auto after =
      std::upper_bound(passes.begin(), passes.end(), static_cast<std::size_t>(k - 1),
                       [](std::size_t i, const TimelinePass& p) { return i < p.first; });
  if (after == passes.begin()) return;
  const int row = static_cast<int>(after - passes.begin()) - 1;
  if (row >= a.passModel->rowCount(QModelIndex()) || a.passes->currentIndex().row() == row) return;
  const QSignalBlocker quiet(a.passes);
  a.passes->selectRow(row);
}

void MainWindow::GoToPass(int row) {
  const Timeline& t = archive_->timeline;
  if (!archive_->onScreen || row < 0 || static_cast<std::size_t>(row) >= t.passes.size()) return;
  const TimelinePass& pass = t.passes[static_cast<std::size_t>(row)];
  c_.HScroll1->setValue(static_cast<int>(pass.first + 1));
  // The chart shows the pass alone.
  c_.MSChart1->ShowRows(static_cast<double>(pass.first + 1), static_cast<double>(pass.last + 1));
}

long long MainWindow::ArchiveSnapshotAt(const QString& text, QString* error) const {
  const ArchiveParts& a = *archive_;
  if (!a.onScreen) {
    *error = QStringLiteral("Going to a time takes a mission archive (File > Open Archive...).");
    return 0;
  }
  // As the clock box shows it (09/27/12 17:05:03), or as ISO 8601 (2012-09-27 17:05).
  long long clock = kNoTime;
  int mo = 0, d = 0, y = 0, h = 0, mi = 0, sec = 0;
  const std::string t = text.trimmed().toStdString();
  char tail = 0;
  const int n = std::sscanf(t.c_str(), "%d/%d/%d %d:%d:%d%c", &mo, &d, &y, &h, &mi, &sec, &tail);
  if (n == 5 || n == 6 || n == 3) {
    clock = SpacecraftClock(mo, d, y, n >= 5 ? h : 0, n >= 5 ? mi : 0, n == 6 ? sec : 0);
  } else {
    long long parsed = 0;
    if (ParseTime(t, 0, parsed)) clock = parsed;  // read as the clock itself
  }
  if (clock == kNoTime) {
    *error = QStringLiteral("%1 is not a time: write it as 09/27/12 17:05:03 or 2012-09-27 17:05.")
                 .arg(text.trimmed());
    return 0;
  }
  const std::vector<Timeline::Entry>& beacons = a.timeline.beacons;
  for (std::size_t i = 0; i < beacons.size(); ++i) {
    if (beacons[i].clock != kNoTime && beacons[i].clock >= clock)
      return static_cast<long long>(i) + 1;
  }
  *error = QStringLiteral("No beacon of the archive at or after %1 on the spacecraft clock.")
               .arg(QString::fromStdString(FormatClock(clock)));
  return 0;
}

void MainWindow::AddLogsToArchive() {
  if (loading_ || Exporting() || !archive_->archive) return;
  const QStringList logs = archive_->askLogs(this, QtNameFilters(kOpenFilterList));
  QStringList resolved;
  for (const QString& log : logs) resolved << ResolveToolkitPath(log);
  if (!resolved.isEmpty()) AddLogsToArchivePaths(resolved);
}

void MainWindow::AddLogsToArchivePaths(const QStringList& logs) {
  if (loading_ || Exporting() || !archive_->archive || logs.isEmpty()) return;
  ArchiveParts& a = *archive_;
  loading_ = true;
  UpdateCommands();
  QApplication::setOverrideCursor(Qt::BusyCursor);
  progress_->setRange(0, static_cast<int>(logs.size()));
  progress_->setValue(0);
  progress_->setFormat(QStringLiteral("%v / %m logs"));
  progress_->show();

  ImportCounts total;
  QStringList problems;
  long long failed = 0;
  // The default station as the archive has it now (the tool may have set another).
  if (std::string error; !a.archive->ReloadSettings(error)) problems << CoreText(error);
  BeaconLoader loader;  // the window's own store keeps what it shows until the end
  loader.SetRetainSnapshots(false);
  for (qsizetype i = 0; i < logs.size() && !closeAfterLoad_; ++i) {
    ShowStatus(QStringLiteral("Adding %1 to %2...")
                   .arg(DisplayFileName(logs[i]), DisplayBaseName(a.path)));
    // Neither the log nor its report may be the archive or a file SQLite
    // keeps beside it: reading one would drop the locks this window holds on
    // it, and writing one would destroy it.
    FileRunPlan plan;
    plan.logs = {EncodeFileName(logs[i]).toStdString()};
    plan.archivePath = a.archive->Path();
    plan.noReport = !c_.WriteTLMFile->isChecked();
    std::vector<std::string> reports;
    if (const std::optional<std::string> refusal = PlanFileRun(plan, reports)) {
      problems << CoreText(*refusal);
      ++failed;
      progress_->setValue(static_cast<int>(i + 1));
      continue;
    }
    AddObserver observer(c_.WriteTLMFile->isChecked(), closeAfterLoad_);
    ArchiveImport import(*a.archive, ArchiveImport::Settings{});
    FileOutputs outputs;
    outputs.report = c_.WriteTLMFile->isChecked();
    outputs.decimalSep = decimalSep_;
    outputs.more.push_back(&import);
    const LoadResult result =
        LoadLogFile(loader, EncodeFileName(logs[i]).toStdString(), observer, outputs);
    const ImportCounts& c = import.Counts();
    const bool added = !result.outputs.empty() && result.outputs.back().written;
    if (!result.Ok() || !added) ++failed;
    if (!added && !c.logKnown) {
      problems << observer.problems;
    } else {
      total.beacons += c.beacons;
      total.added += c.added;
      total.known += c.known;
      total.conflicts += c.conflicts;
    }
    if (!observer.problems.isEmpty() && added) problems << observer.problems;
    progress_->setValue(static_cast<int>(i + 1));
  }
  std::string error;
  if (!a.archive->ImportsFinished() && !a.archive->FinishImports(error)) {
    problems << CoreText(error);
  }
  loading_ = false;
  progress_->hide();
  QApplication::restoreOverrideCursor();
  if (closeAfterLoad_) {
    QApplication::quit();
    return;
  }
  ShowArchiveAgain();
  const QString added = QStringLiteral("Added %1 %2 to %3: %4, %5 new, %6 already there, %7 %8")
                            .arg(logs.size() - failed)
                            .arg(logs.size() - failed == 1 ? "log" : "logs")
                            .arg(DisplayBaseName(a.path), Beacons(total.beacons))
                            .arg(total.added)
                            .arg(total.known)
                            .arg(total.conflicts)
                            .arg(total.conflicts == 1 ? "conflict" : "conflicts");
  ShowStatus(failed > 0 ? added + QStringLiteral("; %1 could not be added.").arg(failed)
                        : added + '.');
  emit LoadFinished();
  if (!problems.isEmpty()) ShowProblem(problems.join('\n'));
}

std::vector<BeaconSink*> MainWindow::LiveArchiveOutputs() {
  ArchiveParts& a = *archive_;
  a.liveImport.reset();
  if (!a.archive) return {};
  a.onScreen = false;
  // The default station as the archive has it now (the tool may have set another).
  if (std::string error; !a.archive->ReloadSettings(error)) ShowProblem(Sentence(CoreText(error)));
  a.liveImport =
      std::make_unique<ArchiveImport>(*a.archive, ArchiveImport::Settings{std::nullopt, true});
  return {a.liveImport.get()};
}

QString MainWindow::LiveArchiveNote() {
  ArchiveParts& a = *archive_;
  if (!a.liveImport) return QString();
  const ImportCounts& c = a.liveImport->Counts();
  return QStringLiteral("; archive %1: %2 new, %3 already there")
      .arg(DisplayBaseName(a.path))
      .arg(c.added)
      .arg(c.known);
}

void MainWindow::FinishLiveArchive() {
  ArchiveParts& a = *archive_;
  if (!a.liveImport || !a.archive) return;
  std::string error;
  if (!a.archive->ImportsFinished() && !a.archive->FinishImports(error)) {
    ShowProblem(Sentence(CoreText(error)));
  }
}

}  // namespace ze4::ui
