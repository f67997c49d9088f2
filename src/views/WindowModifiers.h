// Window, gesture and lifecycle modifiers shared by many screens: left swipe,
// triple click, parent size, active/inactive reports and the inactive cover,
// tap outside a text field, long-press popover, spinning, print-on-appear
// and a click recogniser with a closure.
#pragma once

#include "views/Binding.h"

#include <QColor>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QSizeF>
#include <QTimer>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>

namespace vp {

// Keeps `frameSize` equal to the content's size.
class ParentFrameReader : public QObject {
  Q_OBJECT
 public:
  ParentFrameReader(QWidget* content, Binding<QSizeF> frameSize);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  Binding<QSizeF> frameSize_;
  bool shown_ = false;
};

QWidget* parentFrameSize(QWidget* content, Binding<QSizeF> frameSize);

}  // namespace vp
