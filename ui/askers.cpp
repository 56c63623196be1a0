#include "askers.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <QFileDialog>
#include <QFileIconProvider>
#include <QMessageBox>
#include <QMimeDatabase>
#include <QPushButton>

#include "file_names.h"
#include "layout.h"
#include "status.h"

namespace ze4::ui {

namespace {

// Types and icons told by file names: the standard provider reads the first
// bytes of a file whose name does not tell its type.
class NamesOnlyIconProvider final : public QFileIconProvider {
 public:
  QIcon icon(const QFileInfo& info) const override {
    return QFileIconProvider::icon(info.isDir() ? Folder : File);
  }
  QString type(const QFileInfo& info) const override {
    if (info.isDir()) return QStringLiteral("Folder");
    // The program's own kinds first: no type database knows them.
    const QString suffix = info.suffix().toLower();
    if (suffix == QLatin1String("kss")) return QStringLiteral("KISS log");
    if (suffix == QLatin1String("ze4db")) return QStringLiteral("Mission archive");
    if (suffix == QLatin1String("tlm")) return QStringLiteral("Telemetry report");
    const QMimeType mime = names_.mimeTypeForFile(info, QMimeDatabase::MatchExtension);
    if (mime.isDefault()) return QStringLiteral("File");
    return mime.comment().isEmpty() ? mime.name() : mime.comment();
  }

 private:
  QMimeDatabase names_;
};

}  // namespace

void KeepFilesShut(QFileDialog& dialog) {
  // The desktop's own dialog may read files too: this one is the toolkit's.
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  // Dialogs do not own their provider; one serves them all for the program's life.
  static auto* const provider = new NamesOnlyIconProvider;
  dialog.setIconProvider(provider);
}

QString AskOpenFileDialog(QWidget* parent, const QString& initialName, const QStringList& filters,
                          const QString& preselected) {
  QFileDialog dialog(parent, "Open");
  KeepFilesShut(dialog);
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
  QFileDialog dialog(parent, caption);
  KeepFilesShut(dialog);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setNameFilter(filter);
  dialog.selectFile(suggestedPath);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return QString();
  return dialog.selectedFiles().constFirst();
}

void ShowMessageBox(QWidget* parent, const QString& text) {
  QMessageBox::warning(parent, kWindowCaption, text);
}

bool AskReportBox(QWidget* parent, const QString& question) {
  QMessageBox box(QMessageBox::Question, kWindowCaption, question, QMessageBox::NoButton, parent);
  QPushButton* write = box.addButton("&Write Report", QMessageBox::AcceptRole);
  QPushButton* without = box.addButton("&Load Without Report", QMessageBox::RejectRole);
  box.setDefaultButton(write);
  box.setEscapeButton(without);
  box.exec();
  return box.clickedButton() == write;
}

ReportRoom ProbeReportRoom(const QString& logPath) {
  ReportRoom room;
  // By the name's bytes, which need not be UTF-8 (see file_names.h).
  const QByteArray log = EncodeFileName(logPath);
  struct stat info {};
  if (::stat(log.constData(), &info) != 0 || !S_ISREG(info.st_mode))
    return room;  // the load says what is wrong with it
  room.estimate = EstimatedReportBytes(static_cast<long long>(info.st_size));
  const qsizetype slash = log.lastIndexOf('/');
  const QByteArray folder = slash < 0    ? QByteArray(".")
                            : slash == 0 ? QByteArray("/")
                                         : log.left(slash);
  struct statvfs fs {};
  if (::statvfs(folder.constData(), &fs) == 0)
    room.freeBytes = static_cast<long long>(fs.f_bavail) * static_cast<long long>(fs.f_frsize);
  return room;
}

}  // namespace ze4::ui
