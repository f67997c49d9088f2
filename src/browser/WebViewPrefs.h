// The browser settings sheet: edits a browser's home page and whether it
// must be unlocked by the owner, saves both into the browser's settings entry
// and tells its creator, 0.1 s later, whether it saved.
//
// Opened while the store does not know its values yet, the sheet says so and
// shows no home page (what the store answers then is the factory's), which
// cannot be edited meanwhile; the lock shows as the browser reads it
// (locked) and may be switched. Once the values are known, the sheet shows
// the stored ones.
#pragma once

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QString>
#include <QWidget>

#include <functional>

namespace vp {

class StoreFollower;
class StoreWaitNotice;

struct SettingsData {
  QString identifier;
  QString homeURLString;
  bool isSecureType = false;
  bool operator==(const SettingsData&) const = default;
  QString description() const;
};

enum class ActiveField { field1, field2, field3, field4, field5 };

class WebViewPrefs : public QWidget {
  Q_OBJECT
 public:
  using Completion = std::function<void(bool saved)>;
  WebViewPrefs(const SettingsData& settings, Completion completion, QWidget* parent = nullptr);

  SettingsData currentSettings() const { return current_; }
  SettingsData originalSettings() const { return original_; }

  void callcompletion(bool saved);

  QLineEdit* homeField() const { return home_; }
  QCheckBox* secureSwitch() const { return secure_; }
  QPushButton* cancelButton() const { return cancel_; }
  QPushButton* saveButton() const { return save_; }
  // Why the last "Save" saved nothing (empty when it saved).
  QString problem() const { return problem_->isVisible() ? problem_->text() : QString(); }
  // Says that the settings wait for the preferences while they do.
  StoreWaitNotice* waitNotice() const { return waitNotice_; }

 protected:
  // Return in the form (not on a focused button) presses "Save" when it is
  // enabled, as a dialog's default button.
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void setCurrent(const SettingsData& s);
  void onCancel();
  void onSave();
  void confirmDiscardChanges();
  void confirmSaveChanges(const SettingsData& newSettings);
  void close();
  // The stored values, once the store knows them and whenever the file
  // brings new ones; a field the user changed stays as changed.
  void takeStoredValues();

  Completion completion_;
  SettingsData current_;
  SettingsData original_;
  StoreFollower* follower_;
  StoreWaitNotice* waitNotice_;
  QLineEdit* home_;
  QCheckBox* secure_;
  QLabel* problem_;
  QPushButton* cancel_;
  QPushButton* save_;
};

}  // namespace vp
