#include "vntksl/VNTKSL_WidgetExtras.h"

#include <QApplication>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QTableView>
#include <QToolButton>
#include <QTransform>

namespace vntksl {

namespace {
QList<QWidget*> childWidgets(QWidget* view) {
  QList<QWidget*> out;
  for (QObject* child : view->children())
    if (child->isWidgetType()) out << static_cast<QWidget*>(child);
  return out;
}

bool walk(QWidget* view, const QMetaObject& kind, const std::function<void(QWidget*, bool&)>& block) {
  const QList<QWidget*> children = childWidgets(view);
  for (QWidget* child : children) {
    if (!child->metaObject()->inherits(&kind)) continue;
    bool stop = false;
    block(child, stop);
    if (stop) return true;
  }
  for (QWidget* child : children)
    if (walk(child, kind, block)) return true;
  return false;
}
}  // namespace

void enumerateSubviewsOfKind(QWidget* view, const QMetaObject& kind,
                             const std::function<void(QWidget*, bool&)>& block) {
  if (view && block) walk(view, kind, block);
}

QAbstractButton* addCloseButtonForStyle(QWidget* view, quint64 styleMask, std::function<void()> action) {
  QAbstractButton* button = nullptr;
  if (styleMask == kMiniCloseButtonStyle) {
    auto* push = new QPushButton(QStringLiteral("Close"), view);
    QFont font = push->font();
    font.setPointSizeF(std::max(6.0, font.pointSizeF() * 0.75));
    push->setFont(font);
    push->adjustSize();
    push->move((view->width() - push->width()) / 2, view->height() - push->height());
    button = push;
  } else {
    auto* tool = new QToolButton(view);
    tool->setIcon(view->style()->standardIcon(QStyle::SP_TitleBarCloseButton));
    tool->setAutoRaise(true);  // its frame shows only under the mouse
    tool->adjustSize();
    tool->move(3, 3);
    button = tool;
  }
  button->setObjectName(QStringLiteral("closeButton"));
  if (action) QObject::connect(button, &QAbstractButton::clicked, button, [action] { action(); });
  // Keep the place when the view is resized.
  struct Keeper : QObject {
    QWidget* view;
    QAbstractButton* button;
    bool centred;
    Keeper(QWidget* v, QAbstractButton* b, bool c) : QObject(b), view(v), button(b), centred(c) {}
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::Resize && centred)
        button->move((view->width() - button->width()) / 2, view->height() - button->height());
      return false;
    }
  };
  view->installEventFilter(new Keeper(view, button, styleMask == kMiniCloseButtonStyle));
  button->show();
  return button;
}

QTableView* enclosingTableView(QWidget* view) {
  for (QWidget* w = view; w; w = w->parentWidget())
    if (auto* table = qobject_cast<QTableView*>(w)) return table;
  return nullptr;
}

QImage imageRotatedByDegrees(const QImage& image, double degrees) {
  const double w = image.width(), h = image.height();
  QTransform turn;
  turn.rotate(degrees);  // y points down: positive turns clockwise
  const QRectF bounds = turn.mapRect(QRectF(0, 0, w, h));
  const QSize size(qRound(bounds.width()), qRound(bounds.height()));
  QImage out(size, QImage::Format_ARGB32_Premultiplied);
  out.fill(Qt::transparent);
  QPainter p(&out);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.setCompositionMode(QPainter::CompositionMode_Source);
  p.translate(size.width() / 2.0, size.height() / 2.0);
  p.rotate(degrees);
  p.translate(-size.width() / 2.0, -size.height() / 2.0);
  p.drawImage(QPointF(size.width() / 2.0 - w / 2, size.height() / 2.0 - h / 2), image);
  return out;
}

QImage ellipseOfSize(const QSizeF& size, const QColor& color) {
  QImage out(size.toSize(), QImage::Format_ARGB32_Premultiplied);
  out.fill(Qt::transparent);
  QPainter p(&out);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF oval = QRectF(QPointF(0, 0), size).adjusted(size.width() * 0.1, size.height() * 0.1, -size.width() * 0.1, -size.height() * 0.1);
  p.setBrush(color);
  p.setPen(QPen(Qt::gray, 0.332));
  p.drawEllipse(oval);
  return out;
}

}  // namespace vntksl
