// The Find Beacon dialog: one line for the condition, what the last search
// found under it, and the buttons.
#include "find_dialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHideEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace ze4::ui {

FindDialog::FindDialog(QWidget* parent, FindRunner runner)
    : QDialog(parent), runner_(std::move(runner)) {
  setObjectName("FindDialog");
  setWindowTitle(QStringLiteral("Find Beacon"));
  setModal(false);

  condition_ = new QLineEdit;
  condition_->setObjectName("FindCondition");
  condition_->setPlaceholderText(
      QStringLiteral("\"Battery Batt A/Voltage\" < 3.6 and \"Battery Batt A/Current\" < 0"));
  condition_->setClearButtonEnabled(true);
  condition_->setMinimumWidth(condition_->fontMetrics().horizontalAdvance(QLatin1Char('x')) * 64);
  auto* label = new QLabel(QStringLiteral("&Condition:"));
  label->setBuddy(condition_);
  auto* syntax = new QLabel(QStringLiteral(
      "A channel (0 to 92, or \"Group/Label\"), then < <= > >= = != below above, then a number;\n"
      "join them with and, or and ( ). Values are compared as the window shows them."));
  syntax->setObjectName("FindSyntax");
  syntax->setTextFormat(Qt::PlainText);
  syntax->setForegroundRole(QPalette::PlaceholderText);  // a hint, not a message
  // What the last search found (in red when nothing, or when the condition
  // is malformed), in room for three lines kept whether or not it says
  // anything, so that the dialog does not change its size under the mouse.
  message_ = new QLabel;
  message_->setObjectName("FindMessage");
  message_->setWordWrap(true);
  message_->setTextFormat(Qt::PlainText);
  message_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  message_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  message_->setFixedHeight(message_->fontMetrics().lineSpacing() * 3 + 4);
  // A message quoting a long word (400 digits) wraps or is cut in the
  // dialog's width; it never widens the dialog off the screen.
  message_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close);
  next_ = buttons->addButton(QStringLiteral("Find &Next"), QDialogButtonBox::ActionRole);
  next_->setObjectName("FindNext");
  previous_ = buttons->addButton(QStringLiteral("Find &Previous"), QDialogButtonBox::ActionRole);
  previous_->setObjectName("FindPrevious");
  markAll_ = buttons->addButton(QStringLiteral("&Mark All"), QDialogButtonBox::ActionRole);
  markAll_->setObjectName("FindMarkAll");
  clearMarks_ = buttons->addButton(QStringLiteral("C&lear Marks"), QDialogButtonBox::ActionRole);
  clearMarks_->setObjectName("FindClearMarks");
  for (QPushButton* b : {previous_, markAll_, clearMarks_}) b->setAutoDefault(false);

  connect(next_, &QPushButton::clicked, this, [this] { Run(FindStep::Next); });
  connect(previous_, &QPushButton::clicked, this, [this] { Run(FindStep::Previous); });
  connect(markAll_, &QPushButton::clicked, this, [this] { Run(FindStep::MarkAll); });
  connect(clearMarks_, &QPushButton::clicked, this, [this] {
    runner_.clearMarks();
    Say(QString(), false);
  });
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  // Another condition is another question: the last answer and the marks
  // of the last one go.
  connect(condition_, &QLineEdit::textChanged, this, [this] {
    runner_.clearMarks();
    Say(QString(), false);
    UpdateButtons();
  });

  auto* form = new QFormLayout;
  form->addRow(label, condition_);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(syntax);
  layout->addWidget(message_);
  layout->addWidget(buttons);
  // Return in the condition finds the next beacon (set once the button is
  // the dialog's, which then keeps it as its default).
  next_->setDefault(true);
  UpdateButtons();
}

void FindDialog::Open() {
  show();
  raise();
  activateWindow();
  condition_->setFocus();
  condition_->selectAll();
}

QString FindDialog::Condition() const { return condition_->text(); }

void FindDialog::UpdateButtons() {
  const bool any = !condition_->text().trimmed().isEmpty();
  for (QPushButton* b : {next_, previous_, markAll_}) b->setEnabled(any);
}

void FindDialog::Run(FindStep step) {
  const FindResult result = runner_.find(condition_->text(), step);
  Say(result.text, result.problem);
  if (result.errorAt > 0) {
    // The cursor where the condition goes wrong, ready for mending.
    condition_->setFocus();
    condition_->deselect();
    condition_->setCursorPosition(result.errorAt - 1);
  }
}

void FindDialog::Say(const QString& text, bool problem) {
  message_->setStyleSheet(problem ? QStringLiteral("color: #b00000") : QString());
  message_->setText(text);
}

QString FindDialog::Said() const { return message_->text(); }

void FindDialog::hideEvent(QHideEvent* event) {
  if (!event->spontaneous()) runner_.clearMarks();
  QDialog::hideEvent(event);
}

}  // namespace ze4::ui
