// The title view of the window's toolbar: one wide button.
#pragma once

#include <QPushButton>
#include <QWidget>

namespace vp {

class CustomTitleView : public QWidget {
  Q_OBJECT
 public:
  explicit CustomTitleView(QWidget* parent = nullptr);
  QPushButton* button() const { return button_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QPushButton* button_ = nullptr;
};

}  // namespace vp
