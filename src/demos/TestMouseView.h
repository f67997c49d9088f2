// A screen that shows whether the mouse button is held down over a clear
// 500 x 500 area laid over a "press me" button.
#pragma once

#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include <functional>

namespace vp {

// A transparent view that runs its two actions on mouse-down and mouse-up.
class MouseEventView : public QWidget {
  Q_OBJECT
 public:
  explicit MouseEventView(QWidget* parent = nullptr);
  std::function<void()> onMouseDown;
  std::function<void()> onMouseUp;

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
};

class TestMouseView : public QWidget {
  Q_OBJECT
 public:
  explicit TestMouseView(QWidget* parent = nullptr);

  bool isMouseDown() const { return isMouseDown_; }
  QLabel* stateText() const { return text_; }
  QPushButton* pressButton() const { return button_; }
  MouseEventView* pressArea() const { return area_; }

 private:
  void setMouseDown(bool down);

  bool isMouseDown_ = false;
  QLabel* text_ = nullptr;
  QPushButton* button_ = nullptr;
  MouseEventView* area_ = nullptr;
};

}  // namespace vp
