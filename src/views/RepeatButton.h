// A push button whose action repeats while it is held down, labelled by a
// text, by any widget, or by nothing; drawn 1.2 times its natural size.
#pragma once

#include <QPushButton>

#include <functional>
#include <optional>
#include <variant>

namespace vp {

class RepeatButtonNew222 : public QPushButton {
  Q_OBJECT
 public:
  static constexpr double kScale = 1.2;

  // The label: a text shown verbatim, or a widget (taken over by the button).
  using ContentType = std::variant<QString, QWidget*>;

  RepeatButtonNew222(const std::optional<ContentType>& contentType, std::function<void()> action,
                     QWidget* parent = nullptr);

  QWidget* customLabel() const { return custom_; }
  QSize sizeHint() const override;

 private:
  std::function<void()> action_;
  QWidget* custom_ = nullptr;
};

}  // namespace vp
