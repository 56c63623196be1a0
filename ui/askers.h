// The dialogs the window asks the operator through. Each is a plain function
// object, so tests and scripted runs can answer in place of the operator.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>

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

// The interactive versions: Qt's file dialogs and a warning message box.
QString AskOpenFileDialog(QWidget* parent, const QString& initialName, const QStringList& filters,
                          const QString& preselected);
QString AskSaveFileDialog(QWidget* parent, const QString& caption, const QString& suggestedPath,
                          const QString& filter);
void ShowMessageBox(QWidget* parent, const QString& text);

}  // namespace ze4::ui
