// The error screen: a red card with a main message, a detail message and a
// "dismiss" button that closes the screen when it was pushed or presented.
#pragma once

#include <QLabel>
#include <QPushButton>
#include <QWidget>

namespace vp {

class ErrorContentView : public QWidget {
  Q_OBJECT
 public:
  ErrorContentView(const QString& mainmesg, const QString& detailmesg, QWidget* parent = nullptr);

  QString mainmesg() const { return main_->text(); }
  QString detailmesg() const { return detail_->text(); }
  QPushButton* dismissButton() const { return dismiss_; }


 private:
  QWidget* card_ = nullptr;
  QLabel* main_ = nullptr;
  QLabel* detail_ = nullptr;
  QPushButton* dismiss_ = nullptr;
};

}  // namespace vp
