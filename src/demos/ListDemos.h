// The list demo (two editable lists of sample rows) and the push demo (a
// sliding side menu, a spinner and a toast on a yellow area).
#pragma once

#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include "views/Binding.h"
#include "views/ItemType.h"

namespace vp {

class TestDraggingListView1;
class SpinningCircleProgress;

// A two-line sample row: a blue and a red text ending in `mystring`.
class dummyitemview : public QWidget {
  Q_OBJECT
 public:
  explicit dummyitemview(const QString& mystring, QWidget* parent = nullptr);
  QString mystring() const { return mystring_; }

 private:
  QString mystring_;
};

class TestDraggingListView : public QWidget {
  Q_OBJECT
 public:
  explicit TestDraggingListView(QWidget* parent = nullptr);

  Binding<QList<ItemType>> items1() const { return items1_; }
  Binding<QList<ItemType>> items2() const { return items2_; }
  TestDraggingListView1* list1() const { return list1_; }
  TestDraggingListView1* list2() const { return list2_; }
  QPushButton* cancelButton() const { return cancel_; }
  QPushButton* saveButton() const { return save_; }

 private:
  Binding<QList<ItemType>> items1_;
  Binding<QList<ItemType>> items2_;
  TestDraggingListView1* list1_ = nullptr;
  TestDraggingListView1* list2_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QPushButton* save_ = nullptr;
};

// Lays a 150-point menu panel beside `content` (a child of this view) and
// slides both sideways, over 0.5 s, when `isShowingMenuView` changes. Its own
// button toggles the flag; two read-outs show this view's frame locally and
// in window coordinates.
class SlidingMenuViewModifier : public QWidget {
  Q_OBJECT
 public:
  static constexpr int menuWidth = 150;

  SlidingMenuViewModifier(QWidget* content, Binding<bool> isShowingMenuView, QWidget* parent = nullptr);

  QWidget* mainLayer() const { return main_; }
  QWidget* menuPanel() const { return menu_; }
  QPushButton* toggleButton() const { return toggle_; }
  QLabel* localReadout() const { return local_; }
  QLabel* globalReadout() const { return global_; }
  // The height the read-outs and the button take at the bottom.
  int controlsHeight() const;
  // Where the layers rest for the current flag (the animation's end).
  int mainOffset() const { return isShowingMenuView_.get() ? menuWidth : 0; }
  int menuOffset() const { return isShowingMenuView_.get() ? 0 : -menuWidth; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void slide(bool animated);
  void updateReadouts();

  Binding<bool> isShowingMenuView_;
  QWidget* main_ = nullptr;
  QWidget* menu_ = nullptr;
  QWidget* controls_ = nullptr;
  QWidget* readouts_ = nullptr;
  QPushButton* toggle_ = nullptr;
  QLabel* local_ = nullptr;
  QLabel* global_ = nullptr;
};

// A number as the read-outs print it: one decimal at least ("50.0", "2.5").
QString numberDescription(double v);

// A rectangle as the read-outs print it: "(x, y, width, height)" with one
// decimal at least, such as "(0.0, 0.0, 800.0, 600.0)".
QString rectDescription(const QRectF& rect);

class TestPushContentView : public QWidget {
  Q_OBJECT
 public:
  explicit TestPushContentView(QWidget* parent = nullptr);

  Binding<bool> isShowingMenuView() const { return isShowingMenuView_; }
  Binding<bool> dospin() const { return dospin_; }
  Binding<bool> dotoast() const { return dotoast_; }
  QString toaststring() const { return toaststring_.get(); }
  SlidingMenuViewModifier* slidingMenu() const { return sliding_; }
  QPushButton* spinButton() const { return spinButton_; }
  QPushButton* toast1Button() const { return toast1_; }
  QPushButton* toast2Button() const { return toast2_; }
  SpinningCircleProgress* spinner() const { return spinner_; }
  QWidget* toastHost() const { return column_; }

 private:
  void raiseToast(const QString& text);

  Binding<bool> isShowingMenuView_{false};
  Binding<bool> dospin_{false};
  Binding<bool> dotoast_{false};
  Binding<QString> toaststring_{QStringLiteral("what toast")};
  SlidingMenuViewModifier* sliding_ = nullptr;
  QWidget* column_ = nullptr;
  QPushButton* spinButton_ = nullptr;
  QPushButton* toast1_ = nullptr;
  QPushButton* toast2_ = nullptr;
  SpinningCircleProgress* spinner_ = nullptr;
};

}  // namespace vp
