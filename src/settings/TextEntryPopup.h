// A small card that asks for one line of text, and the process-wide state
// that opens it and receives the text.
#pragma once

#include <QDialog>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

class QLineEdit;
class QPushButton;

namespace vp {

class PopupManager : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool isShowing READ isShowing WRITE setIsShowing NOTIFY isShowingChanged)
  Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
 public:
  static PopupManager& shared();
  PopupManager() = default;

  bool isShowing() const { return isShowing_; }
  void setIsShowing(bool showing);
  QString text() const { return text_; }
  void setText(const QString& text);

  // Receives the text when the user saves; stays set until the next show().
  std::function<void(const QString&)> onDismiss;

  // Stores the callback and opens the popup; the text is left as it was.
  void show(std::function<void(const QString&)> callback);
  // Closes the popup without calling the callback.
  void hide();

 signals:
  void isShowingChanged(bool showing);
  void textChanged(const QString& text);

 private:
  bool isShowing_ = false;
  QString text_;
};

// The card. As a sheet it closes when the manager stops showing; pushed as a
// screen it also calls its dismiss action, which takes it off the stack (by
// default it asks whoever pushed it to take it away).
class TextEntryPopup : public QWidget {
  Q_OBJECT
 public:
  TextEntryPopup(PopupManager& manager, bool assheet, QWidget* parent = nullptr);

  void setDismissAction(std::function<void()> action) { dismiss_ = std::move(action); }
  void dodismiss();

  QLineEdit* field() const { return field_; }
  QPushButton* saveButton() const { return save_; }
  QPushButton* cancelButton() const { return cancel_; }

 private:
  PopupManager& manager_;
  bool assheet_;
  std::function<void()> dismiss_;
  QLineEdit* field_ = nullptr;
  QPushButton* save_ = nullptr;
  QPushButton* cancel_ = nullptr;
};

// A sheet over `host`'s window that shows a TextEntryPopup while the
// manager's isShowing is true. `onDismissed` runs each time it closes.
class TextEntrySheet : public QObject {
  Q_OBJECT
 public:
  TextEntrySheet(PopupManager& manager, QWidget* host, std::function<void()> onDismissed = {});
  ~TextEntrySheet() override;
  QDialog* dialog() const { return dialog_; }

 private:
  void update(bool showing);
  PopupManager& manager_;
  QPointer<QWidget> host_;
  QPointer<QDialog> dialog_;
  std::function<void()> onDismissed_;
};

}  // namespace vp
