// The uploader's settings panels: the lockable editor around the account
// login panel, the operation settings and the debug preferences.
#pragma once

#include "UploaderViews.h"

#include "settings/MySettingsStore.h"
#include "views/Binding.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QSpinBox>
#include <QStackedWidget>

namespace vp {

class StoreFollower;
class StoreWaitNotice;

using ProfileHolder = SettingsManager<MyProfileSettings>;

// Plain text while locked, a text field with the placeholder "Enter text"
// while unlocked.
class LockableTextField : public QStackedWidget {
  Q_OBJECT
 public:
  LockableTextField(std::function<QString()> read, std::function<void(const QString&)> write, bool locked,
                    QWidget* parent = nullptr);
  void setLocked(bool locked);
  void reload();
  QLineEdit* field() const { return field_; }
  QLabel* text() const { return label_; }

 private:
  std::function<QString()> read_;
  std::function<void(const QString&)> write_;
  QLabel* label_;
  QLineEdit* field_;
};

// Wraps a panel that edits the holder's profile directly: while locked the
// panel is disabled; while unlocked a bar offers "Reset To Factory", "show
// settings", "Revert" and "Save". Locking is refused, with beeps, while the
// held profile differs from the copy taken when the container was last
// shown, saved or reset.
class LockableContainer3 : public QWidget {
  Q_OBJECT
 public:
  LockableContainer3(Binding<bool> isLocked, ProfileHolder* settingsManager, QWidget* content,
                     QWidget* parent = nullptr);

  const MyProfileSettings& draft() const { return draft_; }
  QPushButton* lockButton() const { return lock_; }
  QPushButton* resetButton() const { return reset_; }
  QPushButton* showButton() const { return show_; }
  QPushButton* revertButton() const { return revert_; }
  QPushButton* saveButton() const { return save_; }
  QWidget* bar() const { return bar_; }
  // Says that the profile waits for the preferences while it does.
  StoreWaitNotice* waitNotice() const { return waitNotice_; }
  // At least 300 x 50, and never less than the content needs.
  QSize minimumSizeHint() const override;

 protected:
  void showEvent(QShowEvent*) override;
  void paintEvent(QPaintEvent*) override;

 private:
  void toggleLock();
  void resetToFactory();
  void showsettings();
  void revertChanges();
  void saveChanges();
  void refresh();
  void valueLines(const QString& op) const;

  Binding<bool> isLocked_;
  ProfileHolder* settingsManager_;
  MyProfileSettings draft_;
  StoreFollower* follower_ = nullptr;
  StoreWaitNotice* waitNotice_ = nullptr;
  QWidget* content_;
  QPushButton* lock_;
  QWidget* bar_;
  QPushButton* reset_;
  QPushButton* show_;
  QPushButton* revert_;
  QPushButton* save_;
};

class LoginViewNew : public QWidget {
  Q_OBJECT
 public:
  explicit LoginViewNew(ProfileHolder* settingsManager, QWidget* parent = nullptr);

  Binding<bool> islocked1() const { return islocked1_; }
  LockableContainer3* container() const { return container_; }
  LockableTextField* accountField() const { return account_; }
  LockableTextField* locationField() const { return location_; }
  LockableTextField* urlField() const { return url_; }
  QCheckBox* httpsSwitch() const { return https_; }
  // Says why the upload URL is no address photos can be sent to; hidden
  // while it is one.
  QLabel* urlProblem() const { return urlProblem_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  void applyHttps(bool on);
  void showURLProblem();

  ProfileHolder* settingsManager_;
  Binding<bool> islocked1_{true};
  LockableContainer3* container_;
  LockableTextField* account_;
  LockableTextField* location_;
  LockableTextField* url_;
  QCheckBox* https_;
  QLabel* urlProblem_;
};

class OperationSettingView : public QWidget {
  Q_OBJECT
 public:
  explicit OperationSettingView(ProfileHolder* settingsManager, QWidget* parent = nullptr);

  QSpinBox* maxConcurrentStepper() const { return concurrent_; }
  QSpinBox* maxRetriesStepper() const { return retries_; }
  QLabel* maxConcurrentLabel() const { return concurrentLabel_; }
  QLabel* maxRetriesLabel() const { return retriesLabel_; }
  QWidget* rootRow() const { return rootRow_; }
  QWidget* sourceRow() const { return sourceRow_; }

 protected:
  void showEvent(QShowEvent*) override;
  void hideEvent(QHideEvent*) override;

 private:
  void refresh();

  ProfileHolder* settingsManager_;
  QWidget* rootRow_;
  QWidget* sourceRow_;
  QLabel* concurrentLabel_;
  QSpinBox* concurrent_;
  QLabel* retriesLabel_;
  QSpinBox* retries_;
};

// The uploader's keys that "Delete All Keys" removes, in order.
const QStringList& uploaderDebugKeys();

class DebugPrefView : public QWidget {
  Q_OBJECT
 public:
  explicit DebugPrefView(ProfileHolder* settingsManager, QWidget* parent = nullptr);
  // A field that has the focus when the panel goes finishes its editing
  // while the panel is being taken apart: nothing may answer it then.
  ~DebugPrefView() override;

  QPushButton* deleteLoginButton() const { return deleteLogin_; }
  QPushButton* deleteAllButton() const { return deleteAll_; }
  QCheckBox* foreverLoopBox() const { return loop_; }
  QLineEdit* delayField() const { return delay_; }
  QLabel* delayText() const { return delayText_; }
  QLineEdit* timeoutField() const { return timeout_; }
  QLabel* timeoutLabel() const { return timeoutLabel_; }

 protected:
  void showEvent(QShowEvent*) override;

 private:
  void refresh();
  void askDeleteLogin();
  void askDeleteAll();

  ProfileHolder* settingsManager_;
  QPushButton* deleteLogin_;
  QPushButton* deleteAll_;
  QCheckBox* loop_;
  QLineEdit* delay_;
  QLabel* delayText_;
  QLabel* timeoutLabel_;
  QLineEdit* timeout_;
  QMetaObject::Connection profileSub_;
};

}  // namespace vp
