#include "settings/SecureCloudStore.h"

#include <QPointer>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include "platform/Print.h"
#include "settings/PasswordEnvelope.h"

namespace vp {

namespace {

// Runs `done` on the main thread once `work` has run on a worker. The store
// lives for the whole run, so what `done` writes to it is never lost, even
// when the screen that asked has closed meanwhile.
template <class Work, class Done>
void runOffTheUiThread(CloudKeyValueStore& store, Work work, Done done) {
  (void)QtConcurrent::run([&store, work = std::move(work), done = std::move(done)]() mutable {
    auto result = work();
    QMetaObject::invokeMethod(
        &store, [done = std::move(done), result = std::move(result)]() mutable { done(std::move(result)); },
        Qt::QueuedConnection);
  });
}

QLineEdit* passwordField(QWidget* parent) {
  auto* field = new QLineEdit(parent);
  field->setPlaceholderText(QStringLiteral("Password"));
  field->setEchoMode(QLineEdit::Password);
  return field;
}

}  // namespace

SecureCloudStore::SecureCloudStore() : kv(CloudKeyValueStore::defaultStore()) {}

std::optional<QString> SecureCloudStore::getSecure(const QString& password) const {
  const std::optional<QString> stored = kv.string(key);
  if (!stored) return std::nullopt;
  const std::optional<QByteArray> envelope = strictBase64Decoded(*stored);
  if (!envelope) return std::nullopt;
  QByteArray plain = openAESGCM(*envelope, password);
  QString note = QString::fromUtf8(plain);
  wipeBytes(plain);
  print(QStringLiteral("SecureCloudStore: opened a note of %1 characters").arg(note.size()));
  return note;
}

TestSecureICloudStuffView::TestSecureICloudStuffView(QWidget* parent) : QWidget(parent) {
  auto* col = new QVBoxLayout(this);

  writeSection_ = new QGroupBox(QStringLiteral("Write Secure Data"), this);
  auto* write = new QVBoxLayout(writeSection_);
  writePassword_ = passwordField(writeSection_);
  secret_ = new QLineEdit(writeSection_);
  secret_->setPlaceholderText(QStringLiteral("Secret text"));
  save_ = new QPushButton(QStringLiteral("Save to iCloud"), writeSection_);
  write->addWidget(writePassword_);
  write->addWidget(secret_);
  write->addWidget(save_, 0, Qt::AlignLeft);
  col->addWidget(writeSection_);

  readSection_ = new QGroupBox(QStringLiteral("Read Secure Data"), this);
  auto* read = new QVBoxLayout(readSection_);
  readPassword_ = passwordField(readSection_);
  fetch_ = new QPushButton(QStringLiteral("Fetch && Decrypt"), readSection_);
  decrypted_ = new QLabel(readSection_);
  decrypted_->setTextFormat(Qt::PlainText);
  decrypted_->setWordWrap(true);
  decrypted_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  decrypted_->hide();
  read->addWidget(readPassword_);
  read->addWidget(fetch_, 0, Qt::AlignLeft);
  read->addWidget(decrypted_);
  col->addWidget(readSection_);

  auto* clearSection = new QGroupBox(this);
  auto* clear = new QVBoxLayout(clearSection);
  clear_ = new QPushButton(QStringLiteral("Clear Secure iCloud Key"), clearSection);
  clear_->setStyleSheet(QStringLiteral("QPushButton { color: red; }"));
  clear->addWidget(clear_, 0, Qt::AlignLeft);
  col->addWidget(clearSection);
  col->addStretch();

  // Both password fields edit the one password.
  for (auto [from, to] : {std::pair{writePassword_, readPassword_}, std::pair{readPassword_, writePassword_}}) {
    connect(from, &QLineEdit::textChanged, to, [to = to](const QString& text) {
      if (to->text() != text) to->setText(text);
    });
  }
  connect(save_, &QPushButton::clicked, this, &TestSecureICloudStuffView::saveToCloud);
  connect(fetch_, &QPushButton::clicked, this, &TestSecureICloudStuffView::fetchAndDecrypt);
  connect(clear_, &QPushButton::clicked, this, &TestSecureICloudStuffView::clearKey);
}

// While busy the buttons take no click, but stay enabled: disabling the
// button that has the focus would move the focus on to the next field (the
// read section's password, all selected), where what the user types next
// would replace the password.
void TestSecureICloudStuffView::setBusy(bool busy) {
  if (busy_ == busy) return;
  busy_ = busy;
  if (busy)
    setCursor(Qt::BusyCursor);
  else
    unsetCursor();
  emit busyChanged(busy);
}

void TestSecureICloudStuffView::setFetchedText(std::optional<QString> text) {
  fetchedText_ = std::move(text);
  decrypted_->setText(fetchedText_ ? QStringLiteral("Decrypted: ") + *fetchedText_ : QString());
  decrypted_->setVisible(fetchedText_.has_value());
}

void TestSecureICloudStuffView::saveToCloud() {
  if (busy_) return;
  setBusy(true);
  struct Sealed {
    QString base64;
    std::optional<DomainError> error;
  };
  CloudKeyValueStore& store = CloudKeyValueStore::defaultStore();
  QPointer<TestSecureICloudStuffView> self(this);
  const QString note = secretField()->text();
  runOffTheUiThread(
      store,
      [note = note.toUtf8(), password = password()]() mutable {
        Sealed sealed;
        try {
          sealed.base64 = QString::fromLatin1(aesGCMSealed(note, password).toBase64());
        } catch (const DomainError& e) {
          sealed.error = e;
        }
        wipeBytes(note);
        return sealed;
      },
      [&store, self, note](Sealed sealed) {
        bool written = false;
        if (sealed.error) {
          print(QStringLiteral("Encryption error: ") + sealed.error->description());
        } else {
          written = store.set(SecureCloudStore::secureDataKey, sealed.base64);
          store.synchronize();
        }
        if (!self) return;
        // The field empties only while it holds just the note sealed: what
        // was typed into it meanwhile stays, and so does a note that did
        // not reach the file.
        if (written && self->secret_->text() == note) self->secret_->clear();
        self->setBusy(false);
      });
}

void TestSecureICloudStuffView::fetchAndDecrypt() {
  if (busy_) return;
  setBusy(true);
  struct Opened {
    std::optional<QString> text;
    std::optional<DomainError> error;
  };
  auto secure = std::make_shared<SecureCloudStore>();
  QPointer<TestSecureICloudStuffView> self(this);
  runOffTheUiThread(
      secure->kv,
      [secure, password = password()] {
        Opened opened;
        try {
          opened.text = secure->getSecure(password);
        } catch (const DomainError& e) {
          opened.error = e;
        }
        return opened;
      },
      [self](Opened opened) {
        if (!self) return;
        if (opened.error) {
          // The note read before goes: left on screen it would look like
          // the result of this read.
          print(QStringLiteral("Decryption error: ") + opened.error->description());
          self->setFetchedText(std::nullopt);
          self->decrypted_->setText(QStringLiteral("Decryption failed: ") + opened.error->localizedDescription());
          self->decrypted_->show();
        } else {
          self->setFetchedText(std::move(opened.text));
        }
        self->setBusy(false);
      });
}

void TestSecureICloudStuffView::clearKey() {
  CloudKeyValueStore& store = CloudKeyValueStore::defaultStore();
  store.remove(SecureCloudStore::secureDataKey);
  store.synchronize();
}

}  // namespace vp
