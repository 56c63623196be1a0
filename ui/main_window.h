// The main window: builds the layout, wires the controls to the commands and
// drives the loader. Display, navigation, selection/graph and commands live
// in their own files (display.cpp, navigation.cpp, selection.cpp,
// commands.cpp); this class only ties them together.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

#include "archive_window.h"
#include "askers.h"
#include "catalogue.h"
#include "channel_chart.h"
#include "controls.h"
#include "find_dialog.h"
#include "info_dialog.h"
#include "limits_window.h"
#include "live_session.h"
#include "loader.h"
#include "row_summary.h"
#include "status.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace ze4::ui {

class CsvExportJob;
struct LiveParts;

// The file dialog's filter list: description and pattern pairs separated by
// '|', the first pair preselected.
inline const char* const kOpenFilterList =
    "Log Files (*.kss)|*.kss|Text Files (*.txt)|*.txt|All Files (*.*)|*.*";
// The same list as Qt's file dialog takes it ("*.*", every file, becomes "*").
QStringList QtNameFilters(const QString& filterList);

class MainWindow : public QMainWindow {
  Q_OBJECT

 public:
  explicit MainWindow(QWidget* parent = nullptr);
  ~MainWindow() override;

  // File > Open: asks for a log, refills the catalogue, loads the log.
  void FileOpen();
  // What File > Open does once it has a path (also for a dropped log and the
  // log named on the command line): refills the catalogue and empties
  // readouts 0..3, then loads the log when path is not empty.
  void OpenPath(const QString& path);
  // Loads a log into the window, writing its report when Write TLM File is
  // checked. Ignored while another load runs.
  void LoadBeaconLog(const QString& path);
  // File > Export CSV...: asks for a file and writes the loaded snapshots to
  // it as CSV, off the window's thread (ExportFinished tells the end). File >
  // Open and Export are off until it ends.
  void ExportCsv();
  // Ends a running export; its file is not written.
  void CancelExport();
  bool Exporting() const;
  // Go to Beacon (Ctrl+G): asks for a snapshot or sequence number and shows
  // that snapshot, asking again with the reason when there is none.
  void GoToBeacon();
  // Shows the snapshot a request names, or says why not.
  GoToResult GoTo(const GoToRequest& request);
  // Edit > Find Beacon... (Ctrl+F): shows the modeless Find Beacon dialog.
  void FindBeacon();
  // Edit > Find Next (F3) and Find Previous (Shift+F3): the dialog's
  // condition again (the dialog opens when it has none).
  void FindAgain(FindStep step);
  // What the dialog's buttons do: shows the next (or previous) beacon from
  // the one on screen for which the condition holds, or marks every such
  // beacon on the chart, and says what it found or why it could not search.
  FindResult Find(const QString& condition, FindStep step);
  // Takes the marks of Mark All off the chart.
  void ClearFoundMarks();
  FindDialog* FindBox() const { return find_->dialog; }
  // Memory ran out in an event handler (the application calls this): the
  // reserve is freed so the window can go on, and the operator is told.
  void OutOfMemory() noexcept;
  // File > Exit.
  void ExitProgram();
  // Info: shows the modeless Info dialog.
  void ShowInfo();

  // File > Connect to Modem...: asks for the modem and the recordings' folder,
  // then starts a live session.
  void ConnectToModem();
  // Starts a live session (also ze4-decoder --kiss): the display empties and
  // then follows the beacons as they arrive. False, with a message, when the
  // recording cannot be created; ignored while a load or a session runs.
  bool StartLiveSession(const ModemSettings& settings);
  // File > Disconnect: ends the live session, closing recording and report.
  void DisconnectModem();
  bool LiveSessionActive() const;
  const LiveSession* Live() const;  // the current or last session, null before any
  // The session's status while it is on screen (the status bar's text,
  // less any note on an export); empty once a log has replaced it.
  QString LiveStatus() const;

  // The mission archive (archive_window.cpp). File > New Archive... asks for a
  // new file's name and creates it; File > Open Archive... opens one; with an
  // archive open, the scroll bar steps through its timeline and File > Add
  // Logs to Archive... (or logs dropped on the window) adds logs to it.
  void NewArchive();
  void OpenArchive();
  void AddLogsToArchive();
  // Opens (or, with create, creates when missing) the archive at path and
  // shows its timeline. False, with the reason told, when it cannot.
  bool OpenArchivePath(const QString& path, bool create);
  // Adds the logs to the open archive (writing their reports as File > Open
  // would), then shows the timeline again.
  void AddLogsToArchivePaths(const QStringList& logs);
  // View > X Axis for an archive: true for Spacecraft Time, false for Beacon
  // Number; charts the channel again.
  void SetArchiveTimeAxis(bool time);
  // Shows the archive again when another program has added to it since it
  // was read, keeping the beacon on screen and the channel charted.
  void CheckArchiveAdditions();
  // The pass list's row: shows the pass's first beacon.
  void GoToPass(int row);
  // The snapshot of the first beacon of the archive on screen at or after a
  // time on the spacecraft's clock ("09/27/12 17:05:03", "2012-09-27 17:05");
  // 0, with the reason in *error, when there is none.
  long long ArchiveSnapshotAt(const QString& time, QString* error) const;
  const ArchiveParts& ArchiveView() const;
  void SetOpenFilesAsker(OpenFilesAsker asker);

  // Limits (limits_window.cpp). Puts the limits file at path in force
  // (empty: none) and checks the beacons on screen against it; with an
  // archive open, the archive keeps them. False, with error, when the file
  // cannot be read or is malformed: then nothing changes.
  bool SetLimitsFile(const QString& path, QString* error);
  // Settings > Limits...: the limits file, and one channel's limits to edit.
  void EditLimits();
  // The excursions list's row: shows its first beacon and charts its channel.
  void GoToExcursion(int row);
  const LimitParts& LimitsView() const { return *limits_; }
  void SetNotifier(Notifier notify) { limits_->notify = std::move(notify); }

  // Fills the catalogue, writes names and units into the labels and empties
  // readouts 0..3.
  void InitChannelCatalogue();
  // Writes every readout from snapshot k.
  void ShowSnapshot(long long k);
  // Picks channel i (0..92): highlights its readout, keeps its mark as the
  // only one, charts it.
  void SelectChannel(int i);
  // Charts channel i over snapshots 1..SnapshotCount and sets the Graph caption
  // (with the channels charted beside it when i is the first of them).
  void PlotChannel(int i);
  // Charts these channels together (the first picked, the rest beside it; at
  // most ChannelChart::kMaxChannels, each once), highlighting their readouts.
  void ChartChannels(const QList<int>& channels);
  // Ctrl+click on a channel's mark: adds it to the chart, or takes it off
  // when it is charted and not the last one; a channel beyond the chart's
  // limit is refused in the status bar.
  void ToggleChartChannel(int i);
  // The channels charted, the first the one picked.
  const QList<int>& ChartedChannels() const { return charted_; }

  const Controls& Ui() const { return c_; }
  const BeaconLoader& Loader() const { return loader_; }
  const ChannelCatalogue& Catalogue() const { return catalogue_; }
  const LoadResult& LastLoad() const { return lastLoad_; }
  bool Loading() const { return loading_; }
  InfoDialog* Info() const { return info_; }
  const QString& LastChosenPath() const { return lastChosenPath_; }
  int SelectedChannel() const { return selectedChannel_; }
  // The log the snapshots come from (empty before the first load).
  const QString& LoadedPath() const { return loadedPath_; }
  // What the status bar says.
  QString StatusText() const;
  QAction* GoToAction() const { return goToAction_; }
  QPushButton* CancelExportButton() const { return cancelExport_; }
  // The progress of a load or an export, in the status bar.
  QProgressBar* ProgressBar() const { return progress_; }

  // Replace the dialogs (tests, scripted runs).
  void SetOpenFileAsker(OpenFileAsker asker) { openFileAsker_ = std::move(asker); }
  void SetSaveFileAsker(SaveFileAsker asker);
  void SetMessagePresenter(MessagePresenter presenter) { presentMessage_ = std::move(presenter); }
  void SetGoToAsker(GoToAsker asker) { goToAsker_ = std::move(asker); }
  void SetModemAsker(ModemAsker asker);
  void SetQuestionAsker(QuestionAsker asker);
  // The question before a load with a very large report, and how its size
  // and the free space are found.
  void SetReportQuestion(ReportQuestion question) { reportQuestion_ = std::move(question); }

 signals:
  // A load has ended (whether or not its log could be opened).
  void LoadFinished();
  // An export has ended (written, failed or cancelled).
  void ExportFinished();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void BuildStatusBar();
  void OnScroll(int position);  // change handler of HScroll1
  // Indicator, readouts and chart mark for the scroll position: the snapshot
  // there, or empty readouts when the load has not (yet) decoded it.
  void ShowPosition(int position);
  void ClearReadouts();
  bool Navigate(int key);  // keyboard navigation; false when the key is not ours
  void OnOptionToggled(int channel, bool checked);
  // Charts charted_ as they are.
  void PlotCharted();
  // View > Stacked and X-Y to the chart.
  void ApplyChartLayout();
  void OnRowClicked(long long row);
  void BeginLoadDisplay(const QString& path);  // the log opened: nothing of the old one stays
  // Runs while the load lets events run: the scroll bar reaches the snapshots
  // decoded so far, the display and the progress follow them.
  void FollowLoad(std::uint64_t bytesRead, std::uint64_t fileSize);
  void FinishLoad();  // the end-of-load steps
  void UpdateCommands();
  void ShowStatus(const QString& text);
  void ShowProblem(const QString& text);
  void OnExportProgress(long long written, long long total);
  void OnExportFinished(ExportEnd end, long long beacons, const QString& path,
                        const QString& error);
  // Live sessions (live_window.cpp).
  void InstallLiveCommands();
  bool AskEndLiveSession();  // false: the operator keeps the session
  void EndLiveSessionForClose();
  void OnLiveData();
  void RefreshLive();
  void PlotLiveChart();
  void ShowLiveStatus();
  void OnLiveEnded();
  // An export's progress or outcome: beside the session's status while a
  // session is on screen, else the status itself.
  void ShowNote(const QString& text);
  void LeaveLiveDisplay();  // a log replaces the session on screen
  // Menu shortcuts reach their commands whichever control has the focus.
  void KeepMenuShortcuts();
  // Finding beacons by a condition (navigation.cpp).
  void InstallFindCommands();
  // Other beacons take the screen: the marks of Mark All, and what the
  // dialog said of the last ones, go.
  void ForgetFoundBeacons();
  // The archive (archive_window.cpp).
  void InstallArchiveCommands();
  void ShowArchive();  // its timeline into the store and on screen
  // Tells once that a page of the archive's beacons could not be read.
  void TellUnreadPages();
  // The chart's columns of a channel over a stretch of the archive's time,
  // from its blocks' summaries (see TimeColumnSource).
  bool ArchiveTimeColumns(int channel, double x0, double x1, int columns,
                          std::vector<TimeColumn>& out);
  void CloseArchive();
  void FillPassList();
  // Selects the pass of snapshot k in the pass list, when an archive is shown.
  void MarkPassOf(long long k);
  // Shows the archive again after it grew, keeping the beacon on screen and
  // the channel charted; the number of beacons it gained.
  long long ShowArchiveAgain();
  // The outputs a live session adds to the open archive (none without one),
  // a note on what it added, and the boots brought up to date at its end.
  std::vector<BeaconSink*> LiveArchiveOutputs();
  QString LiveArchiveNote();
  void FinishLiveArchive();

  Controls c_;
  BeaconLoader loader_;
  ChannelCatalogue catalogue_;
  LoadResult lastLoad_;
  QString loadedPath_;
  QString lastChosenPath_;
  char decimalSep_ = '.';
  int selectedChannel_ = -1;
  QList<int> charted_;  // the channels charted, selectedChannel_ first
  bool loading_ = false;
  bool closeAfterLoad_ = false;
  QPointer<InfoDialog> info_;
  RowSummary summary_;  // extremes of the channels charted, for the chart
  // Address space held back while all is well and given up when memory runs
  // out, so that after a load that filled the memory the window still has
  // room for its dialogs, charts and an export of what was loaded.
  std::unique_ptr<char[]> memoryReserve_;
  void HoldMemoryReserve() noexcept;
  int shownDuringLoad_ = 0;  // position whose snapshot a running load has shown
  ElidedLabel* statusText_ = nullptr;
  QPushButton* cancelExport_ = nullptr;
  QProgressBar* progress_ = nullptr;
  QAction* goToAction_ = nullptr;
  CsvExportJob* export_ = nullptr;
  QString exportPath_;
  GoToRequest lastGoTo_;
  std::unique_ptr<LiveParts> live_;
  std::unique_ptr<ArchiveParts> archive_;
  std::unique_ptr<LimitParts> limits_;
  // Limits (limits_window.cpp).
  void InstallLimitCommands();
  void ResetLimitChecks();             // a new source: nothing checked yet
  void CheckLimitsOnScreen();          // every beacon on screen, after a load
  void FollowLiveLimits();             // the beacons a live session added
  void PaintLimitStates(long long k);  // the readouts and captions for snapshot k (0: none)
  void FillExcursionList();
  void UpdateChartLimits();  // the charted channel's limits and excursions on the chart
  void SaveChannelLimits();  // the dialog's Save
  void TakeArchiveLimits();  // an archive opened: the limits it keeps, when none are set
  std::unique_ptr<FindParts> find_;

  OpenFileAsker openFileAsker_;
  SaveFileAsker saveFileAsker_;
  MessagePresenter presentMessage_;
  GoToAsker goToAsker_;
  ReportQuestion reportQuestion_{ProbeReportRoom, AskReportBox};
};

}  // namespace ze4::ui
