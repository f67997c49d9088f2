/*
 * Builds a scrolling form that turns a password and a plaintext into Base64 ciphertext and back.
 * The editors themselves hold the data: encrypting reads the password and plaintext and fills the
 * ciphertext editor, while decrypting reads the ciphertext editor and fills the two result
 * editors, so Base64 can also be pasted in or edited by hand. The key is derived again from the
 * password for each operation and is not kept in the view. A DomainError on either path ends in
 * the same message box.
 */
#include "settings/TestCryptoDemoView.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "platform/Print.h"
#include "settings/AESGCM.h"
#include "views/Styling.h"
#include "views/WindowModifiers.h"
#include "vntksl/VNTKSL_Data.h"

namespace vp {

namespace {

// The demo's key: the SHA-256 digest of the password's UTF-8 bytes.
SymmetricKey symmetricKey(const QString& password) {
  // The digest has the same length whatever the length of the password, so it fits as a key
  // directly. The UTF-8 bytes are a separate copy that is needed only for hashing and is wiped
  // straight after.
  QByteArray bytes = password.toUtf8();
  QByteArray digest = vntksl::digest32(bytes);
  wipeBytes(bytes);
  return SymmetricKey(std::move(digest));
}

QByteArray encrypt(const QByteArray& data, const QString& password) {
  return AESGCM::seal(data, symmetricKey(password));
}

QPlainTextEdit* editor(QWidget* parent, int height, const QString& text = {}) {
  auto* e = new QPlainTextEdit(text, parent);
  e->setFixedHeight(height);
  new InsetViewModifier(e);
  e->setStyleSheet(QStringLiteral("QPlainTextEdit { border: 1px solid palette(mid); border-radius: 6px; }"));
  return e;
}

}  // namespace

QString TestCryptoDemoView::describe(std::optional<Field> field) {
  if (!field) return QStringLiteral("nil");
  return QStringLiteral("Optional(TestCryptoDemoView.Field.%1)")
      .arg(*field == Field::password ? QStringLiteral("password") : QStringLiteral("dontcare"));
}

TestCryptoDemoView::TestCryptoDemoView(QWidget* parent) : QScrollArea(parent) {
  setWidgetResizable(true);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // A click that no control takes leaves the focus to the tap-outside rule
  // instead of handing it to the scroll area.
  setFocusPolicy(Qt::NoFocus);
  stack_ = new QWidget;
  auto* col = new QVBoxLayout(stack_);
  col->setSpacing(12);

  col->addWidget(new QLabel(QStringLiteral("\U0001F511 Password"), stack_));
  password_ = new QLineEdit(stack_);
  password_->setPlaceholderText(QStringLiteral("Enter password"));
  password_->setEchoMode(QLineEdit::Password);
  col->addWidget(password_);
  auto* echoRow = new QHBoxLayout;
  echo_ = new QLabel(stack_);
  QFont small = echo_->font();
  small.setPointSizeF(8);
  small.setWeight(QFont::Thin);
  echo_->setFont(small);
  echo_->setContentsMargins(12, 0, 0, 0);
  checkFocus_ = new QPushButton(QStringLiteral("check focus..."), stack_);
  QFont smaller = checkFocus_->font();
  smaller.setPointSizeF(smaller.pointSizeF() * 0.8);
  checkFocus_->setFont(smaller);
  checkFocus_->setDefault(true);
  checkFocus_->setFocusPolicy(Qt::NoFocus);  // it reports the focus; it must not take it
  echoRow->addWidget(echo_);
  echoRow->addStretch();
  echoRow->addWidget(checkFocus_);
  col->addLayout(echoRow);

  col->addWidget(new QLabel(QStringLiteral("\U0001F4DD Plaintext"), stack_));
  plaintext_ = editor(stack_, 100, QStringLiteral("Hello from Qt Widgets and OpenSSL AES-GCM!"));
  col->addWidget(plaintext_);

  auto* buttons = new QHBoxLayout;
  encrypt_ = new QPushButton(QStringLiteral("Encrypt"), stack_);
  decrypt_ = new QPushButton(QStringLiteral("Decrypt"), stack_);
  buttons->addWidget(encrypt_, 0, Qt::AlignVCenter);
  buttons->addWidget(decrypt_, 0, Qt::AlignVCenter);
  buttons->addStretch();
  col->addLayout(buttons);

  col->addWidget(new QLabel(QStringLiteral("\U0001F512 Ciphertext (Base64)"), stack_));
  ciphertext_ = editor(stack_, 80);
  col->addWidget(ciphertext_);
  col->addWidget(new QLabel(QStringLiteral("\U0001F513 Decrypted Text"), stack_));
  decrypted_ = editor(stack_, 80);
  col->addWidget(decrypted_);
  decrypted2_ = editor(stack_, 80);
  col->addWidget(decrypted2_);
  col->addSpacing(20);
  col->addStretch();
  // The scroll area takes ownership of the stack here, and with it of the controls created as its
  // children.
  setWidget(stack_);

  // The small row shows how many characters were typed, never which.
  connect(password_, &QLineEdit::textChanged, echo_, [this](const QString& text) {
    // Counting code points instead of UTF-16 units gives one bullet per character outside the
    // basic plane: the letter a followed by an emoji such as U+1F511 has a QString size of 3 but
    // shows 2 bullets.
    echo_->setText(QString(text.toUcs4().size(), QChar(0x2022)));
  });
  connect(checkFocus_, &QPushButton::clicked, this,
          [this] { print(QStringLiteral("focus is ") + describe(focusedField())); });
  connect(encrypt_, &QPushButton::clicked, this, &TestCryptoDemoView::encrypt);
  connect(decrypt_, &QPushButton::clicked, this, &TestCryptoDemoView::decrypt);
  // Both decrypted-text editors show the one decrypted text.
  for (auto [from, to] : {std::pair{decrypted_, decrypted2_}, std::pair{decrypted2_, decrypted_}}) {
    // setPlainText emits textChanged itself, so the two connections would call each other without
    // end. The comparison stops this on the way back, when both texts are already equal, and also
    // spares the editor being typed in from having its cursor reset.
    connect(from, &QPlainTextEdit::textChanged, to, [from = from, to = to] {
      if (to->toPlainText() != from->toPlainText()) to->setPlainText(from->toPlainText());
    });
  }
  dismissOnTapOutside(stack_);
}

std::optional<TestCryptoDemoView::Field> TestCryptoDemoView::focusedField() const {
  const QWidget* focused = QApplication::focusWidget();
  // The password field lies inside the stack too, so it has to be tested first or it would be
  // reported as dontcare.
  if (focused == password_) return Field::password;
  if (focused && isWithin(focused, stack_)) return Field::dontcare;
  return std::nullopt;
}

// Writing the first editor is enough; its textChanged connection copies the text to the second.
void TestCryptoDemoView::setDecrypted(const QString& text) { decrypted_->setPlainText(text); }

void TestCryptoDemoView::encrypt() {
  QByteArray plain = plaintext().toUtf8();
  try {
    // The namespace is needed: a plain encrypt would find this member function and hide the free
    // one.
    const QByteArray combined = vp::encrypt(plain, password());
    ciphertext_->setPlainText(QString::fromLatin1(combined.toBase64()));
    // A decrypted text from before may not match the new ciphertext, so it is cleared. This comes
    // after sealing, so a DomainError from the sealing leaves both the old ciphertext and the old
    // result on screen.
    setDecrypted(QString());
  } catch (const DomainError& e) {
    showAlert(QStringLiteral("Encrypt error:\n") + e.localizedDescription());
  }
  // Reached after success and after a caught DomainError alike, so the plaintext bytes are wiped
  // in both cases.
  wipeBytes(plain);
}

void TestCryptoDemoView::decrypt() {
  try {
    const std::optional<QByteArray> combined = strictBase64Decoded(ciphertextBase64());
    // Malformed input is raised as the same exception type that the handler below catches, so it
    // gets the same alert.
    if (!combined) throw DomainError(QStringLiteral("Input"), -1, QStringLiteral("Bad Base64"));
    QByteArray plain = AESGCM::open(*combined, symmetricKey(password()));
    // Only reached once opening has succeeded; on a DomainError the previous decrypted text stays.
    setDecrypted(QString::fromUtf8(plain));
    wipeBytes(plain);
  } catch (const DomainError& e) {
    showAlert(QStringLiteral("Decrypt error:\n") + e.localizedDescription());
  }
}

void TestCryptoDemoView::showAlert(const QString& message) {
  alertMessage_ = message;
  if (alert_) alert_->deleteLater();
  alert_ = new QMessageBox(QMessageBox::NoIcon, QStringLiteral("Error"), message, QMessageBox::NoButton, this);
  alert_->addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
  alert_->setAttribute(Qt::WA_DeleteOnClose);
  // The finished signal comes for the OK button and for Escape alike, so the message is cleared
  // either way. The box then deletes itself on closing, and the QPointer alert_ becomes null
  // instead of dangling.
  connect(alert_, &QMessageBox::finished, this, [this] { alertMessage_.reset(); });
  // open() returns at once, so the calling encrypt or decrypt runs to its end while the box is
  // still on screen.
  alert_->open();
}

}  // namespace vp
