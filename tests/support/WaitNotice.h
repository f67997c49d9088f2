// Whether a screen says that it waits for the preferences to be read.
#pragma once

#include <QLabel>
#include <QString>
#include <QWidget>

namespace vptest {

// Whether `screen` shows (or would show, were it on screen) the line every
// screen shows while its values wait for the store.
inline bool saysItWaitsForThePreferences(const QWidget& screen) {
  static const QString text = QString::fromUtf8("Waiting for the preferences to be read\u2026");
  for (const QLabel* label : screen.findChildren<QLabel*>())
    if (label->text() == text && label->isVisibleTo(&screen)) return true;
  return false;
}

}  // namespace vptest
