// The Go to Beacon dialog: a number, and whether it is a snapshot number or
// a sequence number. It stays open while a number finds nothing (saying why)
// and while more than one beacon carries the sequence number asked for, so
// that Next can step through them.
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

QString GoToFoundText(const GoToRequest& request, const GoToResult& result) {
  if (request.by != GoToRequest::By::SeqNo || !result.error.isEmpty()) return QString();
  return QStringLiteral("Snapshot %1: %2 of %3 %4 sequence number %5.")
      .arg(result.snapshot)
      .arg(result.nth)
      .arg(result.carriers)
      .arg(result.carriers == 1 ? QStringLiteral("beacon carrying")
                                : QStringLiteral("beacons carrying"))
      .arg(request.number);
}

void AskGoToDialog(QWidget* parent, const GoToRequest& last, long long count,
                   const GoToRunner& go) {
  QDialog dialog(parent);
  dialog.setWindowTitle("Go to Beacon");
  auto* bySnapshot = new QRadioButton(QStringLiteral("&Snapshot number (1 to %1)").arg(count));
  bySnapshot->setObjectName("GoToBySnapshot");
  auto* bySeqNo = new QRadioButton("Se&quence number (first beacon carrying it)");
  bySeqNo->setObjectName("GoToBySeqNo");
  // With an archive open: the first beacon at or after a time on the spacecraft's clock.
  auto* byTime = new QRadioButton("&Time on the spacecraft clock (09/27/12 17:05:03)");
  byTime->setObjectName("GoToByTime");
  (last.by == GoToRequest::By::SeqNo  ? bySeqNo
   : last.by == GoToRequest::By::Time ? byTime
                                      : bySnapshot)
      ->setChecked(true);
  auto* number =
      new QLineEdit(last.by == GoToRequest::By::Time ? last.time : QString::number(last.number));
  number->setObjectName("GoToNumber");
  auto* digits = new QRegularExpressionValidator(QRegularExpression("[0-9]{1,12}"), number);
  auto* time = new QRegularExpressionValidator(QRegularExpression("[0-9 /:T-]{1,25}"), number);
  number->setValidator(byTime->isChecked() ? time : digits);
  number->selectAll();
  // Why the last number found nothing (in red), or which of the beacons
  // carrying a sequence number is on screen.
  auto* message = new QLabel;
  message->setObjectName("GoToMessage");
  message->setWordWrap(true);
  message->setTextFormat(Qt::PlainText);
  message->hide();
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Close);
  QPushButton* ok = buttons->button(QDialogButtonBox::Ok);
  QPushButton* next = buttons->addButton("&Next", QDialogButtonBox::ActionRole);
  next->setObjectName("GoToNext");
  ok->setDefault(true);  // Return in the number field; on Next (focused after OK), Return steps on

  auto say = [message](const QString& text, bool problem) {
    message->setStyleSheet(problem ? QStringLiteral("color: #b00000") : QString());
    message->setText(text);
    message->setVisible(!text.isEmpty());
  };
  auto request = [&](bool toNext) {
    GoToRequest r;
    r.by = bySeqNo->isChecked()  ? GoToRequest::By::SeqNo
           : byTime->isChecked() ? GoToRequest::By::Time
                                 : GoToRequest::By::Snapshot;
    r.number = number->text().toLongLong();
    r.time = number->text();
    r.next = toNext;
    return r;
  };
  auto updateButtons = [&] {
    ok->setEnabled(!number->text().isEmpty());
    next->setEnabled(!number->text().isEmpty() && bySeqNo->isChecked());
  };
  // A changed entry is a new question: the answer to the last one goes.
  auto changed = [&] {
    say(QString(), false);
    updateButtons();
  };
  QObject::connect(number, &QLineEdit::textEdited, &dialog, changed);
  QObject::connect(number, &QLineEdit::textChanged, &dialog, updateButtons);
  QObject::connect(bySeqNo, &QRadioButton::toggled, &dialog, changed);
  // A time takes other characters than a number: what was typed for the other stays out.
  auto* label = new QLabel;
  label->setBuddy(number);
  const auto labelFor = [label, number](bool byTheClock) {
    label->setText(byTheClock ? QStringLiteral("&Time:") : QStringLiteral("&Number:"));
    number->setPlaceholderText(byTheClock ? QStringLiteral("MM/DD/YY hh:mm:ss on the clock")
                                          : QString());
  };
  labelFor(byTime->isChecked());
  QObject::connect(byTime, &QRadioButton::toggled, &dialog, [&](bool on) {
    labelFor(on);
    number->setValidator(on ? static_cast<QValidator*>(time) : digits);
    number->clear();
    changed();
  });
  // Runs the request; false when it found nothing (the reason is shown).
  auto run = [&](bool toNext) {
    const GoToRequest r = request(toNext);
    const GoToResult result = go(r);
    if (!result.error.isEmpty()) {
      say(result.error, true);
      number->setFocus();
      number->selectAll();
    } else {
      say(GoToFoundText(r, result), false);
    }
    return result;
  };
  QObject::connect(ok, &QPushButton::clicked, &dialog, [&] {
    const GoToResult result = run(false);
    // Done, unless more beacons carry the number: then Next steps on.
    if (result.error.isEmpty() && result.carriers <= 1) dialog.accept();
    if (result.carriers > 1) next->setFocus();
  });
  QObject::connect(next, &QPushButton::clicked, &dialog, [&] { run(true); });
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);

  auto* form = new QFormLayout;
  form->addRow(label, number);
  auto* layout = new QVBoxLayout(&dialog);
  layout->setSizeConstraint(QLayout::SetFixedSize);
  layout->addLayout(form);
  layout->addWidget(bySnapshot);
  layout->addWidget(bySeqNo);
  layout->addWidget(byTime);
  layout->addWidget(message);
  layout->addWidget(buttons);
  updateButtons();
  number->setFocus();
  dialog.exec();
}

}  // namespace ze4::ui
