/*
 * Keeps a vector of pushed screens in step with a QStackedWidget whose first page is the root.
 * Pushing finds a builder for the identifier and goes through append(); every removal goes through
 * truncate(). Both end by calling showTop(), which picks the visible page and refreshes the bar,
 * and then emit pathChanged, so listeners see the finished state. Entries hold guarded pointers,
 * so a screen destroyed elsewhere reads as null.
 */
#include "views/NavigationStack.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace vp {

namespace {

// A screen's own destination, kept as a child of the screen.
class DeclaredDestination : public QObject {
 public:
  DeclaredDestination(QWidget* screen, NavigationStack::Destination d) : QObject(screen), build(std::move(d)) {}
  NavigationStack::Destination build;
};

// Uses dynamic_cast because DeclaredDestination has no Q_OBJECT, so qobject_cast could not tell it
// from other children.
DeclaredDestination* declarationOf(QWidget* screen) {
  for (QObject* child : screen->children())
    if (auto* d = dynamic_cast<DeclaredDestination*>(child)) return d;
  return nullptr;
}

QWidget* declaredScreen(QWidget* declaring, const QString& identifier) {
  if (!declaring) return nullptr;
  DeclaredDestination* declared = declarationOf(declaring);
  return declared && declared->build ? declared->build(identifier) : nullptr;
}

}  // namespace

void NavigationStack::declareDestination(QWidget* screen, Destination destination) {
  if (!screen) return;
  // The old declaration must go first: declarationOf() returns the first match, so a leftover
  // would hide the new one.
  delete declarationOf(screen);
  new DeclaredDestination(screen, std::move(destination));
}

NavigationStack::NavigationStack(QWidget* parent) : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  bar_ = new QWidget(this);
  bar_->setObjectName(QStringLiteral("navigationBar"));
  auto* barLayout = new QHBoxLayout(bar_);
  barLayout->setContentsMargins(6, 4, 6, 4);
  back_ = new QPushButton(QStringLiteral("\u2039 Back"), bar_);
  back_->setObjectName(QStringLiteral("navigationBackButton"));
  back_->setFlat(true);
  title_ = new QLabel(bar_);
  title_->setObjectName(QStringLiteral("navigationTitle"));
  QFont f = title_->font();
  f.setBold(true);
  title_->setFont(f);
  barLayout->addWidget(back_);
  barLayout->addWidget(title_, 1, Qt::AlignCenter);
  // Balances the back button's width on the right so that the title stays centred in the bar.
  barLayout->addSpacing(back_->sizeHint().width());
  bar_->hide();
  connect(back_, &QPushButton::clicked, this, &NavigationStack::pop);

  pages_ = new QStackedWidget(this);
  layout->addWidget(bar_);
  layout->addWidget(pages_, 1);
}

NavigationStack::~NavigationStack() = default;

void NavigationStack::setRoot(QWidget* root) {
  if (root_) {
    pages_->removeWidget(root_);
    root_->deleteLater();
  }
  root_ = root;
  pages_->insertWidget(0, root_);
  showTop();
}

// Builders may decline by returning null, and the search moves on. If none builds a screen, an
// empty widget stands in, so the path still gains the identifier.
void NavigationStack::push(const QString& identifier) {
  QWidget* screen = nullptr;
  for (auto it = screens_.rbegin(); it != screens_.rend() && !screen; ++it) screen = declaredScreen(it->screen, identifier);
  if (!screen) screen = declaredScreen(root_, identifier);
  if (!screen && destination_) screen = destination_(identifier);
  if (!screen) screen = new QWidget;
  append(identifier, screen);
}

void NavigationStack::pushScreen(QWidget* screen) {
  if (screen) append(QString(), screen);
}

void NavigationStack::append(const QString& identifier, QWidget* screen) {
  screens_.push_back({identifier, screen});
  pages_->addWidget(screen);
  showTop();
  emit pathChanged(path());
}

void NavigationStack::pop() {
  // Without this check truncate() would get -1, which passes its own test and reaches before the
  // start of the vector.
  if (screens_.empty()) return;
  truncate(depth() - 1);
}

void NavigationStack::popToRoot() { truncate(0); }

// Pushes bottom first, since each new screen may declare where the next identifier leads.
// pathChanged fires at every step: replacing two screens with three emits it four times, once for
// the removal and once per push.
void NavigationStack::setPath(const QStringList& newPath) {
  truncate(0);
  for (const QString& id : newPath) push(id);
}

QStringList NavigationStack::path() const {
  QStringList out;
  for (const Entry& e : screens_)
    if (!e.identifier.isEmpty()) out << e.identifier;
  return out;
}

QWidget* NavigationStack::topScreen() const {
  return screens_.empty() ? nullptr : screens_.back().screen.data();
}

QWidget* NavigationStack::screenAt(int index) const {
  if (index < 0 || index >= depth()) return nullptr;
  return screens_[index].screen.data();
}

bool NavigationStack::presents(const QWidget* screen) const {
  for (const Entry& e : screens_)
    if (e.screen == screen) return true;
  return false;
}

// Takes away the screen and all those above it: with three pushed, dismissing index 1 leaves one.
void NavigationStack::dismissScreen(QWidget* screen) {
  for (int i = 0; i < depth(); ++i) {
    if (screens_[i].screen == screen) {
      truncate(i);
      return;
    }
  }
}

// Keeps the lowest `count` screens. When there is nothing to remove it returns without emitting
// pathChanged.
void NavigationStack::truncate(int count) {
  if (count >= depth()) return;
  std::vector<Entry> removed(screens_.begin() + count, screens_.end());
  screens_.resize(count);
  // Show the new top first, so the removed screens see themselves hidden
  // before they go.
  showTop();
  for (auto it = removed.rbegin(); it != removed.rend(); ++it) {
    if (!it->screen) continue;
    pages_->removeWidget(it->screen);
    it->screen->hide();
    // removeWidget() neither deletes nor reparents the page, so it must be deleted here. Deferring
    // that lets a screen's own button handler close it and still return normally.
    it->screen->deleteLater();
  }
  emit pathChanged(path());
}

void NavigationStack::showTop() {
  QWidget* top = topScreen();
  if (!top) top = root_;
  // The screen leaving hears of it before the one arriving.
  QWidget* current = pages_->currentWidget();
  if (current && current != top && current->isVisible()) current->hide();
  if (top) pages_->setCurrentWidget(top);
  const bool pushed = !screens_.empty() && topScreen();
  if (pushed) {
    back_->setVisible(!backButtonHidden(topScreen()));
    title_->setText(navigationTitle(topScreen()));
  }
  // Asks isVisibleTo(bar_) because isVisible() is false for any child of a hidden bar, which would
  // then never come back for a back button alone.
  bar_->setVisible(pushed && (back_->isVisibleTo(bar_) || !title_->text().isEmpty()));
}

}  // namespace vp
