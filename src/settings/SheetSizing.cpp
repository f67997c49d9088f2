/*
 * Keeps a dialog's size tied to its parent window. An accessor widget placed inside the dialog
 * waits until it is first shown, then one event turn later looks up the window it sits in and that
 * window's parent, and hands both to its coordinator. The coordinator resizes the dialog at once,
 * and again on every resize of the parent, which it sees through an event filter.
 */
#include "settings/SheetSizing.h"

#include <QEvent>
#include <QShowEvent>

#include <cmath>

#include "platform/MainQueue.h"
#include "platform/Print.h"

namespace vp {

// With a 1000 by 600 parent, fractions of 0.5 and a minimum of 400 by 400, the width is 500 and
// the height of 300 is raised to 400. Each axis is clamped alone, so the proportions can change.
QSize sheetSizeFor(QSize parentContent, QSize minSize, double widthFraction, double heightFraction) {
  double width = parentContent.width() * widthFraction;
  double height = parentContent.height() * heightFraction;
  if (width <= minSize.width()) width = minSize.width();
  if (height <= minSize.height()) height = minSize.height();
  return QSize(int(std::lround(width)), int(std::lround(height)));
}

SheetResizerCoordinator::SheetResizerCoordinator(QSize minSize, double widthFraction, double heightFraction,
                                                 QObject* parent)
    : QObject(parent), minSize_(minSize), widthFraction_(widthFraction), heightFraction_(heightFraction) {}

SheetResizerCoordinator::~SheetResizerCoordinator() {
  print(QStringLiteral("Inside SheetResizerCoordinator->deinit....deinit...deinit...deinit..."));
  if (observing_ && parentWindow_) parentWindow_->removeEventFilter(this);
}

void SheetResizerCoordinator::startObserving(QWidget* parentWindow, QWidget* sheet) {
  parentWindow_ = parentWindow;
  sheetWindow_ = sheet;
  parentWindow->installEventFilter(this);
  observing_ = true;
  resizeSheetToMatchParent();
}

void SheetResizerCoordinator::resizeSheetToMatchParent() {
  if (!parentWindow_ || !sheetWindow_) return;
  sheetWindow_->resize(
      sheetSizeFor(parentWindow_->contentsRect().size(), minSize_, widthFraction_, heightFraction_));
}

bool SheetResizerCoordinator::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWindow_ && event->type() == QEvent::Resize) resizeSheetToMatchParent();
  // False passes the event on, so the parent window still handles its own resize.
  return false;
}

WindowAccessor::WindowAccessor(QSize minSize, double widthFraction, double heightFraction, QWidget* parent)
    : QWidget(parent), coordinator_(new SheetResizerCoordinator(minSize, widthFraction, heightFraction, this)) {
  setFixedSize(0, 0);
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void WindowAccessor::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A show event comes again whenever the sheet is reshown; the flag keeps the lookup to one run.
  if (scheduled_) return;
  scheduled_ = true;
  // The sheet may still be settling into its window: look one turn later.
  MainQueue::async([this] { findWindows(); }, this);
}

void WindowAccessor::findWindows() {
  QWidget* sheet = window();
  if (!sheet || sheet == this) return;
  QWidget* owner = sheet->parentWidget();
  if (!owner) return;  // an ordinary window: neither a sheet nor a child window
  coordinator_->startObserving(owner->window(), sheet);
}

WindowAccessor* DynamicSheetSizing::apply(QWidget* view, QSize minSize, double widthFraction,
                                          double heightFraction) {
  auto* accessor = new WindowAccessor(minSize, widthFraction, heightFraction, view);
  accessor->lower();
  // A child added to a parent that is already visible stays hidden until shown, and without a show
  // event the lookup would not start.
  if (view->isVisible()) accessor->show();
  return accessor;
}

}  // namespace vp
