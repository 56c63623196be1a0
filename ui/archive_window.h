// The window's side of the mission archive: File > New Archive, Open Archive,
// Add Logs to Archive, the timeline on the scroll bar, and the pass list.
#pragma once

#include <QString>
#include <QStringList>
#include <array>
#include <functional>
#include <memory>

#include "archive.h"
#include "archive_pages.h"
#include "time_axis.h"

class QAction;
class QTimer;
class QDockWidget;
class QTableView;
class QWidget;

namespace ze4::ui {

// Asks for logs to add; empty when cancelled.
using OpenFilesAsker = std::function<QStringList(QWidget* parent, const QStringList& filters)>;
QStringList AskOpenFilesDialog(QWidget* parent, const QStringList& filters);

inline const char* const kArchiveFilterList =
    "Mission Archives (*.ze4db)|*.ze4db|All Files (*.*)|*.*";

// "mission.ze4db: 1,204 beacons, 2 boots, 9 passes, 2 stations, 2012-09-28 00:05 to
// 2012-10-03 11:40 UTC" for the status bar.
QString ArchiveStatusText(const QString& path, const Timeline& timeline);

// The timeline's rows at their times, for the chart's time axis.
RowTimes TimelineRowTimes(const Timeline& timeline);

class PassListModel;

struct ArchiveParts {
  std::unique_ptr<Archive> archive;  // the open archive, if any
  Timeline timeline;                 // its beacons as shown: snapshot k is timeline entry k-1
  QString path;
  QAction* create = nullptr;
  QAction* open = nullptr;
  QAction* add = nullptr;
  QDockWidget* passDock = nullptr;
  QAction* passesShown = nullptr;  // View > Passes: on with an archive on screen
  // View > X Axis: the chart's rows at their beacon number or at their time.
  QAction* axisBeacon = nullptr;
  QAction* axisTime = nullptr;
  bool timeAxis = true;  // the operator's choice for an archive (time, unless changed)
  std::shared_ptr<const RowTimes> times;  // the timeline's rows at their times
  QTableView* passes = nullptr;
  PassListModel* passModel = nullptr;         // its cells, from the timeline
  std::unique_ptr<ArchiveImport> liveImport;  // a live session's additions
  OpenFilesAsker askLogs = AskOpenFilesDialog;
  // Another program adding to the archive (the tool, a station's timer) is
  // noticed by a look every few seconds at the archive's data version.
  QTimer* watch = nullptr;
  long long dataVersion = -1;
  std::array<long long, 6> content{};  // Archive::ContentKey as last read
  bool onScreen = false;               // the window shows the archive (not a log or a session)
  // Where the window's snapshots are read from while the archive is shown,
  // and whether a page that could not be read was told.
  std::shared_ptr<ArchivePages> pages;
  bool unreadTold = false;
};

}  // namespace ze4::ui
