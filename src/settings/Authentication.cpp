/*
 * Keeps a widget behind a lock page until the current system user's password passes PAM, and puts
 * that gate around a widget or takes it off as a condition changes. A request runs from the button
 * or the lock page's Show event through authenticate() to a password dialog, then to a detached
 * thread that calls PAM, and back over the main queue to finish(), which unlocks or raises an
 * alert. Application state and window minimising set the scene phase, and leaving Active locks the
 * widget again.
 */
#include "settings/Authentication.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QLabel>
#include <QVBoxLayout>
#include <QWindowStateChangeEvent>

#include <security/pam_appl.h>

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/MainQueue.h"
#include "platform/Print.h"

namespace vp {

namespace {

// Guards configFolder, which the window code reads before prompting and the PAM thread reads again
// in authenticate().
std::mutex configMutex;
QString configFolder;

const QString kReason = QStringLiteral("Unlock with your passcode to access secure content.");

void wipe(QByteArray& bytes) {
  if (!bytes.isEmpty()) explicit_bzero(bytes.data(), size_t(bytes.size()));
  bytes.clear();
}

// Frees a reply array that is not handed to PAM. Entries not yet filled are null because the array
// comes from calloc, so a half-built one can be passed with its full count.
void freeReplies(pam_response* replies, int count) {
  if (!replies) return;
  for (int i = 0; i < count; ++i) {
    if (replies[i].resp) {
      explicit_bzero(replies[i].resp, std::strlen(replies[i].resp));
      std::free(replies[i].resp);
    }
  }
  std::free(replies);
}

// Lives on the stack of authenticate() and is reached by PAM through a raw pointer, so it must
// outlast the handle. It points at the caller's password instead of copying it, which leaves one
// array fewer to wipe.
struct Conversation {
  const QByteArray* password;
  QByteArray user;
  bool passwordGiven = false;
};

// Answers the module's prompts: the password once for a hidden prompt, the
// user name for a visible one; messages need no answer.
int converse(int count, const struct pam_message** messages, struct pam_response** out, void* data) {
  auto* conversation = static_cast<Conversation*>(data);
  if (count <= 0 || !out) return PAM_CONV_ERR;
  auto* replies = static_cast<pam_response*>(std::calloc(size_t(count), sizeof(pam_response)));
  if (!replies) return PAM_BUF_ERR;
  for (int i = 0; i < count; ++i) {
    switch (messages[i]->msg_style) {
      case PAM_PROMPT_ECHO_OFF:
        if (conversation->passwordGiven) {
          freeReplies(replies, count);
          return PAM_CONV_ERR;  // a second secret we do not have
        }
        // The flag sits in the conversation, not in this call, so it also holds when PAM calls
        // back several times during one authentication.
        conversation->passwordGiven = true;
        // PAM releases each reply with free(), so the answers must come from malloc-based
        // functions such as strndup and strdup.
        replies[i].resp = strndup(conversation->password->constData(), size_t(conversation->password->size()));
        break;
      case PAM_PROMPT_ECHO_ON:
        replies[i].resp = strdup(conversation->user.constData());
        break;
      case PAM_ERROR_MSG:
      case PAM_TEXT_INFO:
        break;
      default:
        freeReplies(replies, count);
        return PAM_CONV_ERR;
    }
  }
  *out = replies;
  // From here the array and its strings belong to PAM, and freeReplies() must not touch them.
  return PAM_SUCCESS;
}

}  // namespace

// ---------------------------------------------------------------------------
// OwnerAuthenticator

void OwnerAuthenticator::setConfigurationFolder(const QString& folder) {
  std::lock_guard lock(configMutex);
  configFolder = folder;
}

QString OwnerAuthenticator::configurationFolder() {
  std::lock_guard lock(configMutex);
  return configFolder;
}

// Looks only for the service file and says nothing about whether the user can log in. A configured
// folder replaces the system directories: if the file is missing there, they are not tried.
bool OwnerAuthenticator::canEvaluatePolicy() {
  const QString folder = configurationFolder();
  if (!folder.isEmpty()) return QFileInfo(folder + QLatin1Char('/') + serviceName).isFile();
  for (const char* system : {"/etc/pam.d/", "/usr/lib/pam.d/"})
    if (QFileInfo(QLatin1String(system) + serviceName).isFile()) return true;
  return false;
}

// Looks up the real user id, not the effective one. The name found lies in the local buffer, so it
// is copied into a QString before returning; a failed lookup gives an empty string.
QString OwnerAuthenticator::currentUser() {
  struct passwd entry {};
  struct passwd* found = nullptr;
  char buffer[4096];
  if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) != 0 || !found) return QString();
  return QString::fromLocal8Bit(found->pw_name);
}

// Blocks for as long as PAM takes, so it is run off the main thread. The password is wiped on each
// return path, which is why it comes in as a non-const reference.
OwnerAuthenticationResult OwnerAuthenticator::authenticate(const QString& user, QByteArray& password) {
  Conversation conversation{&password, user.toLocal8Bit()};
  const struct pam_conv conv = {&converse, &conversation};
  const QByteArray service = serviceName.toUtf8();
  const QByteArray folder = configurationFolder().toLocal8Bit();
  pam_handle_t* handle = nullptr;
  int rc = folder.isEmpty()
               ? pam_start(service.constData(), conversation.user.constData(), &conv, &handle)
               : pam_start_confdir(service.constData(), conversation.user.constData(), &conv, folder.constData(),
                                   &handle);
  OwnerAuthenticationResult result;
  if (rc != PAM_SUCCESS) {
    // The text has to be fetched before pam_end(), which invalidates the handle.
    result.message = handle ? QString::fromLocal8Bit(pam_strerror(handle, rc))
                            : QStringLiteral("Authentication is not available on this device.");
    if (handle) pam_end(handle, rc);
    wipe(password);
    return result;
  }
  rc = pam_authenticate(handle, PAM_DISALLOW_NULL_AUTHTOK);
  // A correct password is not enough: the account check can still refuse, for example for an
  // expired account. Its code replaces rc, so the message below describes the step that failed.
  if (rc == PAM_SUCCESS) rc = pam_acct_mgmt(handle, PAM_DISALLOW_NULL_AUTHTOK);
  if (rc == PAM_SUCCESS) {
    result.outcome = OwnerAuthenticationResult::Success;
  } else {
    result.message = QString::fromLocal8Bit(pam_strerror(handle, rc));
  }
  pam_end(handle, rc);
  wipe(password);
  return result;
}

// ---------------------------------------------------------------------------
// PasswordPrompt

PasswordPrompt::PasswordPrompt(const QString& reason, QWidget* parent) : QDialog(parent) {
  setWindowTitle(tr("Authenticate"));
  setWindowModality(Qt::WindowModal);
  auto* layout = new QVBoxLayout(this);
  auto* label = new QLabel(reason, this);
  // Plain text keeps markup characters in the reason from being rendered as rich text.
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  layout->addWidget(label);
  auto* user = new QLabel(tr("User: %1").arg(OwnerAuthenticator::currentUser()), this);
  user->setTextFormat(Qt::PlainText);
  layout->addWidget(user);
  field_ = new QLineEdit(this);
  field_->setEchoMode(QLineEdit::Password);
  field_->setPlaceholderText(tr("Password"));
  layout->addWidget(field_);
  auto* buttons = new QDialogButtonBox(this);
  ok_ = buttons->addButton(tr("Unlock"), QDialogButtonBox::AcceptRole);
  cancel_ = buttons->addButton(QDialogButtonBox::Cancel);
  ok_->setDefault(true);
  layout->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

// Empties the field as it reads it, so a second call returns an empty array.
QByteArray PasswordPrompt::takePassword() {
  QByteArray password = field_->text().toUtf8();
  field_->clear();
  return password;
}

// ---------------------------------------------------------------------------
// AuthenticatedViewModifier

QString AuthenticatedViewModifier::phaseName(ScenePhase phase) {
  switch (phase) {
    case ScenePhase::Active:
      return QStringLiteral("active");
    case ScenePhase::Inactive:
      return QStringLiteral("inactive");
    case ScenePhase::Background:
      return QStringLiteral("background");
  }
  // Reached only by a value outside the enumerators, since each case returns.
  return QString();
}

AuthenticatedViewModifier::AuthenticatedViewModifier(QWidget* content, std::function<bool()> mustAuthenticate,
                                                     QWidget* parent)
    : QWidget(parent), content_(content), mustAuthenticate_(std::move(mustAuthenticate)) {
  stack_ = new QStackedLayout(this);
  stack_->setContentsMargins(0, 0, 0, 0);

  locked_ = new QWidget(this);
  auto* column = new QVBoxLayout(locked_);
  column->addStretch(1);
  button_ = new QPushButton(QStringLiteral("Autenticate... "), locked_);
  column->addWidget(button_, 0, Qt::AlignHCenter);
  column->addStretch(1);
  locked_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  // The filter lets eventFilter() see the lock page's Show event, which is what asks for the
  // password without a click.
  locked_->installEventFilter(this);
  connect(button_, &QPushButton::clicked, this, &AuthenticatedViewModifier::authenticate);

  stack_->addWidget(locked_);
  if (content_) stack_->addWidget(content_);
  stack_->setCurrentWidget(locked_);

  connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
    if (state == Qt::ApplicationActive) {
      scenePhaseChanged(ScenePhase::Active);
      applicationBecameActive();
    } else {
      const bool hidden = state == Qt::ApplicationHidden || state == Qt::ApplicationSuspended;
      // Both calls are needed in this order. scenePhaseChanged() moves the phase off Active before
      // it locks; applicationWentInactive() then finds the content locked already and leaves the
      // phase at Inactive, even for a hidden application.
      scenePhaseChanged(hidden ? ScenePhase::Background : ScenePhase::Inactive);
      applicationWentInactive();
    }
  });
}

// Both dialogs are children of this widget and would be deleted with it anyway. Deleting them here
// does so while the members their handlers use still exist.
AuthenticatedViewModifier::~AuthenticatedViewModifier() {
  if (prompt_) delete prompt_.data();
  if (alert_) delete alert_.data();
}

// Hands the content back to the caller. Clearing its parent keeps it from being destroyed with
// this widget, and also hides it, so the new holder has to show it again. Later calls return null.
QWidget* AuthenticatedViewModifier::takeContent() {
  QWidget* content = content_;
  if (content) {
    stack_->removeWidget(content);
    content->setParent(nullptr);
  }
  content_ = nullptr;
  return content;
}

void AuthenticatedViewModifier::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  watchWindow();
}

// Runs on each show because the top-level window is known only once this widget sits in one, and
// may differ after a move to another parent. The old window's filter is removed so that just one
// window is followed.
void AuthenticatedViewModifier::watchWindow() {
  QWidget* w = window();
  if (w == watchedWindow_ || w == this) return;
  if (watchedWindow_) watchedWindow_->removeEventFilter(this);
  watchedWindow_ = w;
  w->installEventFilter(this);
}

bool AuthenticatedViewModifier::eventFilter(QObject* watched, QEvent* event) {
  if (watched == locked_ && event->type() == QEvent::Show) {
    print(QStringLiteral("AuthenticatedViewModifier .onAppear......"));
    authenticate();
  } else if (watched == watchedWindow_ && event->type() == QEvent::WindowStateChange) {
    // A minimised window is in the background; restored, it is active again.
    const bool minimized = watchedWindow_->isMinimized();
    const auto* change = static_cast<QWindowStateChangeEvent*>(event);
    // Only a change of the minimised bit counts. Going from maximised to minimised gives
    // Background, the way back gives Active, and maximising a normal window gives neither.
    const bool wasMinimized = change->oldState() & Qt::WindowMinimized;
    if (minimized && !wasMinimized) scenePhaseChanged(ScenePhase::Background);
    if (!minimized && wasMinimized) scenePhaseChanged(ScenePhase::Active);
  }
  return QWidget::eventFilter(watched, event);
}

void AuthenticatedViewModifier::scenePhaseChanged(ScenePhase phase) {
  print(QStringLiteral("AuthenticatedViewModifier .onchange scenephase1111 = ") + phaseName(phase) +
        QStringLiteral("......"));
  // The phase must be set before setUnlocked(false). Locking shows the lock page, whose Show event
  // calls authenticate(), and with the phase still Active that would open a prompt just as the
  // application is being left.
  myscenePhase_ = phase;
  if (phase != ScenePhase::Active) {
    setUnlocked(false);
  } else if (!isUnlocked_) {
    print(QStringLiteral("AuthenticatedViewModifier .onchange scenephase1111 = neeed to authenticate.."));
  }
}

void AuthenticatedViewModifier::applicationBecameActive() {
  print(QStringLiteral("App became active"));
  myscenePhase_ = ScenePhase::Active;
}

void AuthenticatedViewModifier::applicationWentInactive() {
  print(QStringLiteral("App went inactive"));
  setUnlocked(false);
  myscenePhase_ = ScenePhase::Inactive;
}

// Entry for the button and the lock page's Show event. Outside Active it only prints, so locking
// in the background raises no dialog.
void AuthenticatedViewModifier::authenticate() {
  if (myscenePhase_ == ScenePhase::Active) {
    authenticateWithPasscode();
    return;
  }
  print(QStringLiteral("AuthenticatedViewModifier myscenePhase = ") + phaseName(myscenePhase_) +
        QStringLiteral("......"));
}

void AuthenticatedViewModifier::authenticateWithPasscode() {
  // One prompt at a time: a second request brings the open one forward.
  if (prompt_) {
    prompt_->raise();
    prompt_->activateWindow();
    return;
  }
  // Covers the time between an accepted prompt and finish(): prompt_ is null again by then, but
  // PAM is still working on the password.
  if (checking_) return;
  if (!OwnerAuthenticator::canEvaluatePolicy()) {
    QPointer<AuthenticatedViewModifier> self(this);
    // Queued rather than raised here, because this call may be running inside the lock page's Show
    // event. The widget can be gone by the time the block runs, hence the guarded pointer.
    MainQueue::async([self] {
      if (!self) return;
      self->errorMessage_ = QStringLiteral("Authentication is not available on this device.");
      self->setShowOptions(true);
    });
    return;
  }
  prompt_ = new PasswordPrompt(kReason, this);
  connect(prompt_, &QDialog::finished, this, [this](int answer) {
    PasswordPrompt* prompt = prompt_;
    // Cleared before the answer is handled, so a later request opens a new dialog instead of
    // raising this finished one.
    prompt_ = nullptr;
    if (!prompt) return;
    prompt->deleteLater();
    if (answer != QDialog::Accepted) {
      finish({OwnerAuthenticationResult::UserCancel, tr("Authentication was cancelled by the user.")});
      return;
    }
    QByteArray password = prompt->takePassword();
    checking_ = true;
    QPointer<AuthenticatedViewModifier> self(this);
    const QString user = OwnerAuthenticator::currentUser();
    // PAM may take seconds (a wrong password is delayed on purpose): keep
    // the window responsive and come back on the main queue.
    std::thread([self, user, password = std::move(password)]() mutable {
      const OwnerAuthenticationResult result = OwnerAuthenticator::authenticate(user, password);
      MainQueue::async([self, result] {
        if (self) self->finish(result);
      });
    }).detach();
  });
  prompt_->open();
}

void AuthenticatedViewModifier::finish(const OwnerAuthenticationResult& result) {
  checking_ = false;
  if (result.outcome == OwnerAuthenticationResult::Success) {
    setUnlocked(true);
    return;
  }
  errorMessage_ = result.message.isEmpty() ? QStringLiteral("Passcode authentication failed.") : result.message;
  setShowOptions(true);
  // A cancel ends without an alert: the one just opened is dropped again, while errorMessage_
  // keeps the text.
  if (result.outcome == OwnerAuthenticationResult::UserCancel) {
    print(QStringLiteral("User cancelled Face ID authentication."));
    setShowOptions(false);
  }
}

void AuthenticatedViewModifier::setUnlocked(bool unlocked) {
  // Makes repeated calls harmless. Leaving the application asks for the lock twice, but the page
  // switches and unlockedChanged fires once at most.
  if (unlocked == isUnlocked_) return;
  isUnlocked_ = unlocked;
  // After takeContent() there is no content to show, so the lock page stays up even when unlocked
  // is true.
  if (unlocked && content_)
    stack_->setCurrentWidget(content_);
  else
    stack_->setCurrentWidget(locked_);
  emit unlockedChanged(unlocked);
}

void AuthenticatedViewModifier::setShowOptions(bool show) {
  showOptions_ = show;
  if (!show) {
    if (alert_) {
      alert_->deleteLater();
      alert_ = nullptr;
    }
    return;
  }
  // A newer failure replaces the open alert, so two never stand for the same gate.
  if (alert_) alert_->deleteLater();
  alert_ = new QMessageBox(this);
  alert_->setWindowModality(Qt::WindowModal);
  alert_->setWindowTitle(QStringLiteral("Authentication Failed"));
  alert_->setText(QStringLiteral("Authentication Failed"));
  alert_->setTextFormat(Qt::PlainText);
  alert_->setInformativeText(errorMessage_);
  QPushButton* retry = alert_->addButton(QStringLiteral("Retry"), QMessageBox::AcceptRole);
  alert_->addButton(QMessageBox::Cancel);
  alert_->setDefaultButton(retry);
  // The handler keeps its own pointer to its box, since alert_ may name a newer one by the time
  // this one finishes. In that case it deletes only its own box and leaves alert_ and showOptions_
  // alone.
  QPointer<QMessageBox> box = alert_;
  connect(alert_, &QMessageBox::finished, this, [this, box, retry] {
    if (!box) return;
    const bool again = box->clickedButton() == retry;
    if (alert_ == box) {
      alert_ = nullptr;
      showOptions_ = false;
    }
    box->deleteLater();
    if (again) authenticateWithPasscode();
  });
  alert_->open();
}

AuthenticatedViewModifier* requiresFaceIDOrPasscodeAuthentication(QWidget* content,
                                                                  std::function<bool()> mustAuthenticate) {
  // No parent is given here, so the caller owns the gate until it is added to a layout, as
  // setCondition() does.
  return new AuthenticatedViewModifier(content, std::move(mustAuthenticate));
}

// ---------------------------------------------------------------------------
// ConditionalModifier

ConditionalModifier::ConditionalModifier(QWidget* content, bool condition, Modifier modifier, Unwrap unwrap,
                                         QWidget* parent)
    : QWidget(parent), content_(content), modifier_(std::move(modifier)), unwrap_(std::move(unwrap)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  // Must be set before setCondition(), which wraps only when the bare content is the current
  // widget. With a false condition that call changes nothing on screen.
  current_ = content_;
  layout->addWidget(content_);
  setCondition(condition);
}

void ConditionalModifier::setCondition(bool condition) {
  if (condition == condition_ && current_) return;
  condition_ = condition;
  QWidget* old = current_;
  QWidget* next = nullptr;
  if (condition) {
    if (old != content_) return;
    layout()->removeWidget(content_);
    // The modifier takes the content into a new wrapper, which then stands in this layout in its
    // place.
    next = modifier_(content_);
  } else {
    if (old == content_) return;
    layout()->removeWidget(old);
    // The content must leave the wrapper before the wrapper is deleted, or it would be destroyed
    // as its child. deleteLater() waits for the event loop, so hide() takes the old wrapper off
    // the screen at once.
    unwrap_(old);
    next = content_;
    old->deleteLater();
    old->hide();
  }
  layout()->addWidget(next);
  current_ = next;
  // Needed because a widget whose parent was changed stays hidden until it is shown again.
  next->show();
}

ConditionalModifier* conditionalAuthentication(QWidget* content, bool condition,
                                               std::function<bool()> mustAuthenticate) {
  return new ConditionalModifier(
      content, condition,
      [mustAuthenticate](QWidget* c) { return requiresFaceIDOrPasscodeAuthentication(c, mustAuthenticate); },
      [](QWidget* wrapper) {
        auto* gate = qobject_cast<AuthenticatedViewModifier*>(wrapper);
        return gate ? gate->takeContent() : nullptr;
      });
}

}  // namespace vp
