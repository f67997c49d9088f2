// The device-owner authentication gate: content that only the owner of the
// machine may see stays hidden behind a locked view until the current user
// proves they are who is logged in (their account password, checked through
// PAM under the service "voidpane"), and locks again whenever the window or
// the application stops being active.
#pragma once

#include <QByteArray>
#include <QDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QStackedLayout>
#include <QString>
#include <QWidget>

#include <functional>

namespace vp {

// The answer of one device-owner check.
struct OwnerAuthenticationResult {
  enum Outcome { Success, Failed, UserCancel };
  Outcome outcome = Failed;
  QString message;  // the failure's description; empty on success
  // The error code of a cancelled attempt, as the gate reports it.
  static constexpr int userCancelCode = -2;
};

// Checks the current user's password with PAM. The password is never logged
// and is wiped from memory once checked.
class OwnerAuthenticator {
 public:
  static inline const QString serviceName = QStringLiteral("voidpane");

  // Whether the service is configured on this machine (a PAM configuration
  // file for it exists).
  static bool canEvaluatePolicy();
  // The login name of the user running the application (from the process's
  // user id, not from the environment).
  static QString currentUser();
  // Runs the PAM conversation (blocking: call it off the UI thread). The
  // password is wiped before returning.
  static OwnerAuthenticationResult authenticate(const QString& user, QByteArray& password);

  // For tests: read PAM configuration from this folder instead of the
  // system's (empty: the system's).
  static void setConfigurationFolder(const QString& folder);
  static QString configurationFolder();
};

// The prompt that asks the owner for their password.
class PasswordPrompt : public QDialog {
  Q_OBJECT
 public:
  PasswordPrompt(const QString& reason, QWidget* parent);
  QLineEdit* field() const { return field_; }
  QPushButton* okButton() const { return ok_; }
  QPushButton* cancelButton() const { return cancel_; }
  // Hands the typed password over and clears the field.
  QByteArray takePassword();

 private:
  QLineEdit* field_;
  QPushButton* ok_;
  QPushButton* cancel_;
};

// The gate around one piece of content.
class AuthenticatedViewModifier : public QWidget {
  Q_OBJECT
 public:
  enum class ScenePhase { Active, Inactive, Background };
  static QString phaseName(ScenePhase phase);

  // `mustAuthenticate` is the caller's flag; the gate keeps it but decides
  // nothing by it (the caller decides whether to apply the gate at all).
  explicit AuthenticatedViewModifier(QWidget* content, std::function<bool()> mustAuthenticate = {},
                                     QWidget* parent = nullptr);
  ~AuthenticatedViewModifier() override;

  bool isUnlocked() const { return isUnlocked_; }
  bool showOptions() const { return showOptions_; }
  QString errorMessage() const { return errorMessage_; }
  ScenePhase myscenePhase() const { return myscenePhase_; }

  QWidget* content() const { return content_; }
  // Gives the content back (for a caller that removes the gate).
  QWidget* takeContent();

  QWidget* lockedView() const { return locked_; }
  QPushButton* authenticateButton() const { return button_; }
  PasswordPrompt* prompt() const { return prompt_; }
  QMessageBox* alert() const { return alert_; }

  // The window's phase changed, or the application became active or went
  // inactive.
  void scenePhaseChanged(ScenePhase phase);
  void applicationBecameActive();
  void applicationWentInactive();

 signals:
  void unlockedChanged(bool unlocked);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void authenticate();
  void authenticateWithPasscode();
  void finish(const OwnerAuthenticationResult& result);
  void setUnlocked(bool unlocked);
  void setShowOptions(bool show);
  void watchWindow();

  QPointer<QWidget> content_;
  std::function<bool()> mustAuthenticate_;
  bool isUnlocked_ = false;
  bool showOptions_ = false;
  QString errorMessage_;
  ScenePhase myscenePhase_ = ScenePhase::Active;

  QStackedLayout* stack_;
  QWidget* locked_;
  QPushButton* button_;
  QPointer<PasswordPrompt> prompt_;
  QPointer<QMessageBox> alert_;
  QPointer<QWidget> watchedWindow_;
  bool checking_ = false;
};

// Wraps `content` in the gate.
AuthenticatedViewModifier* requiresFaceIDOrPasscodeAuthentication(QWidget* content,
                                                                  std::function<bool()> mustAuthenticate = {});

// Shows `content` as it is, or transformed by `modifier`, as a condition
// says; changing the condition swaps between the two forms. The modifier
// returns the widget that wraps the content; `unwrap` gives the content back
// from that wrapper when the condition turns false.
class ConditionalModifier : public QWidget {
  Q_OBJECT
 public:
  using Modifier = std::function<QWidget*(QWidget* content)>;
  using Unwrap = std::function<QWidget*(QWidget* wrapper)>;
  ConditionalModifier(QWidget* content, bool condition, Modifier modifier, Unwrap unwrap,
                      QWidget* parent = nullptr);

  bool condition() const { return condition_; }
  void setCondition(bool condition);
  // The content, or its wrapper while the condition holds.
  QWidget* current() const { return current_; }

 private:
  QPointer<QWidget> content_;
  QPointer<QWidget> current_;
  bool condition_ = false;
  Modifier modifier_;
  Unwrap unwrap_;
};

// The authentication gate applied only while `condition` holds.
ConditionalModifier* conditionalAuthentication(QWidget* content, bool condition,
                                               std::function<bool()> mustAuthenticate = {});

}  // namespace vp
