// Limits in the window: the limits file in force, the level of every value
// on screen, the excursions list, Settings > Limits... and the alerts of a
// live session.
#pragma once

#include <QDialog>
#include <QPointer>
#include <QString>
#include <array>
#include <functional>
#include <optional>

#include "channel_limits.h"
#include "controls.h"

class QComboBox;
class QDockWidget;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTableView;

namespace ze4::ui {

// Tells the operator of an excursion outside the window: a desktop
// notification. Returns whether one was sent.
using Notifier = std::function<bool(const QString& title, const QString& text)>;
// The desktop's notification service (org.freedesktop.Notifications on the
// session bus), where there is one.
bool NotifyDesktop(const QString& title, const QString& text);

// What a level looks like: a readout's background, a frame caption's text.
inline const QColor kLimitAmber{0xFF, 0xC0, 0x40};
inline const QColor kLimitRed{0xFF, 0x60, 0x60};
inline const QColor kCaptionAmber{0xB0, 0x60, 0x00};
inline const QColor kCaptionRed{0xC0, 0x00, 0x00};

// Settings > Limits...: the limits file, and one channel's limits to edit.
class LimitsDialog : public QDialog {
  Q_OBJECT

 public:
  explicit LimitsDialog(QWidget* parent);

  QLineEdit* File() const { return file_; }
  QPushButton* OpenButton() const { return open_; }
  QPushButton* NoneButton() const { return none_; }
  QComboBox* Channel() const { return channel_; }
  // [0] yellow low, [1] yellow high, [2] red low, [3] red high
  QLineEdit* Bound(int i) const { return bounds_[static_cast<std::size_t>(i)]; }
  QLineEdit* Expected() const { return expected_; }
  QComboBox* ExpectedLevel() const { return expectedLevel_; }
  QSpinBox* Persist() const { return persist_; }
  QPushButton* SaveButton() const { return save_; }
  QLabel* Message() const { return message_; }

  // Shows the file's name and the channel's limits (channel -1: the one
  // shown already).
  void Show(const QString& path, const Limits& limits, int channel);
  // The channel's line as the fields give it, for a limits file.
  QString ChannelLine() const;

 signals:
  void OpenAsked();
  void NoneAsked();
  void SaveAsked();

 private:
  void FillChannel();

  QLineEdit* file_ = nullptr;
  QPushButton* open_ = nullptr;
  QPushButton* none_ = nullptr;
  QComboBox* channel_ = nullptr;
  std::array<QLineEdit*, 4> bounds_{};
  QLineEdit* expected_ = nullptr;
  QComboBox* expectedLevel_ = nullptr;
  QSpinBox* persist_ = nullptr;
  QPushButton* save_ = nullptr;
  QLabel* message_ = nullptr;
  Limits limits_;
};

class ExcursionListModel;

// The window's limits.
struct LimitParts {
  QString path;                      // the limits file in force; empty: none (or the archive's)
  QString keptAt;                    // the limits came from the archive, kept at this UTC time
  Limits limits;                     // what is in force (empty: none)
  ExcursionIndex index;              // the excursions of the beacons on screen
  std::optional<LimitChecker> live;  // a live session's beacons, as they arrive
  long long liveChecked = 0;
  QAction* settings = nullptr;  // Settings > Limits...
  QDockWidget* dock = nullptr;
  QTableView* table = nullptr;
  ExcursionListModel* list = nullptr;  // the table's cells, from the index
  QFrame* picked = nullptr;  // the picked channel's mark, as a frame over a coloured readout
  std::array<QString, kFrameCount + 1> captions;  // each frame's own caption
  QPointer<LimitsDialog> dialog;
  Notifier notify = NotifyDesktop;
  long long excursionsTold = 0;  // live trips told so far
  bool sized = false;            // the dock was given its first height
};

}  // namespace ze4::ui
