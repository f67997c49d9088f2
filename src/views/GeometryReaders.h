// Geometry readers: modifiers that keep a binding equal to the frame of the
// view's window, the view's size, its rectangle in its own coordinates, or
// (for layouts that want them apart) its width and height.
#pragma once

#include "views/Binding.h"

#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QSizeF>
#include <QWidget>

namespace vp {

// Reports the frame of the window holding `content`: once, one main-queue
// turn after creation (when the view is in a window by then, shown or not),
// and after every move or resize of that window.
class WindowFrameModifier : public QObject {
  Q_OBJECT
 public:
  WindowFrameModifier(QWidget* content, Binding<QRectF> windowFrame);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void observe(QWidget* window);
  QPointer<QWidget> content_;
  QPointer<QWidget> window_;
  Binding<QRectF> windowFrame_;
};

// Reports the view's size when shown and on every change.
class ViewSizeModifier : public QObject {
  Q_OBJECT
 public:
  ViewSizeModifier(QWidget* content, Binding<QSizeF> frameSize);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  Binding<QSizeF> frameSize_;
};

// Reports the view's rectangle in its own coordinates; prints each change.
class ViewRectModifier : public QObject {
  Q_OBJECT
 public:
  ViewRectModifier(QWidget* content, Binding<QRectF> frameRect);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  Binding<QRectF> frameRect_;
};

// Keeps `width` and `height` equal to the view's size.
class GetFrameSize : public QObject {
  Q_OBJECT
 public:
  GetFrameSize(QWidget* content, Binding<double> width, Binding<double> height);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  Binding<double> width_;
  Binding<double> height_;
};

// Reports the origin of the view's frame in its own coordinates (as a size:
// minimum x, minimum y), printing the whole frame on each change.
class GetFrame : public QObject {
  Q_OBJECT
 public:
  GetFrame(QWidget* content, Binding<QSizeF> framesize);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  Binding<QSizeF> framesize_;
  QRectF last_;
  bool reported_ = false;
};

}  // namespace vp
