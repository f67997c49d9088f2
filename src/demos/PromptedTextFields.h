// Two single-line text fields of the import screen: one that draws its own
// prompt over an empty text, with a clear button and a submit action, its
// text kept by its owner; and an older one that owns its text, gives up the
// keyboard focus when submitted and prints its size when that changes.
#pragma once

#include "views/Binding.h"

#include <QColor>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>
#include <QWidget>

#include <functional>

namespace vp {

class MyTextField2 : public QWidget {
  Q_OBJECT
 public:
  // The prompt is drawn in black at opacity 0.4; `promptcolor` is kept but
  // does not tint it.
  MyTextField2(const QString& promptstring, const QColor& promptcolor, Binding<QString> textstring,
               std::function<void()> onsubmitaction = {}, QWidget* parent = nullptr);

  QLineEdit* field() const { return field_; }
  QLabel* prompt() const { return prompt_; }
  QToolButton* clearButton() const { return clear_; }
  QString promptstring() const { return promptstring_; }
  QColor promptcolor() const { return promptcolor_; }
  bool isfocused() const { return field_->hasFocus(); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void textChanged();
  Binding<QString> textstring_;
  QString promptstring_;
  QColor promptcolor_;
  std::function<void()> onsubmitaction_;
  QLineEdit* field_ = nullptr;
  QLabel* prompt_ = nullptr;
  QToolButton* clear_ = nullptr;
};

class MyTextFieldOLD2 : public QWidget {
  Q_OBJECT
 public:
  explicit MyTextFieldOLD2(QWidget* parent = nullptr);
  QLineEdit* field() const { return field_; }
  QString text() const { return field_->text(); }
  bool isKeyboardOpen() const { return field_->hasFocus(); }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  QLineEdit* field_ = nullptr;
};

}  // namespace vp
