// The dialogs the window asks the operator through. Each is a plain function
// object, so tests and scripted runs can answer in place of the operator.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class QWidget;

namespace ze4::ui {

// Asks for a log to open. Returns the chosen full path, empty when cancelled.
using OpenFileAsker =
    std::function<QString(QWidget* parent, const QString& initialName, const QStringList& filters,
                          const QString& preselected)>;
// Asks where to save a file. Returns the path, empty when cancelled.
using SaveFileAsker = std::function<QString(QWidget* parent, const QString& caption,
                                            const QString& suggestedPath, const QString& filter)>;
// Shows one failure to the operator.
using MessagePresenter = std::function<void(QWidget* parent, const QString& text)>;

// Go to beacon: by its snapshot number in the load (1..count) or by the first
// snapshot carrying a sequence number.
struct GoToRequest {
  enum class By { Snapshot, SeqNo };
  By by = By::Snapshot;
  long long number = 1;
  friend bool operator==(const GoToRequest&, const GoToRequest&) = default;
};
// Asks which beacon to show, starting from `last`; `error` (when not empty)
// says why the last request could not be followed. count: snapshots loaded.
// Empty when cancelled.
using GoToAsker = std::function<std::optional<GoToRequest>(QWidget* parent, const GoToRequest& last,
                                                           const QString& error, long long count)>;

// The interactive versions: Qt's file dialogs and a warning message box.
QString AskOpenFileDialog(QWidget* parent, const QString& initialName, const QStringList& filters,
                          const QString& preselected);
QString AskSaveFileDialog(QWidget* parent, const QString& caption, const QString& suggestedPath,
                          const QString& filter);
void ShowMessageBox(QWidget* parent, const QString& text);
std::optional<GoToRequest> AskGoToDialog(QWidget* parent, const GoToRequest& last,
                                         const QString& error, long long count);

}  // namespace ze4::ui
