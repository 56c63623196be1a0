// The Info dialog: program name, version, a few lines about the program and
// the picture of the spacecraft. Modeless: the main window stays usable.
#pragma once

#include <QDialog>

class QLabel;

namespace ze4::ui {

// "Version 1.0.1    (27.09.2012)"
QString VersionLine();

// The folder of the program's documents: beside the program's own folder as
// the package installs them (bin/ and share/doc/...), when it is there, else
// where the build's install prefix puts them.
QString DocumentsFolder(const QString& programFolder);

class InfoDialog : public QDialog {
  Q_OBJECT

 public:
  explicit InfoDialog(QWidget* parent);

  QLabel* Label(int n) const;  // Label1..Label5, null for other numbers
  QLabel* Image1() const { return image_; }

 private:
  QLabel* labels_[6] = {};
  QLabel* image_ = nullptr;
};

}  // namespace ze4::ui
