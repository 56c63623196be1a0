// Edit > Find Beacon...: a condition on the channels, typed as the operator
// thinks it ("Battery Batt A/Voltage" < 3.6 and 62 < 0), and the beacons it
// holds for: the next or the previous one from the beacon on screen, or all
// of them marked on the chart. The dialog is modeless, so the window stays
// usable beside it; it says what each search found, or what is wrong with
// the condition. The condition is read and tested by beacon_query.h.
#pragma once

#include <QDialog>
#include <QPointer>
#include <QString>
#include <functional>

class QAction;
class QLabel;
class QLineEdit;
class QPushButton;

namespace ze4::ui {

enum class FindStep {
  Next,      // the first beacon after the one on screen
  Previous,  // the last beacon before it
  MarkAll,   // every beacon, marked on the chart
};

// What a search led to, for the dialog to say.
struct FindResult {
  QString text;          // "Beacon #12 matches.", "No beacon after #17 matches.", ...
  bool problem = false;  // a malformed condition, or no beacon found (said in red)
  int errorAt = 0;       // a malformed condition: the character (1-based) it goes wrong at
};

// The window's side of the dialog: runs a search with a condition, and
// clears the marks of Mark All.
struct FindRunner {
  std::function<FindResult(const QString& condition, FindStep step)> find;
  std::function<void()> clearMarks;
};

class FindDialog : public QDialog {
  Q_OBJECT

 public:
  FindDialog(QWidget* parent, FindRunner runner);

  // Shows the dialog (again) in front, the condition selected for typing over.
  void Open();
  QString Condition() const;
  // Runs a search as its button does, and says what it found.
  void Run(FindStep step);
  // Shows text under the condition (in red for a problem); empty: nothing.
  void Say(const QString& text, bool problem);
  QString Said() const;

 protected:
  // Closing the dialog clears the marks of Mark All.
  void hideEvent(QHideEvent* event) override;

 private:
  void UpdateButtons();

  FindRunner runner_;
  QLineEdit* condition_ = nullptr;
  QLabel* message_ = nullptr;
  QPushButton* next_ = nullptr;
  QPushButton* previous_ = nullptr;
  QPushButton* markAll_ = nullptr;
  QPushButton* clearMarks_ = nullptr;
};

// The window's find commands and their dialog, owned by the window.
struct FindParts {
  QAction* find = nullptr;      // Edit > Find Beacon... (Ctrl+F)
  QAction* next = nullptr;      // Edit > Find Next (F3)
  QAction* previous = nullptr;  // Edit > Find Previous (Shift+F3)
  QPointer<FindDialog> dialog;  // made the first time it is asked for
  // The condition whose beacons the chart marks (Mark All); empty: none marked.
  QString marked;
};

}  // namespace ze4::ui
