#include "settings/SecureCloudStore.h"

#include <QPointer>

#include <deque>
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

// What a click asked for, with the fields as they were at the click.
struct TestSecureICloudStuffView::Work {
  enum class Kind { save, fetch, clear };
  Kind kind;
  QString note;
  QString password;
};

// The clicks not yet done, oldest first. The queue outlives the screen: a
// save or a clear clicked before the screen closed still happens.
struct TestSecureICloudStuffView::Queue {
  std::deque<Work> pending;
  QPointer<TestSecureICloudStuffView> view;
};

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
  queue_ = std::make_shared<Queue>();
  queue_->view = this;
  connect(save_, &QPushButton::clicked, this,
          [this] { request({Work::Kind::save, secret_->text(), password()}); });
  connect(fetch_, &QPushButton::clicked, this, [this] { request({Work::Kind::fetch, QString(), password()}); });
  connect(clear_, &QPushButton::clicked, this, [this] { request({Work::Kind::clear, QString(), QString()}); });
}

// While busy the buttons stay enabled: disabling the button that has the
// focus would move the focus on to the next field (the read section's
// password, all selected), where what the user types next would replace the
// password.
void TestSecureICloudStuffView::setBusy(bool busy) {
  if (busy_ == busy) return;
  busy_ = busy;
  if (busy)
    setCursor(Qt::BusyCursor);
  else
    unsetCursor();
  emit busyChanged(busy);
}

// The user's last click wins: a Clear after a Save runs after the save has
// written its note, and a Fetch after a Save reads what it wrote.
void TestSecureICloudStuffView::request(Work work) {
  queue_->pending.push_back(std::move(work));
  if (!busy_) runNext(queue_);
}

void TestSecureICloudStuffView::runNext(const std::shared_ptr<Queue>& queue) {
  while (!queue->pending.empty()) {
    Work work = std::move(queue->pending.front());
    queue->pending.pop_front();
    switch (work.kind) {
      case Work::Kind::clear:
        clearKey();
        continue;
      case Work::Kind::fetch:
        if (!queue->view) continue;  // nobody left to show the note to
        queue->view->setBusy(true);
        fetchAndDecrypt(queue, std::move(work));
        return;
      case Work::Kind::save:
        if (queue->view) queue->view->setBusy(true);
        saveToCloud(queue, std::move(work));
        return;
    }
  }
  if (queue->view) queue->view->setBusy(false);
}

void TestSecureICloudStuffView::setFetchedText(std::optional<QString> text) {
  fetchedText_ = std::move(text);
  decrypted_->setText(fetchedText_ ? QStringLiteral("Decrypted: ") + *fetchedText_ : QString());
  decrypted_->setVisible(fetchedText_.has_value());
}

void TestSecureICloudStuffView::saveToCloud(const std::shared_ptr<Queue>& queue, Work work) {
  struct Sealed {
    QString base64;
    std::optional<DomainError> error;
  };
  CloudKeyValueStore& store = CloudKeyValueStore::defaultStore();
  const QString note = work.note;
  runOffTheUiThread(
      store,
      [note = note.toUtf8(), password = std::move(work.password)]() mutable {
        Sealed sealed;
        try {
          sealed.base64 = QString::fromLatin1(aesGCMSealed(note, password).toBase64());
        } catch (const DomainError& e) {
          sealed.error = e;
        }
        wipeBytes(note);
        return sealed;
      },
      [&store, queue, note](Sealed sealed) {
        bool written = false;
        if (sealed.error) {
          print(QStringLiteral("Encryption error: ") + sealed.error->description());
        } else {
          written = store.set(SecureCloudStore::secureDataKey, sealed.base64);
          store.synchronize();
        }
        // The field empties only while it holds just the note sealed: what
        // was typed into it meanwhile stays, and so does a note that did
        // not reach the file.
        if (queue->view && written && queue->view->secret_->text() == note) queue->view->secret_->clear();
        runNext(queue);
      });
}

void TestSecureICloudStuffView::fetchAndDecrypt(const std::shared_ptr<Queue>& queue, Work work) {
  struct Opened {
    std::optional<QString> text;
    std::optional<DomainError> error;
  };
  auto secure = std::make_shared<SecureCloudStore>();
  runOffTheUiThread(
      secure->kv,
      [secure, password = std::move(work.password)] {
        Opened opened;
        try {
          opened.text = secure->getSecure(password);
        } catch (const DomainError& e) {
          opened.error = e;
        }
        return opened;
      },
      [queue](Opened opened) {
        if (TestSecureICloudStuffView* self = queue->view) self->showOpened(std::move(opened.text), opened.error);
        runNext(queue);
      });
}

void TestSecureICloudStuffView::showOpened(std::optional<QString> text, const std::optional<DomainError>& error) {
  if (!error) {
    setFetchedText(std::move(text));
    return;
  }
  // The note read before goes: left on screen it would look like the
  // result of this read.
  print(QStringLiteral("Decryption error: ") + error->description());
  setFetchedText(std::nullopt);
  decrypted_->setText(QStringLiteral("Decryption failed: ") + error->localizedDescription());
  decrypted_->show();
}

void TestSecureICloudStuffView::clearKey() {
  CloudKeyValueStore& store = CloudKeyValueStore::defaultStore();
  store.remove(SecureCloudStore::secureDataKey);
  store.synchronize();
}

}  // namespace vp
