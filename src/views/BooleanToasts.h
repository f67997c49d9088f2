// Toasts driven by one Boolean binding, the fading modifier, the test
// sidebar, the uniform button style and the toast demo screen.
#pragma once

#include "views/Binding.h"

#include <QAbstractButton>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QObject>
#include <QPointer>
#include <QPropertyAnimation>
#include <QWidget>

#include <functional>

namespace vp {

// Shows `content` at opacity 1 while `isVisible` holds and 0 otherwise,
// animating each change over `animationDuration` seconds. Clears the flag
// when the content comes on screen; a flag set to true is cleared again
// 4.0 s later.
class FadingModifier : public QObject {
  Q_OBJECT
 public:
  FadingModifier(QWidget* content, Binding<bool> isVisible, double animationDuration);
  double opacity() const { return effect_->opacity(); }
  // Whether the content is on screen: from its flag becoming true until it
  // has faded out.
  bool shown() const { return isVisible_.get() || effect_->opacity() > 0; }

 signals:
  // shown() changed.
  void shownChanged();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void changed(bool visible);
  QPointer<QWidget> content_;
  Binding<bool> isVisible_;
  double duration_;
  QGraphicsOpacityEffect* effect_ = nullptr;
  QPropertyAnimation* fade_ = nullptr;
};

// A green toast card bound to a flag; a tap flips the flag.
class MyToastView : public QLabel {
  Q_OBJECT
 public:
  MyToastView(const QString& message, Binding<bool> isPresented, QWidget* parent = nullptr);
  void setMessage(const QString& message) { setText(message); }
  FadingModifier* fading() const { return fading_; }

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  Binding<bool> isPresented_;
  FadingModifier* fading_ = nullptr;
};

// A card with the caller's content at the bottom of `content`, shown for
// 2.0 s each time `isPresented` becomes true; a tap hides it.
class ToastMessageModifierNew : public QObject {
  Q_OBJECT
 public:
  ToastMessageModifierNew(QWidget* content, Binding<bool> isPresented, std::function<QWidget*()> myContent);
  bool showToast() const { return showToast_; }
  QWidget* card() const { return card_; }
  void resetvalues();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void place();
  QPointer<QWidget> content_;
  Binding<bool> isPresented_;
  std::function<QWidget*()> myContent_;
  QWidget* card_ = nullptr;
  bool showToast_ = false;
};

QWidget* toastMessage(QWidget* content, Binding<bool> isPresented, std::function<QWidget*()> myContent);

// A text toast at the bottom of `content` while `isPresented` holds; it
// clears the flag 3.0 s after it comes on screen.
class ToastViewModifierOld : public QObject {
  Q_OBJECT
 public:
  ToastViewModifierOld(QWidget* content, Binding<bool> isPresented, const QString& message);
  QLabel* toast() const { return toast_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void sync();
  QPointer<QWidget> content_;
  Binding<bool> isPresented_;
  QLabel* toast_ = nullptr;
};

// The test sidebar: 200 wide, sliding out to the left when hidden.
class SidebarViewTest : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kWidth = 200;
  static constexpr int kHiddenOffset = -300;
  SidebarViewTest(Binding<bool> isSidebarVisible, QWidget* content, QWidget* parent = nullptr);
  QAbstractButton* dismissButton() const { return dismiss_; }
  // Where the sidebar sits (its x offset) once any slide has finished.
  int restingOffset() const { return isSidebarVisible_.get() ? 0 : kHiddenOffset; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void slide();
  Binding<bool> isSidebarVisible_;
  QAbstractButton* dismiss_ = nullptr;
  QPropertyAnimation* move_ = nullptr;
};

class SidebarContent1 : public QWidget {
  Q_OBJECT
 public:
  explicit SidebarContent1(Binding<bool> isSidebarVisible, QWidget* parent = nullptr);

 private:
  Binding<bool> isSidebarVisible_;
};

// Blue, white text, padded 10 across and 2 down, corner radius 6; when the
// button first shows it grows `maxWidth` to its measured width.
class UniformButtonStyle : public QObject {
  Q_OBJECT
 public:
  UniformButtonStyle(QAbstractButton* button, Binding<double> maxWidth);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  Binding<double> maxWidth_;
};

// The toast demo screen.
class TestToastView : public QWidget {
  Q_OBJECT
 public:
  explicit TestToastView(QWidget* parent = nullptr);
  Binding<bool> showAllMessages{true};
  Binding<double> maxbuttonwidth{200.0};
};

}  // namespace vp
