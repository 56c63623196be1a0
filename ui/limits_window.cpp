// Limits in the window: the file in force, what each value on screen is
// beyond, the excursions list, Settings > Limits... and a live session's alerts.
#include "limits_window.h"

#include <QAbstractTableModel>
#include <QComboBox>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDateTime>
#include <QDockWidget>
#include <QFile>
#include <QFormLayout>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QStatusBar>
#include <QTableView>
#include <QVBoxLayout>
#include <new>

#include "beacon.h"
#include "channel_chart.h"
#include "conversions.h"
#include "file_names.h"
#include "layout.h"
#include "main_window.h"
#include "output_file.h"
#include "status.h"

namespace ze4::ui {

namespace {

QString ChannelName(int channel) {
  return QStringLiteral("%1 %2").arg(channel).arg(QString::fromStdString(ChannelPath(channel)));
}

QString LevelText(LimitLevel level) {
  const std::string_view name = LevelName(level);
  return QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size()));
}

QString UtcText(long long seconds) {
  if (seconds == kNoTime) return QStringLiteral("-");
  return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC)
      .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// The frame a readout sits in.
QGroupBox* FrameOf(QWidget* box) {
  for (QWidget* w = box; w != nullptr; w = w->parentWidget()) {
    if (auto* frame = qobject_cast<QGroupBox*>(w)) return frame;
  }
  return nullptr;
}

// A bound as the dialog shows it: the shortest text that reads back as it.
QString NumberField(const std::optional<double>& v) {
  return v ? QString::fromStdString(ShortestNumber(*v)) : QString();
}

}  // namespace

// The excursions list's cells, worked out from the index as the list shows
// them: a load of a hundred thousand excursions makes no item per cell.
// Every row of a column asks for the width of that column's widest cell, so
// that the list, which sizes its columns from the rows it samples, never
// cuts a long number short.
class ExcursionListModel final : public QAbstractTableModel {
 public:
  ExcursionListModel(const ExcursionIndex& index, const Timeline& timeline, QObject* parent)
      : QAbstractTableModel(parent), index_(index), t_(timeline) {}

  // Shows the index's excursions as they are now, with times when there
  // is a timeline on screen.
  void Show(bool times, const QFontMetrics& metrics) {
    beginResetModel();
    times_ = times;
    rows_ = static_cast<int>(index_.All().size());
    headers_ = {QStringLiteral("Channel"), QStringLiteral("Level"), QStringLiteral("First"),
                QStringLiteral("Last")};
    if (times_) headers_ << QStringLiteral("First (UTC)") << QStringLiteral("Last (UTC)");
    headers_ << QStringLiteral("Beacons") << QStringLiteral("Worst");
    // Each column's widest text: the longest name, the largest numbers, a
    // full time, the longest worst value.
    const std::vector<Excursion>& all = index_.All();
    std::array<bool, kValueCount> present{};
    long long largest = 0;
    QString channel, worst;
    for (const Excursion& e : all) {
      largest = std::max({largest, e.first, e.last, e.count});
      if (e.channel >= 0 && e.channel < kValueCount)
        present[static_cast<std::size_t>(e.channel)] = true;
      const QString value = QString::fromStdString(ValueText(e.channel, e.worst));
      if (value.size() > worst.size()) worst = value;
    }
    for (int ch = 0; ch < kValueCount; ++ch) {
      const QString name = present[static_cast<std::size_t>(ch)] ? ChannelName(ch) : QString();
      if (name.size() > channel.size()) channel = name;
    }
    const QString number = QString::number(largest), time = QStringLiteral("0000-00-00 00:00:00");
    QStringList widest = {channel, QStringLiteral("yellow"), number, number};
    if (times_) widest << time << time;
    widest << number << worst;
    constexpr int kPadding = 16;
    height_ = metrics.height() + kPadding / 2;
    widths_.clear();
    for (const QString& text : widest)
      widths_.push_back(metrics.horizontalAdvance(text) + kPadding);
    endResetModel();
  }

  int rowCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : rows_; }
  int columnCount(const QModelIndex& parent) const override {
    return parent.isValid() ? 0 : static_cast<int>(headers_.size());
  }
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
        section >= headers_.size())
      return {};
    return headers_[section];
  }
  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid() || index.row() >= rows_ ||
        static_cast<std::size_t>(index.row()) >= index_.All().size() ||
        index.column() >= static_cast<int>(widths_.size()))
      return {};
    switch (role) {
      case Qt::DisplayRole: return Cell(index.row(), index.column());
      case Qt::BackgroundRole:
        if (index.column() != 1) return {};
        return QVariant::fromValue(
            QBrush(index_.All()[static_cast<std::size_t>(index.row())].level == LimitLevel::kRed
                       ? kLimitRed
                       : kLimitAmber));
      case Qt::SizeHintRole: return QSize(widths_[static_cast<std::size_t>(index.column())], 0);
      default: return {};
    }
  }

 private:
  QString Cell(int row, int column) const {
    const Excursion& e = index_.All()[static_cast<std::size_t>(row)];
    if (!times_ && column >= 4) column += 2;  // no time columns
    switch (column) {
      case 0: return ChannelName(e.channel);
      case 1: return LevelText(e.level);
      case 2: return QString::number(e.first);
      case 3: return QString::number(e.last);
      case 4:
      case 5: {
        const long long k = column == 4 ? e.first : e.last;
        return k >= 1 && static_cast<std::size_t>(k) <= t_.beacons.size()
                   ? UtcText(t_.Utc(static_cast<std::size_t>(k - 1)))
                   : QStringLiteral("-");
      }
      case 6: return QString::number(e.count);
      case 7: return QString::fromStdString(ValueText(e.channel, e.worst));
      default: return {};
    }
  }

  const ExcursionIndex& index_;
  const Timeline& t_;
  bool times_ = false;
  int rows_ = 0;
  QStringList headers_;
  std::vector<int> widths_;
  int height_ = 0;
};

bool NotifyDesktop(const QString& title, const QString& text) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  const QString service = QStringLiteral("org.freedesktop.Notifications");
  if (!bus.isConnected() || bus.interface() == nullptr ||
      !bus.interface()->isServiceRegistered(service).value()) {
    return false;
  }
  QDBusInterface notifications(service, QStringLiteral("/org/freedesktop/Notifications"), service,
                               bus);
  const QDBusMessage reply = notifications.call(
      QStringLiteral("Notify"), QStringLiteral("ZE-4 Telemetry Decoder"), 0U,
      QStringLiteral("org.ze4.TelemetryDecoder"), title, text, QStringList(), QVariantMap(), -1);
  return reply.type() == QDBusMessage::ReplyMessage;
}

LimitsDialog::LimitsDialog(QWidget* parent) : QDialog(parent) {
  setObjectName("LimitsDialog");
  setWindowTitle(QStringLiteral("Limits"));
  auto* layout = new QVBoxLayout(this);

  auto* fileRow = new QHBoxLayout;
  auto* fileLabel = new QLabel(QStringLiteral("Limits &file:"), this);
  file_ = new QLineEdit(this);
  file_->setObjectName("LimitsFile");
  file_->setReadOnly(true);
  file_->setMinimumWidth(320);
  fileLabel->setBuddy(file_);
  open_ = new QPushButton(QStringLiteral("&Open..."), this);
  open_->setObjectName("LimitsOpen");
  none_ = new QPushButton(QStringLiteral("&No Limits"), this);
  none_->setObjectName("LimitsNone");
  fileRow->addWidget(fileLabel);
  fileRow->addWidget(file_, 1);
  fileRow->addWidget(open_);
  fileRow->addWidget(none_);
  layout->addLayout(fileRow);

  auto* form = new QFormLayout;
  channel_ = new QComboBox(this);
  channel_->setObjectName("LimitsChannel");
  for (int ch = 0; ch < kValueCount; ++ch) channel_->addItem(ChannelName(ch), ch);
  form->addRow(QStringLiteral("&Channel:"), channel_);
  auto* grid = new QGridLayout;
  grid->addWidget(new QLabel(QStringLiteral("Low"), this), 0, 1);
  grid->addWidget(new QLabel(QStringLiteral("High"), this), 0, 2);
  const char* const names[] = {"LimitsYellowLow", "LimitsYellowHigh", "LimitsRedLow",
                               "LimitsRedHigh"};
  for (int i = 0; i < 4; ++i) {
    bounds_[static_cast<std::size_t>(i)] = new QLineEdit(this);
    bounds_[static_cast<std::size_t>(i)]->setObjectName(names[i]);
    bounds_[static_cast<std::size_t>(i)]->setPlaceholderText(QStringLiteral("none"));
    grid->addWidget(bounds_[static_cast<std::size_t>(i)], 1 + i / 2, 1 + i % 2);
  }
  grid->addWidget(new QLabel(QStringLiteral("Yellow:"), this), 1, 0);
  grid->addWidget(new QLabel(QStringLiteral("Red:"), this), 2, 0);
  form->addRow(QStringLiteral("Ranges:"), grid);
  auto* expectRow = new QHBoxLayout;
  expected_ = new QLineEdit(this);
  expected_->setObjectName("LimitsExpected");
  expected_->setPlaceholderText(QStringLiteral("0x21,0x23"));
  expectedLevel_ = new QComboBox(this);
  expectedLevel_->setObjectName("LimitsExpectedLevel");
  expectedLevel_->addItem(QStringLiteral("red"));
  expectedLevel_->addItem(QStringLiteral("yellow"));
  expectRow->addWidget(expected_, 1);
  expectRow->addWidget(new QLabel(QStringLiteral("else"), this));
  expectRow->addWidget(expectedLevel_);
  auto* expectLabel = new QLabel(QStringLiteral("&Expected values:"), this);
  expectLabel->setBuddy(expected_);
  form->addRow(expectLabel, expectRow);
  persist_ = new QSpinBox(this);
  persist_->setObjectName("LimitsPersist");
  persist_->setRange(1, 1000000);
  persist_->setSuffix(QStringLiteral(" beacon in a row"));
  connect(persist_, &QSpinBox::valueChanged, this, [this](int n) {
    persist_->setSuffix(n == 1 ? QStringLiteral(" beacon in a row")
                               : QStringLiteral(" beacons in a row"));
  });
  form->addRow(QStringLiteral("&Persist:"), persist_);
  layout->addLayout(form);

  message_ = new QLabel(this);
  message_->setObjectName("LimitsMessage");
  message_->setWordWrap(true);
  layout->addWidget(message_);
  auto* buttons = new QHBoxLayout;
  save_ = new QPushButton(QStringLiteral("&Save"), this);
  save_->setObjectName("LimitsSave");
  auto* close = new QPushButton(QStringLiteral("Close"), this);
  buttons->addStretch(1);
  buttons->addWidget(save_);
  buttons->addWidget(close);
  layout->addLayout(buttons);

  connect(open_, &QPushButton::clicked, this, &LimitsDialog::OpenAsked);
  connect(none_, &QPushButton::clicked, this, &LimitsDialog::NoneAsked);
  connect(save_, &QPushButton::clicked, this, &LimitsDialog::SaveAsked);
  connect(close, &QPushButton::clicked, this, &QDialog::close);
  connect(channel_, &QComboBox::currentIndexChanged, this, [this] { FillChannel(); });
}

void LimitsDialog::Show(const QString& path, const Limits& limits, int channel) {
  limits_ = limits;
  file_->setText(path);
  file_->setCursorPosition(0);
  if (channel >= 0 && channel < kValueCount && channel != channel_->currentIndex()) {
    channel_->setCurrentIndex(channel);  // fills the fields
  } else {
    FillChannel();
  }
}

void LimitsDialog::FillChannel() {
  const int ch = channel_->currentIndex();
  if (ch < 0 || ch >= kValueCount) return;
  const ChannelLimits& lim = limits_.channels[static_cast<std::size_t>(ch)];
  const std::optional<double> values[] = {lim.low[0], lim.high[0], lim.low[1], lim.high[1]};
  for (std::size_t i = 0; i < 4; ++i) bounds_[i]->setText(NumberField(values[i]));
  QStringList expected;
  for (const std::uint8_t v : lim.expected) {
    expected << QString::fromStdString("0x" + HexByte(v));
  }
  expected_->setText(expected.join(','));
  expectedLevel_->setCurrentIndex(lim.expectedLevel == LimitLevel::kYellow ? 1 : 0);
  const bool status = IsStatusByte(ch);
  expected_->setEnabled(status);
  expectedLevel_->setEnabled(status);
  persist_->setValue(lim.persist);
  message_->clear();
}

QString LimitsDialog::ChannelLine() const {
  const int ch = channel_->currentIndex();
  QString line = QString::number(ch);
  const QString expected = expected_->text().trimmed();
  if (IsStatusByte(ch) && !expected.isEmpty()) {
    line += QStringLiteral(" expect ") + QString(expected).remove(' ');
    if (expectedLevel_->currentIndex() == 1) line += QStringLiteral(" yellow");
  } else {
    for (const QLineEdit* bound : bounds_) {
      const QString text = bound->text().trimmed();
      line += ' ' + (text.isEmpty() ? QStringLiteral("-") : text);
    }
  }
  if (persist_->value() != 1) line += QStringLiteral(" persist=%1").arg(persist_->value());
  return line;
}

void MainWindow::InstallLimitCommands() {
  limits_ = std::make_unique<LimitParts>();
  LimitParts& l = *limits_;
  c_.MnuSettings->addSeparator();
  l.settings = c_.MnuSettings->addAction(QStringLiteral("&Limits..."));
  l.settings->setObjectName("MenuSettingsLimits");
  connect(l.settings, &QAction::triggered, this, &MainWindow::EditLimits);

  // The excursions list: a dock the operator may move, float or close.
  l.dock = new QDockWidget(QStringLiteral("Excursions"), this);
  l.dock->setObjectName("ExcursionDock");
  l.table = new QTableView(l.dock);
  l.table->setObjectName("ExcursionList");
  l.list = new ExcursionListModel(l.index, archive_->timeline, l.table);
  l.table->setModel(l.list);
  l.table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  l.table->setSelectionBehavior(QAbstractItemView::SelectRows);
  l.table->verticalHeader()->hide();
  l.table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
  l.dock->setWidget(l.table);
  addDockWidget(Qt::BottomDockWidgetArea, l.dock);
  l.dock->hide();
  connect(l.table, &QTableView::doubleClicked, this,
          [this](const QModelIndex& index) { GoToExcursion(index.row()); });
  // The first time it shows, a few rows high: the form keeps the rest.
  connect(l.dock, &QDockWidget::visibilityChanged, this, [this](bool visible) {
    LimitParts& parts = *limits_;
    if (!visible || parts.sized || parts.dock->isFloating()) return;
    parts.sized = true;
    resizeDocks({parts.dock}, {parts.table->horizontalHeader()->height() * 5}, Qt::Vertical);
  });
  if (auto* view = menuBar()->findChild<QMenu*>(QStringLiteral("MnuView"))) {
    QAction* show = l.dock->toggleViewAction();
    show->setText(QStringLiteral("&Excursions"));
    show->setObjectName("MenuViewExcursions");
    view->addAction(show);
  }

  // The picked channel's light-yellow mark, drawn as a frame when its
  // readout shows a level.
  l.picked = new QFrame(this);
  l.picked->setObjectName("PickedFrame");
  l.picked->setAttribute(Qt::WA_TransparentForMouseEvents);
  l.picked->setStyleSheet(
      QStringLiteral("QFrame#PickedFrame { border: 3px solid %1; background: transparent; }")
          .arg(kPickedYellow.name()));
  l.picked->hide();
  for (int f = 1; f <= kFrameCount; ++f) {
    if (c_.Frame[static_cast<std::size_t>(f)] != nullptr) {
      l.captions[static_cast<std::size_t>(f)] = c_.Frame[static_cast<std::size_t>(f)]->title();
    }
  }
}

bool MainWindow::SetLimitsFile(const QString& path, QString* error) {
  LimitParts& l = *limits_;
  Limits limits;
  std::string text;
  if (!path.isEmpty()) {
    QFile file(path);
    std::string problem;
    if (!file.open(QIODevice::ReadOnly)) {
      problem = QFile::encodeName(path).toStdString() + ": cannot be read (" +
                file.errorString().toStdString() + ")";
    } else {
      const QByteArray bytes = file.read(4 << 20);
      text.assign(bytes.constData(), static_cast<std::size_t>(bytes.size()));
      std::string parseError;
      if (!ParseLimits(text, limits, parseError)) {
        problem = QFile::encodeName(path).toStdString() + ": " + parseError;
      }
    }
    if (!problem.empty()) {
      if (error != nullptr) *error = CoreText(problem);
      return false;
    }
  }
  l.path = path;
  l.keptAt.clear();
  l.limits = std::move(limits);
  // An archive keeps what it was checked with, so that a later edit of the
  // file leaves the record of what was in force before.
  if (archive_->archive && archive_->onScreen && !path.isEmpty()) {
    std::string problem;
    if (!archive_->archive->KeepLimits(text, problem)) ShowStatus(Sentence(CoreText(problem)));
  }
  CheckLimitsOnScreen();
  if (l.dialog) l.dialog->Show(l.path, l.limits, -1);  // on the channel it shows
  return true;
}

void MainWindow::TakeArchiveLimits() {
  LimitParts& l = *limits_;
  if (!l.path.isEmpty() || !archive_->archive) return;
  const std::optional<Archive::KeptLimits> kept = archive_->archive->LatestLimits();
  Limits limits;
  std::string error;
  if (!kept || !ParseLimits(kept->text, limits, error)) return;
  l.limits = std::move(limits);
  l.keptAt = QString::fromStdString(kept->setAt);
}

void MainWindow::ResetLimitChecks() {
  LimitParts& l = *limits_;
  l.index.Clear();
  l.live.reset();
  l.liveChecked = 0;
  l.excursionsTold = 0;
  FillExcursionList();
  UpdateChartLimits();
  PaintLimitStates(0);
}

void MainWindow::CheckLimitsOnScreen() {
  LimitParts& l = *limits_;
  l.live.reset();
  l.liveChecked = 0;
  if (l.limits.Empty()) {
    l.index.Clear();
  } else {
    // Only the channels with limits are worked out, each from its bytes.
    std::vector<int> channels;
    for (int ch = 0; ch < kValueCount; ++ch) {
      if (l.limits.channels[static_cast<std::size_t>(ch)].Any()) channels.push_back(ch);
    }
    std::array<double, kValueCount> values{};
    const SnapshotStore& store = loader_.Store();
    try {
      l.index.Build(CheckBeacons(
          l.limits, loader_.SnapshotCount(), [&](long long k) -> const auto& {
            for (const int ch : channels) {
              values[static_cast<std::size_t>(ch)] = store.ChannelValue(k, ch);
            }
            return values;
          }));
    } catch (const std::bad_alloc&) {
      l.index.Clear();
      ShowStatus(QStringLiteral("Out of memory: the limits were not checked."));
    }
  }
  FillExcursionList();
  UpdateChartLimits();
  const int k = c_.HScroll1->value();
  PaintLimitStates(k >= 1 && k <= loader_.SnapshotCount() ? k : 0);
}

void MainWindow::FollowLiveLimits() {
  LimitParts& l = *limits_;
  if (l.limits.Empty()) return;
  if (!l.live) l.live.emplace(l.limits);
  const long long count = loader_.SnapshotCount();
  if (count <= l.liveChecked) return;
  const SnapshotStore& store = loader_.Store();
  QStringList trips;
  LimitLevel worst = LimitLevel::kNone;
  for (long long k = l.liveChecked + 1; k <= count; ++k) {
    const SnapshotRecord rec = store.Snapshot(k);
    if (!l.live->Check(k, rec.Values)) {
      l.liveChecked = k;
      continue;
    }
    for (const Excursion& e : l.live->Tripped()) {
      trips << QStringLiteral("%1 limit: %2 %3 at beacon #%4")
                   .arg(Sentence(LevelText(e.level)),
                        QString::fromStdString(ChannelPath(e.channel)),
                        QString::fromStdString(ValueText(e.channel, e.worst)))
                   .arg(e.last);
      worst = std::max(worst, e.level);
    }
    l.liveChecked = k;
  }
  l.index.Build(l.live->Excursions());
  FillExcursionList();
  UpdateChartLimits();
  if (trips.isEmpty()) return;
  l.excursionsTold += trips.size();
  const QString text = trips.join(QStringLiteral("; "));
  statusBar()->showMessage(text, 15000);
  if (!isActiveWindow() && l.notify) {
    l.notify(QStringLiteral("ZE-4: %1 limit").arg(LevelText(worst)), text);
  }
}

void MainWindow::PaintLimitStates(long long k) {
  if (!limits_) return;
  LimitParts& l = *limits_;
  std::array<LimitLevel, kFrameCount + 1> frameWorst{};
  l.picked->hide();
  for (int ch = 0; ch < kValueCount; ++ch) {
    QLineEdit* box = c_.Text1[static_cast<std::size_t>(ch)];
    const LimitLevel level = k >= 1 ? l.index.LevelAt(ch, k) : LimitLevel::kNone;
    const bool picked = ch == selectedChannel_;
    SetBoxBackground(box, level == LimitLevel::kRed      ? kLimitRed
                          : level == LimitLevel::kYellow ? kLimitAmber
                          : picked                       ? kPickedYellow
                                                         : kReadoutWhite);
    if (picked && level != LimitLevel::kNone) {
      // Both show: the level as the background, the pick as a frame round it.
      l.picked->setParent(box);
      l.picked->setGeometry(box->rect());
      l.picked->show();
      l.picked->raise();
    }
    if (QGroupBox* frame = FrameOf(box)) {
      for (int f = 1; f <= kFrameCount; ++f) {
        if (c_.Frame[static_cast<std::size_t>(f)] == frame) {
          frameWorst[static_cast<std::size_t>(f)] =
              std::max(frameWorst[static_cast<std::size_t>(f)], level);
        }
      }
    }
  }
  for (int f = 1; f <= kFrameCount; ++f) {
    QGroupBox* frame = c_.Frame[static_cast<std::size_t>(f)];
    if (frame == nullptr || f == kGraphFrame) continue;
    const LimitLevel worst = frameWorst[static_cast<std::size_t>(f)];
    const QString caption = l.captions[static_cast<std::size_t>(f)];
    frame->setTitle(worst == LimitLevel::kNone
                        ? caption
                        : caption + QStringLiteral(" (%1)").arg(LevelText(worst)));
    QPalette pal = frame->palette();
    const QColor colour = worst == LimitLevel::kRed      ? kCaptionRed
                          : worst == LimitLevel::kYellow ? kCaptionAmber
                                                         : kCaptionGrey;
    if (pal.color(QPalette::WindowText) != colour) {
      pal.setColor(QPalette::WindowText, colour);
      frame->setPalette(pal);
    }
  }
}

void MainWindow::UpdateChartLimits() {
  ChannelChart::LimitMarks marks;
  const int ch = charted_.isEmpty() ? -1 : charted_.front();
  if (limits_ && ch >= 0 && ch < kValueCount) {
    const ChannelLimits& lim = limits_->limits.channels[static_cast<std::size_t>(ch)];
    for (std::size_t lv = 0; lv < 2; ++lv) {
      for (const auto& bound : {lim.low[lv], lim.high[lv]}) {
        if (bound) marks.bounds.emplace_back(*bound, static_cast<int>(lv) + 1);
      }
    }
    for (const Excursion& e : limits_->index.All()) {
      if (e.channel == ch) marks.runs.push_back({e.first, e.last, static_cast<int>(e.level)});
    }
  }
  c_.MSChart1->SetLimitMarks(std::move(marks));
}

void MainWindow::FillExcursionList() {
  LimitParts& l = *limits_;
  l.list->Show(archive_->onScreen, l.table->fontMetrics());
  QString title = QStringLiteral("Excursions");
  if (!l.limits.Empty()) {
    title += QStringLiteral(" (%1)").arg(
        l.path.isEmpty() ? QStringLiteral("limits kept in the archive, set %1").arg(l.keptAt)
                         : DisplayFileName(l.path));
  }
  l.dock->setWindowTitle(title);
}

void MainWindow::GoToExcursion(int row) {
  const std::vector<Excursion>& all = limits_->index.All();
  if (row < 0 || static_cast<std::size_t>(row) >= all.size()) return;
  const Excursion& e = all[static_cast<std::size_t>(row)];
  if (e.first < 1 || e.first > loader_.SnapshotCount()) return;
  if (selectedChannel_ != e.channel)
    c_.Option2[static_cast<std::size_t>(e.channel)]->setChecked(true);
  c_.HScroll1->setValue(static_cast<int>(e.first));
}

void MainWindow::EditLimits() {
  LimitParts& l = *limits_;
  if (!l.dialog) {
    l.dialog = new LimitsDialog(this);
    l.dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(l.dialog, &LimitsDialog::OpenAsked, this, [this] {
      const QStringList filters = {QStringLiteral("Limits Files (*.limits *.txt)"),
                                   QStringLiteral("All Files (*)")};
      const QString path =
          ResolveToolkitPath(openFileAsker_(this, QString(), filters, filters.constFirst()));
      if (path.isEmpty()) return;
      QString error;
      if (!SetLimitsFile(path, &error)) {
        limits_->dialog->Message()->setText(error + QStringLiteral("\nNothing was applied."));
      } else {
        limits_->dialog->Message()->setText(QStringLiteral("Limits applied."));
      }
    });
    connect(l.dialog, &LimitsDialog::NoneAsked, this,
            [this] { SetLimitsFile(QString(), nullptr); });
    connect(l.dialog, &LimitsDialog::SaveAsked, this, &MainWindow::SaveChannelLimits);
  }
  l.dialog->Show(l.path, l.limits, l.dialog->isVisible() ? -1 : selectedChannel_);
  l.dialog->show();
  l.dialog->raise();
  l.dialog->activateWindow();
}

void MainWindow::SaveChannelLimits() {
  LimitParts& l = *limits_;
  LimitsDialog& d = *l.dialog;
  // The channel's line on its own first, so that its fault is told as its own.
  Limits one;
  std::string error;
  const int ch = d.Channel()->currentIndex();
  if (!ParseLimits(d.ChannelLine().toStdString(), one, error)) {
    d.Message()->setText(QString::fromStdString(error.substr(error.find(": ") + 2)) +
                         QStringLiteral("\nNothing was saved."));
    return;
  }
  QString path = l.path;
  const bool newFile = path.isEmpty();
  if (newFile) {
    path = ResolveToolkitPath(saveFileAsker_(this, QStringLiteral("New Limits File"),
                                             QStringLiteral("station.limits"),
                                             QStringLiteral("Limits Files (*.limits)")));
    if (path.isEmpty()) return;
  }
  // The file as it is now: an existing file picked as the new one keeps its
  // other lines, and a file in force that changed on disk since it was read
  // is never written over blindly.
  std::string text;
  QFile file(path);
  if (file.exists()) {
    if (!file.open(QIODevice::ReadOnly)) {
      d.Message()->setText(QStringLiteral("%1 cannot be read: %2\nNothing was saved.")
                               .arg(DisplayFileName(path), file.errorString()));
      return;
    }
    const QByteArray bytes = file.readAll();
    text.assign(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    Limits onDisk;
    if (!ParseLimits(text, onDisk, error)) {
      d.Message()->setText(DisplayFileName(path) + QStringLiteral(": ") + CoreText(error) +
                           QStringLiteral("\nNothing was saved."));
      return;
    }
    if (!newFile && !(onDisk.channels[static_cast<std::size_t>(ch)] ==
                      l.limits.channels[static_cast<std::size_t>(ch)])) {
      SetLimitsFile(path, nullptr);
      d.Message()->setText(
          QStringLiteral("This channel's line in %1 changed since it was read; it is shown as it "
                         "stands now.\nNothing was saved.")
              .arg(DisplayFileName(path)));
      return;
    }
  } else if (newFile) {
    // Limits kept in the archive are the new file's start.
    text = FormatLimits(l.limits);
  }
  const std::string edited =
      ReplaceChannelLimits(text, ch, one.channels[static_cast<std::size_t>(ch)]);
  Limits all;
  if (!ParseLimits(edited, all, error)) {
    d.Message()->setText(QString::fromStdString(error) + QStringLiteral("\nNothing was saved."));
    return;
  }
  // The file is replaced whole or not at all.
  OutputFile out;
  out.SetWrittenByCaller(true);
  const std::string target = QFile::encodeName(path).toStdString();
  if (!out.Open(target) || !out.Write(edited) || !out.Close()) {
    d.Message()->setText(CoreText(out.Error()) + QStringLiteral("\nNothing was saved."));
    return;
  }
  QString problem;
  if (!SetLimitsFile(path, &problem)) {
    d.Message()->setText(problem);
    return;
  }
  d.Message()->setText(QStringLiteral("Saved %1.").arg(DisplayFileName(path)));
}

}  // namespace ze4::ui
