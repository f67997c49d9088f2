#include "views/Alerts.h"

namespace vp {

QMessageBox* makeAlert(QWidget* parent, const QString& title, const QString& message) {
  auto* box = new QMessageBox(parent);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setTextFormat(Qt::PlainText);
  if (title.isEmpty()) {
    box->setText(message);
  } else {
    box->setWindowTitle(title);
    box->setText(title);
    box->setInformativeText(message);
  }
  return box;
}

DestructiveAlert makeDestructiveAlert(QWidget* parent, const QString& title, const QString& message,
                                      const QString& destructiveTitle, const QString& cancelTitle) {
  DestructiveAlert alert;
  alert.box = makeAlert(parent, title, message);
  QMessageBox* box = alert.box;
  alert.cancel = box->addButton(cancelTitle, QMessageBox::RejectRole);
  alert.destructive = box->addButton(destructiveTitle, QMessageBox::DestructiveRole);
  // A button that gets the focus becomes the one Return presses; the
  // destructive one takes neither.
  alert.destructive->setAutoDefault(false);
  box->setDefaultButton(alert.cancel);
  box->setEscapeButton(alert.cancel);
  return alert;
}

}  // namespace vp
