// The photo service's sign-in forms and the input tools they share: text
// filters that keep a field within a character set (and a length), the
// account and code validators, the sign-in button's look and a white
// rounded group box. Neither form sends anything anywhere.
//
// A "character" here is a user-perceived character (extended grapheme
// cluster); it is a letter or a number by the Unicode properties of its
// first scalar (alphabetic; any numeric type), in any script.
#pragma once

#include "views/Binding.h"

#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSizeF>
#include <QWidget>

#include <functional>
#include <optional>

namespace vp {

class NavigationStack;

// A set of Unicode scalars.
using CharacterSet = std::function<bool(char32_t)>;
// Letters, marks and numbers (general categories L, M, N) and "-".
CharacterSet alnumPlusDash();

// The number of characters of a text.
int characterCount(const QString& text);

// The text's scalars that are in the set, in order.
QString keepingScalars(const QString& text, const CharacterSet& allowed);
// "-" removed, then the scalars in the set kept and the result cut to
// `maxLength` characters; the text unchanged when that changed nothing
// but the "-".
QString limitedText(const QString& text, const CharacterSet& allowed, std::optional<int> maxLength);

bool isValidUsername(const QString& text);     // more than 4 characters
bool isValidCode8Digits(const QString& text);  // 8 numbers, at most one "-", nothing else
bool isValidCode8Alnum(const QString& text);   // 8 letters or numbers, at most one "-", nothing else

// Keeps a field within a set: a disallowed scalar is removed (with the
// line "beeping..." and a beep).
class CharacterFilter : public QObject {
  Q_OBJECT
 public:
  CharacterFilter(QLineEdit* field, CharacterSet allowed);
};

// Keeps a field within a set and a length, "-" not counted: a correction
// beeps and writes the text back without any "-".
class CharacterFilterWithLimits : public QObject {
  Q_OBJECT
 public:
  CharacterFilterWithLimits(QLineEdit* field, CharacterSet allowed, std::optional<int> maxLength);
};

// The sign-in button: prominent while the form is valid, plain otherwise.
class LoginButtonStyle {
 public:
  static void apply(QPushButton* button, bool isEnabled);
  static bool isProminent(const QPushButton* button);
};

// A white card: 12 of padding, corner radius 10, a faint shadow below.
class RoundedWhiteGroupBoxStyle {
 public:
  static void apply(QGroupBox* box);
};

// The empty label of both forms' group boxes.
class LabelView : public QLabel {
  Q_OBJECT
 public:
  explicit LabelView(QWidget* parent = nullptr) : QLabel(QString(), parent) {}
};

class TestQuendarineView : public QWidget {
  Q_OBJECT
 public:
  TestQuendarineView(bool doshowprogress, bool showsettings, std::optional<QString> dummyvar, NavigationStack* path,
                     QWidget* parent = nullptr);

  bool isFormValid() const;
  // Logs whether the two warning images exist.
  void dotest();

  QLineEdit* accountField() const { return account_; }
  QLineEdit* locationField() const { return location_; }
  QPushButton* loginButton() const { return login_; }
  QLabel* statusLine() const { return status_; }
  QPushButton* settingsButton() const { return settings_; }
  QPushButton* settingsAsNavigationButton() const { return settingsNav_; }
  QDialog* settingsSheet() const { return sheet_; }
  bool doshowprogress() const { return doshowprogress_; }
  QSizeF parentsize() const { return parentsize_.get(); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void refresh();
  void signIn();
  void presentSettings(bool show);

  bool doshowprogress_;
  Binding<bool> showsettings_;
  std::optional<QString> dummyvar_;
  QPointer<NavigationStack> path_;
  Binding<QSizeF> parentsize_;
  QWidget* background_;
  QLineEdit* account_;
  QLineEdit* location_;
  QPushButton* login_;
  QLabel* status_;
  QPushButton* settings_;
  QPushButton* settingsNav_;
  QPointer<QDialog> sheet_;
  QString tapstring_;
};

class TestQuendarineViewTest : public QWidget {
  Q_OBJECT
 public:
  explicit TestQuendarineViewTest(QWidget* parent = nullptr);

  bool isFormValid() const;
  QLineEdit* usernameField() const { return username_; }
  QLineEdit* codeField() const { return code_; }
  QPushButton* logInButton() const { return logIn_; }
  QPushButton* loginButton() const { return login_; }

 private:
  void refresh();
  QLineEdit* username_;
  QLineEdit* code_;
  QPushButton* logIn_;
  QPushButton* login_;
};

}  // namespace vp
