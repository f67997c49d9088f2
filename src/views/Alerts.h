// Alerts: their texts shown whole, and those that ask before something is
// destroyed.
#pragma once

#include <QMessageBox>
#include <QPushButton>
#include <QString>
#include <QWidget>

namespace vp {

// An alert whose title heads it in its body (and is its window title too,
// which a window manager may cut short), with the message below it; with no
// title the message stands alone. Its texts are plain text. The alert
// deletes itself once closed; it has no buttons and is not shown yet.
QMessageBox* makeAlert(QWidget* parent, const QString& title, const QString& message);

// An alert with a cancel button and a destructive one. Cancel is the default
// button, the escape button and holds the focus, so neither Return nor
// Escape destroys anything: only pressing the destructive button itself
// does. Its texts are those of makeAlert().
struct DestructiveAlert {
  QMessageBox* box = nullptr;
  QPushButton* cancel = nullptr;
  QPushButton* destructive = nullptr;
};
DestructiveAlert makeDestructiveAlert(QWidget* parent, const QString& title, const QString& message,
                                      const QString& destructiveTitle, const QString& cancelTitle);

}  // namespace vp
