// Sizes a sheet from the window it hangs from: a fixed fraction of the
// parent window's content area, never below a minimum, recomputed whenever
// the parent is resized. Applied to any widget shown in a sheet (a dialog
// with a parent window); in an ordinary window it does nothing.
#pragma once

#include <QObject>
#include <QPointer>
#include <QSize>
#include <QWidget>

namespace vp {

// Watches the parent window and resizes the sheet.
class SheetResizerCoordinator : public QObject {
  Q_OBJECT
 public:
  SheetResizerCoordinator(QSize minSize, double widthFraction, double heightFraction, QObject* parent = nullptr);
  ~SheetResizerCoordinator() override;

  void startObserving(QWidget* parentWindow, QWidget* sheet);
  void resizeSheetToMatchParent();

  QWidget* sheetWindow() const { return sheetWindow_; }
  QWidget* parentWindow() const { return parentWindow_; }
  bool observing() const { return observing_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QPointer<QWidget> sheetWindow_;
  QPointer<QWidget> parentWindow_;
  QSize minSize_;
  double widthFraction_;
  double heightFraction_;
  bool observing_ = false;
};

// An invisible, zero-size child that finds the sheet and its parent window
// one turn after it is first shown, and hands them to its coordinator.
class WindowAccessor : public QWidget {
  Q_OBJECT
 public:
  WindowAccessor(QSize minSize, double widthFraction, double heightFraction, QWidget* parent);
  SheetResizerCoordinator* coordinator() const { return coordinator_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void findWindows();
  SheetResizerCoordinator* coordinator_;
  bool scheduled_ = false;
};

class DynamicSheetSizing {
 public:
  // Attaches the sizing to `view`; returns the accessor it adds (owned by
  // `view`).
  static WindowAccessor* apply(QWidget* view, QSize minSize, double widthFraction, double heightFraction);
};

// The size a sheet takes over a parent content area of `parentContent`.
QSize sheetSizeFor(QSize parentContent, QSize minSize, double widthFraction, double heightFraction);

}  // namespace vp
