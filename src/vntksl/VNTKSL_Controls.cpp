/*
 * Implements small widgets and per-control callbacks. The path control turns a URL into items,
 * cuts them to its limit and rebuilds its row of buttons, each of which reports its own URL when
 * clicked. A callback is kept in a holder object that is a child of its button or action; the
 * holder is also the context of the signal connection, so callback, connection and control end
 * together. The builder functions at the end create a control and attach its callback in the same
 * way.
 */
#include "vntksl/VNTKSL_Controls.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>

namespace vntksl {

WidthConstraint::WidthConstraint(QWidget* item, QObject* parent) : QObject(parent), item_(item) {
  // Records the current width without fixing it; the widget is first constrained by setConstant.
  if (item) constant_ = item->width();
}

void WidthConstraint::setConstant(qreal constant) {
  constant_ = constant;
  if (item_) item_->setFixedWidth(qRound(constant));
}

SelfCollapsingButton::SelfCollapsingButton(QWidget* parent) : QPushButton(parent) {}

void SelfCollapsingButton::setVisible(bool visible) {
  QPushButton::setVisible(visible);
  // QWidget's show() and hide() go through setVisible, so they move the constraint too. When
  // shown, the constrained item becomes as wide as this button is high.
  if (collapsingWidth_) collapsingWidth_->setConstant(visible ? height() : 0);
}

QString PopUpButtonItem::description() const {
  const QByteArray key = stringValue_.toUtf8();
  return QCoreApplication::translate("PopUpButtonItem", key.constData());
}

PartialPathControl::PartialPathControl(QWidget* parent) : QWidget(parent) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(2);
  // The stretch stays the last layout entry. It keeps the items packed at the start, and rebuild
  // relies on it when it clears and inserts.
  layout->addStretch(1);
}

void PartialPathControl::setPathItems(QList<PathItem> items) {
  // With five items and a limit of 2, mid(3) keeps the last two; a limit of 0 keeps none. The cast
  // cannot overflow, because the limit is below the list size here. Items cut off are also gone
  // from pathItems().
  if (quint64(items.size()) > maxComponentCount_) items = items.mid(items.size() - qsizetype(maxComponentCount_));
  items_ = std::move(items);
  rebuild();
}

void PartialPathControl::setUrl(const QUrl& url) {
  url_ = url;
  QList<PathItem> items;
  if (url.isValid()) {
    QString path = url.path();
    QString sofar;
    items.append({QStringLiteral("/"), QUrl::fromLocalFile(QStringLiteral("/"))});
    for (const QString& part : path.split('/', Qt::SkipEmptyParts)) {
      sofar += '/' + part;
      QUrl itemUrl = url;
      itemUrl.setPath(sofar);
      items.append({part, itemUrl});
    }
  }
  setPathItems(items);
}

void PartialPathControl::rebuild() {
  auto* layout = static_cast<QHBoxLayout*>(this->layout());
  // Stops at one entry to spare the trailing stretch. takeAt hands over the layout item but does
  // not delete its widget, so both are deleted here.
  while (layout->count() > 1) {
    QLayoutItem* item = layout->takeAt(0);
    delete item->widget();
    delete item;
  }
  // Counts buttons and separators alike: three items fill positions 0 to 4, ahead of the stretch.
  int at = 0;
  for (const PathItem& item : items_) {
    if (at > 0) {
      auto* separator = new QLabel(QStringLiteral("›"), this);
      layout->insertWidget(at++, separator);
    }
    auto* button = new QToolButton(this);
    button->setObjectName(QStringLiteral("pathItem"));
    button->setAutoRaise(true);
    button->setText(item.title);
    button->setToolTip(item.url.toDisplayString(QUrl::PreferLocalFile));
    // The URL is captured by value, since the loop's reference is gone by the time of a click.
    connect(button, &QToolButton::clicked, this, [this, url = item.url] { emit itemClicked(url); });
    layout->insertWidget(at++, button);
  }
}

QWidget* ControlLoader::createWidget(const QString& className, QWidget* parent, const QString& name) {
  QWidget* widget = nullptr;
  if (className == QLatin1String("SelfCollapsingButton"))
    widget = new SelfCollapsingButton(parent);
  else if (className == QLatin1String("PartialPathControl"))
    widget = new PartialPathControl(parent);
  else
    return QUiLoader::createWidget(className, parent, name);
  // The constructors above take no name, so it is set here for lookups by object name to work.
  widget->setObjectName(name);
  return widget;
}

// ---- action blocks ----

namespace {

// The block of one object, kept as its child.
template <typename T>
class BlockHolder : public QObject {
 public:
  BlockHolder(T* owner, std::function<void(T*)> block) : QObject(owner), block(std::move(block)) {
    // A class template cannot use Q_OBJECT, so holderOf recognises the holder by this name before
    // its static_cast. No other child of a control may carry the name.
    setObjectName(QStringLiteral("vntksl_actionBlock"));
  }
  std::function<void(T*)> block;
  QMetaObject::Connection connection;
};

template <typename T>
BlockHolder<T>* holderOf(const T* owner) {
  for (QObject* child : owner->children())
    if (child->objectName() == QLatin1String("vntksl_actionBlock")) return static_cast<BlockHolder<T>*>(child);
  return nullptr;
}

template <typename T, typename Signal>
void storeBlock(T* owner, std::function<void(T*)> block, Signal signal) {
  if (!owner) return;
  delete holderOf(owner);  // its connection goes with it
  // An empty block leaves no holder behind, which is why performBlock can call a found block
  // without testing it; calling an empty std::function throws.
  if (!block) return;
  auto* holder = new BlockHolder<T>(owner, std::move(block));
  holder->connection = QObject::connect(owner, signal, holder, [owner] { performActionBlock(owner); });
}

template <typename T>
void performBlock(T* owner) {
  if (!owner) return;
  if (BlockHolder<T>* holder = holderOf(owner)) {
    const auto block = holder->block;  // the block may replace itself
    block(owner);
  }
}

}  // namespace

void setActionBlock(QAbstractButton* button, std::function<void(QAbstractButton*)> block) {
  storeBlock(button, std::move(block), &QAbstractButton::clicked);
}

std::function<void(QAbstractButton*)> actionBlock(const QAbstractButton* button) {
  const auto* holder = button ? holderOf(button) : nullptr;
  return holder ? holder->block : std::function<void(QAbstractButton*)>();
}

void performActionBlock(QAbstractButton* button) { performBlock(button); }

void setActionBlock(QAction* action, std::function<void(QAction*)> block) {
  storeBlock(action, std::move(block), &QAction::triggered);
}

std::function<void(QAction*)> actionBlock(const QAction* action) {
  const auto* holder = action ? holderOf(action) : nullptr;
  return holder ? holder->block : std::function<void(QAction*)>();
}

void performActionBlock(QAction* action) { performBlock(action); }

QAction* menuItemWithTitle(const QString& title, const QKeySequence& keyEquivalent, std::function<void(QAction*)> block,
                           QObject* parent) {
  auto* action = new QAction(title, parent);
  action->setShortcut(keyEquivalent);
  setActionBlock(action, std::move(block));
  return action;
}

QAction* addItemWithTitle(QMenu* menu, const QString& title, const QKeySequence& keyEquivalent,
                          std::function<void(QAction*)> block) {
  // The menu is passed as parent because QMenu's addAction does not take ownership of an existing
  // action. The menu must not be null.
  QAction* action = menuItemWithTitle(title, keyEquivalent, std::move(block), menu);
  menu->addAction(action);
  return action;
}

QPushButton* buttonWithTitle(const QString& title, const QIcon& image, std::function<void(QAbstractButton*)> block,
                             QWidget* parent) {
  auto* button = new QPushButton(image, title, parent);
  setActionBlock(button, std::move(block));
  return button;
}

}  // namespace vntksl
