/*
 * Builds a button with its font and icons enlarged by kScale; holding it repeats its clicked
 * signal, and that signal is what runs the action.
 */
#include "views/RepeatButton.h"

#include "views/PressModifiers.h"

#include <QHBoxLayout>

namespace vp {

RepeatButtonNew222::RepeatButtonNew222(const std::optional<ContentType>& contentType, std::function<void()> action,
                                       QWidget* parent)
    : QPushButton(parent), action_(std::move(action)) {
  QFont f = font();
  f.setPointSizeF(f.pointSizeF() * kScale);
  setFont(f);
  setIconSize(iconSize() * kScale);
  if (contentType) {
    if (const QString* title = std::get_if<QString>(&*contentType)) {
      setText(*title);
    } else if (QWidget* label = std::get<QWidget*>(*contentType)) {
      custom_ = label;
      auto* layout = new QHBoxLayout(this);
      layout->setContentsMargins(6, 3, 6, 3);
      layout->addWidget(label, 0, Qt::AlignCenter);
      // A label that handles mouse events itself would otherwise keep presses from the button.
      label->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
  }
  connect(this, &QPushButton::clicked, this, [this] {
    if (action_) action_();
  });
  WhichRepeatModifier([this] { if (action_) action_(); }).apply(this);
}

QSize RepeatButtonNew222::sizeHint() const {
  QSize hint = QPushButton::sizeHint();
  // Makes room for the hosted widget: 12 and 6 are the layout's margins, 6 + 6 across and 3 + 3
  // down.
  if (custom_) hint = hint.expandedTo(custom_->sizeHint() + QSize(12, 6));
  return hint;
}

}  // namespace vp
