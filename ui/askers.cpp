#include "askers.h"

#include <QFileDialog>
#include <QMessageBox>

#include "layout.h"

namespace ze4::ui {

QString AskOpenFileDialog(QWidget* parent, const QString& initialName, const QStringList& filters,
                          const QString& preselected) {
  QFileDialog dialog(parent, "Open");
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  // Any name is taken: the dialog cannot list a name that is not UTF-8, which
  // the operator then types with \xFF escapes (the loader tells a name that
  // names no file).
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setNameFilters(filters);
  dialog.selectNameFilter(preselected);
  dialog.selectFile(initialName);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return QString();
  return dialog.selectedFiles().constFirst();
}

QString AskSaveFileDialog(QWidget* parent, const QString& caption, const QString& suggestedPath,
                          const QString& filter) {
  return QFileDialog::getSaveFileName(parent, caption, suggestedPath, filter);
}

void ShowMessageBox(QWidget* parent, const QString& text) {
  QMessageBox::warning(parent, kWindowCaption, text);
}

}  // namespace ze4::ui
