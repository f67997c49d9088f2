// The browser settings sheet: edits a browser's home page and whether it
// must be unlocked by the owner, saves both into the browser's settings entry
// and tells its creator, 0.1 s later, whether it saved.
#pragma once

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QString>
#include <QWidget>

#include <functional>

namespace vp {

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

  Completion completion_;
  SettingsData current_;
  const SettingsData original_;
  QLineEdit* home_;
  QCheckBox* secure_;
  QLabel* problem_;
  QPushButton* cancel_;
  QPushButton* save_;
};

}  // namespace vp
