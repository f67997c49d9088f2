// The two modifiers that make a floating item movable and zoomable, keeping
// its DraggableData in step with what is drawn:
// - ShiftModifier moves the content by a drag, by the arrow keys and by the
//   shift commands ("shiftleft", "shiftright", "shiftup", "shiftdown",
//   "shiftreset") written into the data;
// - MagnificationViewModifier scales it about its top-leading corner by a
//   pinch, by Ctrl with "+", "=" or "-", and by the zoom commands ("zoomin",
//   "zoomout", "zoomreset").
// Both act on a TransformedView. Their key filters are installed on the whole
// application while the view is shown and removed when it is hidden; the keys
// they handle are consumed. Each committed change is saved through the data.
// Until the data's stored placement is known (the preferences still being
// read) they change nothing, and they follow the record whenever the store
// brings it.
#pragma once

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QSizeF>

#include <functional>
#include <memory>

class QKeyEvent;

namespace vp {

class DraggableData;
class TransformedView;

// An application-wide key-down filter, installed while it lives; `handler`
// answers whether it consumed the key.
class KeyMonitor : public QObject {
 public:
  KeyMonitor(std::function<bool(QKeyEvent*)> handler, int* counter);
  ~KeyMonitor() override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::function<bool(QKeyEvent*)> handler_;
  int* counter_;
};

class ShiftModifier : public QObject {
  Q_OBJECT
 public:
  // `isenabled` is asked at each drag event: dragging works only while it
  // answers true. The arrow keys and commands act either way.
  ShiftModifier(DraggableData* data, std::function<bool()> isenabled, TransformedView* view);
  ~ShiftModifier() override;

  QSizeF getNewOrigin() const;
  void saveOffset();
  void resetToOrigin();
  bool isMonitoring() const { return keyMonitor_ != nullptr; }

  // Number of shift key filters installed in the application.
  static int installedMonitorCount();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void appear();
  void disappear();
  bool handleKey(QKeyEvent* event);
  void handleCommand(const QString& command);
  void apply();
  // The data's record was read again from the store: drawn from there.
  void takeStoredOffset();

  QPointer<DraggableData> data_;
  std::function<bool()> isenabled_;
  TransformedView* view_;
  double offsetX_ = 0;
  double offsetY_ = 0;
  QSizeF deltaOffset_{0, 0};
  std::unique_ptr<KeyMonitor> keyMonitor_;
  bool pressed_ = false;
  bool dragging_ = false;
  QPointF pressPos_;
};

class MagnificationViewModifier : public QObject {
  Q_OBJECT
 public:
  MagnificationViewModifier(DraggableData* data, bool isenabled, TransformedView* view);
  ~MagnificationViewModifier() override;

  static constexpr double kMinimumZoom = 0.5;
  static constexpr double kMaximumZoom = 3.0;
  static double clampZoom(double zoom);

  double totalZoom() const { return totalZoom_; }
  double currentZoom() const { return currentZoom_; }
  double scaleFactor() const { return scaleFactor_; }
  bool isMonitoring() const { return keyMonitor_ != nullptr; }

  // Number of zoom key filters installed in the application.
  static int installedMonitorCount();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void appear();
  void disappear();
  bool handleKey(QKeyEvent* event);
  void handleCommand(const QString& command);
  void pinchChanged(double magnification);
  void pinchEnded();
  void apply();
  // The data's record was read again from the store: drawn from there.
  void takeStoredZoom();

  QPointer<DraggableData> data_;
  TransformedView* view_;
  double scaleFactor_ = 0.0;
  bool isenabled_ = true;
  double currentZoom_ = 0;
  double totalZoom_ = 1.0;
  std::unique_ptr<KeyMonitor> keyMonitor_;
  // Pinch in progress: the magnification so far and whether it has passed the
  // minimum change that starts it.
  double pinchMagnification_ = 1.0;
  bool pinching_ = false;
};

}  // namespace vp
