/*
 * Provides a tabbed shell: a bar of buttons along the bottom and a scrolling area that shows one
 * page at a time. The bar and the shell meet in the selectedtab binding: a click writes the tag,
 * the bar restyles itself and the shell swaps the page. A second binding, showtab, drives the
 * bar's visibility and the room left to the content, and is changed by triple clicks and by
 * command notifications. Pages are made anew on each switch, except the main list, which is
 * borrowed from AppState and must survive both tab changes and the shell itself.
 */
#include "app/TabShell.h"

#include "app/ErrorContentView.h"
#include "app/HomeController.h"
#include "browser/EngineScreen.h"
#include "browser/WebViewSettings.h"
#include "platform/MainQueue.h"
#include "platform/Print.h"
#include "platform/PropertyList.h"
#include "views/AppState.h"
#include "views/CommandChannel.h"
#include "views/Symbols.h"
#include "views/WindowModifiers.h"

#include <QHBoxLayout>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace vp {

namespace {

// Used both to draw the symbols and as the buttons' icon size, so keep the two uses equal or the
// icons get scaled.
constexpr int kTabIconSide = 24;


// The error view is a child of the holder, so deleting the holder, as showTab does with an old
// page, removes both.
QWidget* fullScreenError(const QString& mainmesg, const QString& detailmesg) {
  auto* holder = new QWidget;
  auto* layout = new QVBoxLayout(holder);
  layout->addWidget(new ErrorContentView(mainmesg, detailmesg, holder));
  return holder;
}

// The item's symbol in `color`, drawn at the bar's icon size.
QIcon tabIcon(const QString& symbol, const QColor& color) { return QIcon(symbolImage(symbol, color, kTabIconSide)); }

}  // namespace

// An item's position is its tag, which showTab switches on. The four equal web entries are told
// apart only by position, tags 2 to 5, so adding or reordering items means changing that switch as
// well.
const std::vector<TabItem>& TabItem::allItems() {
  static const std::vector<TabItem> items = {
      {QStringLiteral("Home"), QStringLiteral("house")},
      {QStringLiteral("More"), QStringLiteral("ellipsis.circle.fill")},
      {QStringLiteral("web"), QStringLiteral("safari")},
      {QStringLiteral("web"), QStringLiteral("safari")},
      {QStringLiteral("web"), QStringLiteral("safari")},
      {QStringLiteral("web"), QStringLiteral("safari")},
  };
  return items;
}

// ---- the bar ----

CustomTabBar::CustomTabBar(Binding<int> selectedTab, const std::vector<TabItem>& tabItems, QWidget* parent)
    : QWidget(parent), selectedTab_(std::move(selectedTab)), tabItems_(tabItems) {
  setObjectName(QStringLiteral("CustomTabBar"));
  selectedColor_ = palette().color(QPalette::Highlight);
  auto* layout = new QHBoxLayout(this);
  layout->setSpacing(0);
  for (int tag = 0; tag < static_cast<int>(tabItems_.size()); ++tag) {
    auto* b = new QToolButton(this);
    b->setObjectName(QStringLiteral("tab%1").arg(tag));
    b->setText(tabItems_[tag].title);
    b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    b->setIconSize(QSize(kTabIconSide, kTabIconSide));
    b->setAutoRaise(true);
    b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    QFont f = b->font();
    f.setBold(true);
    b->setFont(f);
    // The tag is captured by value because the loop variable is gone by the time a click arrives.
    connect(b, &QToolButton::clicked, this, [this, tag] { press(tag); });
    layout->addWidget(b, 1, Qt::AlignTop);
    buttons_.push_back(b);
  }
  selectedTab_.observe(
      [this](const int&) {
        // A hidden bar only notes that its look is stale; showEvent then redraws it once, however
        // many changes came in between.
        styled_ = false;
        if (isVisible()) restyle();
      },
      this);
  applyGeometry();
}

// Pressing the current tab also asks for a return to the top level. That command is queued, so it
// is not posted from inside the click handler.
void CustomTabBar::press(int tag) {
  if (tag == selectedTab_.get()) {
    print(QStringLiteral("we are already on the same tab..."));
    MainQueue::async([] { postCommand({{command::commandKey, command::returnToTopLevel}}); });
  }
  selectedTab_.set(tag);
}

// Goes over all the buttons, since a change of tab alters both the one left and the one entered.
void CustomTabBar::restyle() {
  styled_ = true;
  for (int tag = 0; tag < static_cast<int>(buttons_.size()); ++tag) {
    const bool selected = tag == selectedTab_.get();
    // Alpha 153 of 255 makes unselected icons 60% black, while their text stays solid black.
    QColor iconColor = selected ? selectedColor_ : QColor(0, 0, 0, 153);
    buttons_[tag]->setIcon(tabIcon(tabItems_[tag].icon, iconColor));
    buttons_[tag]->setStyleSheet(
        QStringLiteral("QToolButton { color: %1; border: none; }").arg((selected ? selectedColor_ : QColor(Qt::black)).name()));
  }
}

void CustomTabBar::showEvent(QShowEvent* event) {
  if (!styled_) restyle();
  QWidget::showEvent(event);
  adjTopOffset_ = 0;
  frameHeight_ = 60.0;
  applyGeometry();
}

// The fractional fields are cut to whole pixels, so 60.0 becomes a fixed height of 60. placeLayers
// cuts frameHeight the same way, which keeps the bar and its layer equally high.
void CustomTabBar::applyGeometry() {
  layout()->setContentsMargins(0, static_cast<int>(adjTopOffset_), 0, 0);
  setFixedHeight(static_cast<int>(frameHeight_));
}

// ---- the shell ----

SimpleContentView::SimpleContentView(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("SimpleContentView"));
  // The tab content scrolls when the room left to it is smaller than it
  // needs: with the bar shown, the content ends where the bar begins.
  contentScroll_ = new QScrollArea(this);
  contentScroll_->setObjectName(QStringLiteral("tabContentScroll"));
  contentScroll_->setFrameShape(QFrame::NoFrame);
  contentScroll_->setWidgetResizable(true);
  contentLayer_ = new QWidget;
  contentLayer_->setObjectName(QStringLiteral("tabContent"));
  auto* cl = new QVBoxLayout(contentLayer_);
  cl->setContentsMargins(0, 0, 0, 0);
  contentScroll_->setWidget(contentLayer_);
  // Must come after setWidget, because QScrollArea turns this property on for the widget it is
  // given.
  contentLayer_->setAutoFillBackground(false);

  barLayer_ = new QWidget(this);
  barLayer_->setObjectName(QStringLiteral("tabBarLayer"));
  barLayer_->setAttribute(Qt::WA_StyledBackground);
  // The id selector limits the translucent background to this layer; a bare rule would spread to
  // the buttons inside it.
  barLayer_->setStyleSheet(QStringLiteral("#tabBarLayer { background-color: rgba(255,255,255,153); }"));
  auto* bl = new QVBoxLayout(barLayer_);
  bl->setContentsMargins(0, 0, 0, 0);
  bar_ = new CustomTabBar(selectedtab, tabItems, barLayer_);
  bl->addWidget(bar_);
  // An explicit hide keeps the layer hidden when the shell is shown, until showtab's observer
  // makes it visible.
  barLayer_->hide();

  contentLayer_->installEventFilter(this);
  installEventFilter(this);

  // The notification is captured by value because it is handled later, from the main queue, when
  // the reference may no longer be valid.
  commands_ = ScopedObserver(myCustomNotification2, [this](const Notification& n) {
    MainQueue::async(
        [this, n] {
          print(QStringLiteral("SimpleContentView received notification: ") + describeNotification(n) +
                QStringLiteral("......"));
          if (!n.userInfo.isEmpty()) handlenotification(n.userInfo);
        },
        this);
  });
  new TripleClickMonitor(contentLayer_, [this] {
    print(QStringLiteral("SimpleContentView.body... Handle onTripleClick...."));
    toggleTabBar();
  });

  selectedtab.observe([this](const int& tag) { showTab(tag); }, this);
  showtab.observe(
      [this](const bool& shown) {
        // Visibility has to change first, since placeLayers reads it to decide how much height the
        // content gives up.
        barLayer_->setVisible(shown);
        placeLayers();
      },
      this);
  // Puts up the first page; by now the layers and observers it relies on are in place.
  showTab(selectedtab.get());
}

// Qt deletes child widgets after this body has run, so the list must be detached here. The parent
// check leaves a list alone that has been placed elsewhere.
SimpleContentView::~SimpleContentView() {
  // The main list outlives the shell.
  if (QWidget* list = AppState::shared().staticMainContentView; list && list->parent() == contentLayer_)
    list->setParent(nullptr);
}

// The old page goes through deleteLater, as the switch may have been started by code still running
// inside it. The main list is instead hidden and taken out of the layout, ready to be added again
// when tag 1 returns.
void SimpleContentView::showTab(int tag) {
  QWidget* list = AppState::shared().staticMainContentView;
  if (current_ && current_ != list) current_->deleteLater();
  if (current_ == list && list) {
    list->hide();
    contentLayer_->layout()->removeWidget(list);
  }
  QWidget* next = nullptr;
  switch (tag) {
    case 0:
      next = new PlatformViewControllerWrapper(QStringLiteral("CrossPlatform-macos"), QStringLiteral("myviewcontroller"),
                                               isdummyPresented);
      break;
    case 1:
      next = list;
      break;
    case 2: case 3: case 4: case 5:
      // Tags 2 to 5 become indexes 0 to 3, so tag 3 opens "BBBB".
      next = buildWebView(QStringList{"AAAA", "BBBB", "CCCC", "DDDD"}.at(tag - 2));
      break;
    default:
      break;
  }
  // Covers a tag outside 0 to 5 as well as tag 1 while AppState holds no main list.
  if (!next) next = fullScreenError(QStringLiteral("ERROR"), QStringLiteral("No Details Provided..."));
  contentLayer_->layout()->addWidget(next);
  // Needed for the main list in particular, which stays hidden after an earlier switch away from
  // it.
  next->show();
  current_ = next;
  barLayer_->raise();
}

QWidget* SimpleContentView::buildWebView(const QString& identifier) {
  // Holds its own copy of the identifier, because EngineScreen may call it after this method has
  // returned.
  auto error = [identifier] {
    return fullScreenError(QStringLiteral("Something went wrong with getting TestWebViewNew"),
                           QStringLiteral("identifier = ") + identifier);
  };
  const QVariant value = getWebViewSetting(identifier, QStringLiteral("requireauthentication"));
  // The type must be exactly Boolean. An absent setting or the text "true" gives the error page,
  // so neither is quietly read as "no authentication".
  if (value.typeId() != QMetaType::Bool) return error();
  // The browser module is loaded by the first browser tab shown.
  const bool mustauthenticate = value.toBool();
  return new EngineScreen(
      [identifier, mustauthenticate](const BrowserEngine& engine) {
        return engine.makeBrowserTab(identifier, mustauthenticate);
      },
      [error](const QString&) { return error(); });
}

// Handles two kinds of request: a toggle command, passed on at once to toggleTabBar, and show
// flags given as words, applied 0.1 seconds later.
void SimpleContentView::handlenotification(const QVariantMap& info) {
  print(QStringLiteral("SimpleContentView.handlenotification(_:)... info = ") + describe(info));
  if (!info.isEmpty() && commandText(info, command::commandKey) == command::toggleTabBar) toggleTabBar();
  // The delayed call can outlive the shell; the QPointer turns null when the shell is destroyed
  // and the call then does nothing.
  QPointer<SimpleContentView> self(this);
  MainQueue::asyncAfter(0.1, [self, info] {
    if (!self || info.isEmpty()) return;
    // Returns true for any text value, even a word that changes nothing, and false when the key is
    // absent or not text. Case is ignored, so "TRUE" sets the flag.
    auto apply = [&info](const QString& key, Binding<bool>& flag) {
      if (!isText(info.value(key))) return false;
      const QString word = info.value(key).toString().toLower();
      if (word == QLatin1String("toggle")) flag.set(!flag.get());
      if (word == QLatin1String("true")) flag.set(true);
      if (word == QLatin1String("false")) flag.set(false);
      return true;
    };
    apply(command::showStatusBarKey, self->showstatus);
    if (apply(command::showTabBarKey, self->showtab)) {
      // AppState keeps a copy of the bar's visibility, so it is brought in line after each text
      // request for the bar.
      AppState::shared().tabbarvisible.set(self->showtab.get());
      print(QStringLiteral("toggled the tabbar visibility to -> ") + boolText(AppState::shared().tabbarvisible.get()));
    }
  });
}

// The steps are staggered: the bar flips 0.2 seconds after the call, the status flag follows at
// about 0.4, and the resulting state is printed at about 0.7.
void SimpleContentView::toggleTabBar() {
  print(QStringLiteral("SimpleContentView.toggleTabBar()..."));
  QPointer<SimpleContentView> self(this);
  MainQueue::asyncAfter(0.2, [self] {
    if (!self) return;
    self->showtab.set(!self->showtab.get());
    AppState::shared().tabbarvisible.set(self->showtab.get());
    MainQueue::asyncAfter(0.2, [self] {
      // Reads showtab afresh instead of a remembered value, so the status flag follows the bar
      // even if it was changed again in the meantime.
      if (self) self->showstatus.set(self->showtab.get());
    });
    MainQueue::asyncAfter(0.5, [self] {
      if (!self) return;
      print(QStringLiteral("self.showstatus is now -> ") + boolText(self->showstatus.get()) +
            QStringLiteral("   self.showtab is now -> ") + boolText(self->showtab.get()));
    });
  });
}

// Only watches: each event is still passed on to the base class. The shell filters itself to learn
// of its own resizes.
bool SimpleContentView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == this && event->type() == QEvent::Resize) {
    placeLayers();
  }
  if (watched == contentLayer_ && event->type() == QEvent::Show)
    print(QStringLiteral("SimpleContentView.body... onAPPEAR =>  WE NEED TO LNOW state of everything...."));
  if (watched == contentLayer_ && event->type() == QEvent::Hide)
    print(QStringLiteral("SimpleContentView.body... DEINT - DEINT pf SimpleContentView...."));
  return QWidget::eventFilter(watched, event);
}

// For a shell 600 high with a 60 high bar and an overlay inset of 40, the bar starts at 540 and
// the content gets 500; with the bar hidden it gets 560. isVisibleTo answers correctly even before
// the shell itself is on screen, when isVisible would be false.
void SimpleContentView::placeLayers() {
  const int h = static_cast<int>(bar_->frameHeight());
  barLayer_->setGeometry(0, height() - h, width(), h);
  barLayer_->raise();
  // The bar floats over the bottom of the shell; the content keeps clear of
  // it, and of the window's layer above it.
  const int inset = (barLayer_->isVisibleTo(this) ? h : 0) + overlayInset_;
  // The clamp keeps the height from going negative when the shell is shorter than the inset.
  contentScroll_->setGeometry(0, 0, width(), std::max(0, height() - inset));
}

// An unchanged inset returns early and so causes no new layout.
void SimpleContentView::setOverlayInset(int inset) {
  if (inset == overlayInset_) return;
  overlayInset_ = inset;
  placeLayers();
}

}  // namespace vp
