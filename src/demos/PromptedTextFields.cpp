/*
 * Implements two line edits with different owners for their text. In the first, the binding is the
 * authority: typing and the clear button write to it, and its observer updates the field and the
 * prompt. The second keeps its text in the line edit itself, drops the focus on Return and prints
 * its size when it changes while visible.
 */
#include "demos/PromptedTextFields.h"

#include "platform/Print.h"
#include "views/PlatformExtensions.h"
#include "views/Styling.h"
#include "views/Symbols.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QResizeEvent>

namespace vp {

MyTextField2::MyTextField2(const QString& promptstring, const QColor& promptcolor, Binding<QString> textstring,
                           std::function<void()> onsubmitaction, QWidget* parent)
    : QWidget(parent),
      textstring_(std::move(textstring)),
      promptstring_(promptstring),
      promptcolor_(promptcolor),
      onsubmitaction_(std::move(onsubmitaction)) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 10, 0);
  setMinimumHeight(30);

  field_ = new QLineEdit(this);
  CustomTextFieldStyle::apply(field_);
  // Appended to the existing sheet, because setStyleSheet() replaces everything set before.
  field_->setStyleSheet(field_->styleSheet() + QStringLiteral(" QLineEdit { margin-right: 4px; }"));
  field_->setText(textstring_.get());
  // The prompt lies over the field's empty text and lets clicks through.
  prompt_ = new QLabel(promptstring_, field_);
  prompt_->setTextFormat(Qt::PlainText);
  prompt_->setAttribute(Qt::WA_TransparentForMouseEvents);
  QFont italic = prompt_->font();
  italic.setItalic(true);
  prompt_->setFont(italic);
  prompt_->setStyleSheet(QStringLiteral("color: rgba(0, 0, 0, 40%); background: transparent; padding-left: 10px;"));
  // The prompt is a child of the field but in no layout, so the field's resize events are watched
  // to keep it the same size.
  field_->installEventFilter(this);
  row->addWidget(field_, 1);

  clear_ = new QToolButton(this);
  clear_->setAutoRaise(true);
  clear_->setToolTip(QStringLiteral("Clear"));
  clear_->setIcon(QIcon(symbolImage(QStringLiteral("multiply.circle.fill"), Qt::gray, 20)));
  clear_->setIconSize(QSize(20, 20));
  clear_->setStyleSheet(QStringLiteral("QToolButton { border: none; margin-right: 6px; }"));
  row->addWidget(clear_);

  // textEdited fires for user edits only, not for setText(), so text arriving from the binding is
  // not written back to it.
  connect(field_, &QLineEdit::textEdited, this, [this](const QString& text) { textstring_.set(text); });
  textstring_.observe(
      [this](const QString& text) {
        // While the user types, the field already holds this text; setting it again would move the
        // cursor to the end.
        if (field_->text() != text) field_->setText(text);
        textChanged();
      },
      this);
  connect(clear_, &QToolButton::clicked, this, [this] { textstring_.set(QString()); });
  connect(field_, &QLineEdit::returnPressed, this, [this] {
    print(QStringLiteral("on submit..."));
    // The submit action is optional, and calling an empty std::function would throw.
    if (onsubmitaction_) onsubmitaction_();
  });
  // The observer reports later changes only, so the prompt's first visibility is set here.
  textChanged();
}

// Returning false lets the field handle the event as usual.
bool MyTextField2::eventFilter(QObject* watched, QEvent* event) {
  if (watched == field_ && event->type() == QEvent::Resize) prompt_->setGeometry(field_->rect());
  return false;
}

void MyTextField2::textChanged() { prompt_->setVisible(textstring_.get().isEmpty()); }

MyTextFieldOLD2::MyTextFieldOLD2(QWidget* parent) : QWidget(parent) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  field_ = new QLineEdit(this);
  field_->setPlaceholderText(QStringLiteral("Enter text"));
  QPalette red = field_->palette();
  red.setColor(QPalette::Text, Qt::red);
  field_->setPalette(red);
  row->addWidget(field_, 0, Qt::AlignVCenter);
  connect(field_, &QLineEdit::returnPressed, this, [this] { field_->clearFocus(); });
}

// Resizes while hidden are silent too. Once visible, going from 300 x 30 to 320 x 30 prints the
// new size.
void MyTextFieldOLD2::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The first size comes with the first appearance; only changes are printed.
  if (!isVisible() || !event->oldSize().isValid() || event->oldSize() == event->size()) return;
  print(QStringLiteral("MyTextFieldOLD2 geometry.size = ") + defaultText(QSizeF(event->size())));
}

}  // namespace vp
