// Typed DNS-SD service types: the rule that turns free text into a TCP
// service type, and the small screen component that lets a user try it.
#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QString>
#include <QWidget>

#include <optional>

// Free text to "_" + name + "._tcp.": trimmed, leading and trailing "_" and
// "." stripped, only ASCII letters, digits and "-" kept, lower-cased; a name
// of 1 to 15 bytes gives a type, anything else nothing.
std::optional<QString> asTCPServiceType(const QString& text);

// A field, a "validate" button and the rule's last result.
class CorrectServiceNameView : public QWidget {
  Q_OBJECT
 public:
  explicit CorrectServiceNameView(QWidget* parent = nullptr);

  QLineEdit* field() const { return field_; }
  QPushButton* validateButton() const { return validate_; }
  QLabel* resultLabel() const { return result_; }
  std::optional<QString> outputstring() const { return outputstring_; }

 private:
  void showResult();

  QLineEdit* field_;
  QPushButton* validate_;
  QLabel* result_;
  std::optional<QString> outputstring_;
};
