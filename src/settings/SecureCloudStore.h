// The encrypted cloud note: one secret note kept in the cloud key-value
// store under "secureData", only ever as the Base64 text of a password
// envelope (PasswordEnvelope.h), with the screen that writes, reads and
// clears it.
#pragma once

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QString>
#include <QWidget>

#include <memory>
#include <optional>

#include "platform/CloudKeyValueStore.h"
#include "platform/DomainError.h"

namespace vp {

class SecureCloudStore {
 public:
  static inline const QString secureDataKey = QStringLiteral("secureData");

  SecureCloudStore();

  CloudKeyValueStore& kv;
  const QString key = secureDataKey;

  // The note sealed under "secureData", opened with `password`; nothing
  // when no note is stored or the stored text is not strict Base64. Throws
  // the envelope's DomainError for a wrong password or damaged data. Takes
  // most of a second: call it off the UI thread. Never prints the note.
  std::optional<QString> getSecure(const QString& password) const;
};

class TestSecureICloudStuffView : public QWidget {
  Q_OBJECT
 public:
  explicit TestSecureICloudStuffView(QWidget* parent = nullptr);

  QString password() const { return writePassword_->text(); }
  QString secureText() const { return secret_->text(); }
  std::optional<QString> fetchedText() const { return fetchedText_; }
  // While a note is sealed or opened, a click on any of the three buttons
  // waits and runs after the work before it, in the order of the clicks,
  // with the password and note as they were at the click; the buttons stay
  // enabled, and the fields and the focus stay as the user has them.
  bool isBusy() const { return busy_; }

  QGroupBox* writeSection() const { return writeSection_; }
  QGroupBox* readSection() const { return readSection_; }
  QLineEdit* writePasswordField() const { return writePassword_; }
  QLineEdit* secretField() const { return secret_; }
  QLineEdit* readPasswordField() const { return readPassword_; }
  QPushButton* saveButton() const { return save_; }
  QPushButton* fetchButton() const { return fetch_; }
  QPushButton* clearButton() const { return clear_; }
  // "Decrypted: " and the note read, or "Decryption failed: " and why.
  QLabel* decryptedLabel() const { return decrypted_; }

 signals:
  void busyChanged(bool busy);

 private:
  struct Work;
  struct Queue;
  void request(Work work);
  static void runNext(const std::shared_ptr<Queue>& queue);
  static void saveToCloud(const std::shared_ptr<Queue>& queue, Work work);
  static void fetchAndDecrypt(const std::shared_ptr<Queue>& queue, Work work);
  static void clearKey();
  void setBusy(bool busy);
  void setFetchedText(std::optional<QString> text);
  void showOpened(std::optional<QString> text, const std::optional<DomainError>& error);

  std::optional<QString> fetchedText_;
  bool busy_ = false;
  std::shared_ptr<Queue> queue_;
  QGroupBox* writeSection_;
  QGroupBox* readSection_;
  QLineEdit* writePassword_;
  QLineEdit* secret_;
  QLineEdit* readPassword_;
  QPushButton* save_;
  QPushButton* fetch_;
  QPushButton* clear_;
  QLabel* decrypted_;
};

}  // namespace vp
