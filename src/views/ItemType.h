// One row of the shared editable list: a text (as a rule a URL string) or a
// view made on demand.
#pragma once

#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

namespace vp {

class ItemType {
 public:
  enum class Kind { text, view };
  // Makes the row's widget; called each time the row is shown.
  using ViewFactory = std::function<QWidget*(QWidget* parent)>;

  static ItemType text(const QString& text) { return ItemType(Kind::text, text, nullptr); }
  // A view row gets an identity of its own when it is made; its copies
  // share it.
  static ItemType view(ViewFactory factory);

  Kind kind() const { return kind_; }
  bool isText() const { return kind_ == Kind::text; }
  // The text of a text row; empty for a view row.
  QString textValue() const { return kind_ == Kind::text ? value_ : QString(); }
  // The view of a view row (nullptr for a text row).
  QWidget* makeView(QWidget* parent) const { return factory_ && *factory_ ? (*factory_)(parent) : nullptr; }

  // A text row is known by its text, a view row by the identity it got
  // when it was made (a UUID in its 36-character form).
  QString id() const { return value_; }

  // Text rows are equal when their texts are; a text row never equals a view
  // row; a view row equals only itself and its copies, so that finding a
  // row finds the one the user chose.
  bool operator==(const ItemType& other) const { return kind_ == other.kind_ && value_ == other.value_; }

 private:
  ItemType(Kind kind, QString value, std::shared_ptr<ViewFactory> factory)
      : kind_(kind), value_(std::move(value)), factory_(std::move(factory)) {}

  Kind kind_;
  QString value_;  // the text of a text row, the identity of a view row
  std::shared_ptr<ViewFactory> factory_;
};

}  // namespace vp
