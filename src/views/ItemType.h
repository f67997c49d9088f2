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
  static ItemType view(ViewFactory factory) {
    return ItemType(Kind::view, QString(), std::make_shared<ViewFactory>(std::move(factory)));
  }

  Kind kind() const { return kind_; }
  bool isText() const { return kind_ == Kind::text; }
  // The text of a text row; empty for a view row.
  const QString& textValue() const { return text_; }
  // The view of a view row (nullptr for a text row).
  QWidget* makeView(QWidget* parent) const { return factory_ && *factory_ ? (*factory_)(parent) : nullptr; }

  // A text row is known by its text; a view row gets a fresh identity each
  // time it is asked.
  QString id() const;

  // Text rows are equal when their texts are; a text row never equals a view
  // row; any two view rows are equal.
  bool operator==(const ItemType& other) const {
    return kind_ == other.kind_ && (kind_ == Kind::view || text_ == other.text_);
  }

 private:
  ItemType(Kind kind, QString text, std::shared_ptr<ViewFactory> factory)
      : kind_(kind), text_(std::move(text)), factory_(std::move(factory)) {}

  Kind kind_;
  QString text_;
  std::shared_ptr<ViewFactory> factory_;
};

}  // namespace vp
