// The Go to Beacon dialog: a number, and whether it is a snapshot number or
// a sequence number.
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include "askers.h"

namespace ze4::ui {

std::optional<GoToRequest> AskGoToDialog(QWidget* parent, const GoToRequest& last,
                                         const QString& error, long long count) {
  QDialog dialog(parent);
  dialog.setWindowTitle("Go to Beacon");
  auto* bySnapshot = new QRadioButton(QStringLiteral("&Snapshot number (1 to %1)").arg(count));
  auto* bySeqNo = new QRadioButton("Se&quence number (first beacon carrying it)");
  (last.by == GoToRequest::By::SeqNo ? bySeqNo : bySnapshot)->setChecked(true);
  auto* number = new QLineEdit(QString::number(last.number));
  number->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]{1,12}"), number));
  number->selectAll();
  auto* problem = new QLabel(error);
  problem->setStyleSheet("color: #b00000");
  problem->setVisible(!error.isEmpty());
  problem->setWordWrap(true);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  QObject::connect(number, &QLineEdit::textChanged, &dialog, [buttons](const QString& text) {
    buttons->button(QDialogButtonBox::Ok)->setEnabled(!text.isEmpty());
  });

  auto* form = new QFormLayout;
  form->addRow("&Number:", number);
  auto* layout = new QVBoxLayout(&dialog);
  layout->setSizeConstraint(QLayout::SetFixedSize);
  layout->addLayout(form);
  layout->addWidget(bySnapshot);
  layout->addWidget(bySeqNo);
  layout->addWidget(problem);
  layout->addWidget(buttons);
  number->setFocus();

  if (dialog.exec() != QDialog::Accepted || number->text().isEmpty()) return std::nullopt;
  GoToRequest request;
  request.by = bySeqNo->isChecked() ? GoToRequest::By::SeqNo : GoToRequest::By::Snapshot;
  request.number = number->text().toLongLong();
  return request;
}

}  // namespace ze4::ui
