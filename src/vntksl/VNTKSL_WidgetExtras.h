// Small additions to widgets and images: a walk over the subviews of one
// kind, a close button, the enclosing table view; a turned copy of an image
// and an ellipse picture.
#pragma once

#include <QColor>
#include <QImage>
#include <QSizeF>

#include <functional>

class QAbstractButton;
class QMetaObject;
class QTableView;
class QWidget;

namespace vntksl {

// Offers every widget below `view` whose class is `kind` or inherits it:
// first a widget's own matching children in order, then each child's
// subtree in order. Setting `stop` ends the whole walk at once.
void enumerateSubviewsOfKind(QWidget* view, const QMetaObject& kind,
                             const std::function<void(QWidget* subview, bool& stop)>& block);

// The window style that asks for a mini "Close" push button at the bottom
// centre; any other style gets a flat button with the style's close icon
// at (3, 3).
constexpr quint64 kMiniCloseButtonStyle = 0x400000;
QAbstractButton* addCloseButtonForStyle(QWidget* view, quint64 styleMask, std::function<void()> action);

// The widget itself or its nearest ancestor that is a QTableView.
QTableView* enclosingTableView(QWidget* view);
// Qt has no view controllers: always nothing.
inline QObject* viewController(QWidget*) { return nullptr; }

// The image turned by `degrees` (positive: clockwise) on a canvas the size
// of its turned bounds.
QImage imageRotatedByDegrees(const QImage& image, double degrees);
// An oval inset by a tenth of the size on each side, filled with `color`
// and outlined in grey.
QImage ellipseOfSize(const QSizeF& size, const QColor& color);

}  // namespace vntksl
