// A demonstration of password encryption: a text is sealed with AES-GCM
// under the SHA-256 digest of a password and shown as Base64, and Base64
// text is opened back into text. The output is only shown, never stored.
#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QString>

#include <optional>

namespace vp {

class TestCryptoDemoView : public QScrollArea {
  Q_OBJECT
 public:
  enum class Field { dontcare, password };
  // "Optional(TestCryptoDemoView.Field.password)", or "nil".
  static QString describe(std::optional<Field> field);

  explicit TestCryptoDemoView(QWidget* parent = nullptr);

  QString password() const { return password_->text(); }
  QString plaintext() const { return plaintext_->toPlainText(); }
  QString ciphertextBase64() const { return ciphertext_->toPlainText(); }
  QString decrypted() const { return decrypted_->toPlainText(); }
  std::optional<QString> alertMessage() const { return alertMessage_; }
  // `password` while the password field has the focus, `dontcare` while
  // another control of the screen has it, nothing otherwise.
  std::optional<Field> focusedField() const;

  QWidget* stack() const { return stack_; }
  QLineEdit* passwordField() const { return password_; }
  QLabel* passwordEcho() const { return echo_; }
  QPushButton* checkFocusButton() const { return checkFocus_; }
  QPlainTextEdit* plaintextEditor() const { return plaintext_; }
  QPlainTextEdit* ciphertextEditor() const { return ciphertext_; }
  QPlainTextEdit* decryptedEditor() const { return decrypted_; }
  QPlainTextEdit* secondDecryptedEditor() const { return decrypted2_; }
  QPushButton* encryptButton() const { return encrypt_; }
  QPushButton* decryptButton() const { return decrypt_; }
  QMessageBox* alert() const { return alert_; }

  void encrypt();
  void decrypt();

 private:
  void setDecrypted(const QString& text);
  void showAlert(const QString& message);

  QWidget* stack_;
  QLineEdit* password_;
  QLabel* echo_;
  QPushButton* checkFocus_;
  QPlainTextEdit* plaintext_;
  QPlainTextEdit* ciphertext_;
  QPlainTextEdit* decrypted_;
  QPlainTextEdit* decrypted2_;
  QPushButton* encrypt_;
  QPushButton* decrypt_;
  std::optional<QString> alertMessage_;
  QPointer<QMessageBox> alert_;
};

}  // namespace vp
