// A small form that calls its host back with the typed text: a text field,
// "Cancel" and "Submit" (enabled once something is typed). After either
// call the form closes its own presentation.
#pragma once

#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

#include <functional>

namespace vp {

class HostedFormView : public QWidget {
  Q_OBJECT
 public:
  HostedFormView(std::function<void()> onCancel, std::function<void(const QString&)> onSubmit,
                 QWidget* parent = nullptr);
  ~HostedFormView() override;

  QLineEdit* textField() const { return field_; }
  QPushButton* cancelButton() const { return cancel_; }
  QPushButton* submitButton() const { return submit_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  std::function<void()> onCancel_;
  std::function<void(const QString&)> onSubmit_;
  QLineEdit* field_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QPushButton* submit_ = nullptr;
};

}  // namespace vp
