#include "browser/TestWebView.h"

#include "browser/WebViewSettings.h"
#include "platform/MainQueue.h"
#include "platform/Print.h"
#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"
#include "settings/Authentication.h"
#include "views/StoreFollower.h"

#include <QEvent>
#include <QVBoxLayout>

#include <algorithm>

namespace vp {

namespace {
}  // namespace

// ---- TestWebViewContentView ----

TestWebViewContentView::TestWebViewContentView(const QString& identifier, QWidget* parent)
    : QWidget(parent), viewmodel_(new CPWebViewCoordinator(identifier)) {
  viewmodel_->setParent(this);
  print(QStringLiteral("Inside TestWebViewContentView->init(_:),,,,,INIT_INIT_INIT......") + identifier +
        QStringLiteral("...."));
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);
  bar_ = new WebViewNavigationView(viewmodel_, this);
  col->addWidget(bar_);
  barReveal_ = new RevealAnimation(bar_, 1000, QEasingCurve::InOutQuad);
  // The web area's room below the bar; the web view itself lies over it and,
  // while the bar shows, reaches up under the bar by the top inset.
  webSlot_ = new QWidget(this);
  webSlot_->setAttribute(Qt::WA_TransparentForMouseEvents);
  webSlot_->installEventFilter(this);
  col->addWidget(webSlot_, 1);
  web_ = new CPWebView(viewmodel_, this);
  bar_->raise();
  overlay_ = new SpinningProgressView(viewmodel_, this);
  overlay_->setVisible(viewmodel_->loadstatus() == WebLoadStatus::loading);

  connect(viewmodel_, &CPWebViewCoordinator::loadstatusChanged, this, [this](WebLoadStatus s) {
    overlay_->setVisible(s == WebLoadStatus::loading);
    if (s == WebLoadStatus::loading) {
      placeOverlay();
      overlay_->raise();
    }
  });
  connect(viewmodel_, &CPWebViewCoordinator::showProgressViewChanged, this, [this](bool b) {
    print(QStringLiteral("viewmodel.showProgressView = ") + boolText(b));
    MainQueue::asyncAfter(0.1, [this, b] { setDoshowtopview(b); }, this);
  });
}

void TestWebViewContentView::setDoshowtopview(bool show) {
  if (show == doshowtopview_) return;
  doshowtopview_ = show;
  print(QStringLiteral("doshowtopview = ") + boolText(show));
  barReveal_->setShown(show);
  placeWebArea();
}

int TestWebViewContentView::webTopInset() const { return doshowtopview_ ? -10 : 0; }

void TestWebViewContentView::placeWebArea() {
  const QRect slot = webSlot_->geometry();
  const int top = std::max(0, slot.top() + webTopInset());
  web_->setGeometry(slot.left(), top, slot.width(), slot.bottom() + 1 - top);
}

bool TestWebViewContentView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == webSlot_ && (event->type() == QEvent::Move || event->type() == QEvent::Resize)) placeWebArea();
  return QWidget::eventFilter(watched, event);
}

void TestWebViewContentView::placeOverlay() {
  overlay_->move((width() - overlay_->width()) / 2, (height() - overlay_->height()) / 2);
}

void TestWebViewContentView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  placeOverlay();
}

void TestWebViewContentView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (appeared_) return;
  appeared_ = true;
  print(QStringLiteral("Inside TestWebViewContentView->body XXXXXXX.........."));
  print(QStringLiteral("testing got type: TestWebViewContentView"));
}

// ---- TestWebViewNew ----

TestWebViewNew::TestWebViewNew(const QString& identifier, bool mustauthenticate, QWidget* parent)
    : QWidget(parent), identifier_(identifier), mustauthenticate_(mustauthenticate) {
  const QVariant home = getWebViewSetting(identifier_, WebSettingKeys::homeUrl);
  if (isText(home)) {
    homeurl_ = home.toString();
    print(QStringLiteral("init homeurl as val = ") + homeurl_);
  }
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  screen_ = new TestWebViewContentView(identifier_);
  QPointer<TestWebViewNew> self(this);
  conditional_ = conditionalAuthentication(screen_, mustauthenticate_, [self] { return self && self->mustauthenticate_; });
  // The lock reads as locked until the store knows the user's values (the
  // file read whole and a file set aside meanwhile merged back); the user's
  // own lock is taken the moment it does, also when nothing in the file
  // reads as changed, and whenever the file brings a new one, shown or not.
  // Meanwhile the screen says why it is locked and shows no page.
  auto* follower = new StoreFollower({WebSettingKeys::settings}, [this] { updateFlag(); }, this);
  waitNotice_ = new StoreWaitNotice(this, follower);
  waitNotice_->setMargin(6);
  col->addWidget(waitNotice_);
  col->addWidget(conditional_, 1);
}

TestWebViewNew::~TestWebViewNew() = default;

QWidget* TestWebViewNew::gate() const {
  return conditional_->condition() ? conditional_->current() : nullptr;
}

void TestWebViewNew::setMustAuthenticate(bool value) {
  mustauthenticate_ = value;
  conditional_->setCondition(value);
}

void TestWebViewNew::readHome(const QString& label) {
  const QVariant home = getWebViewSetting(identifier_, WebSettingKeys::homeUrl);
  if (!isText(home)) return;
  homeurl_ = home.toString();
  print(label + homeurl_);
  print(QStringLiteral("onAppear homeurl as val = ") + home.toString());
}

void TestWebViewNew::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  print(QStringLiteral("Inside TestWebViewNew ....... .onAppear  for ") + identifier_ + QStringLiteral(" ....."));
  updateFlag();
  readHome(QStringLiteral("onAppear homeurl = "));
  MainQueue::asyncAfter(1.0, [this] { setupObservers(); }, this);
}

void TestWebViewNew::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  print(QStringLiteral("Inside TestWebViewNew ....... .onDisappear for ") + identifier_ + QStringLiteral(" ....."));
  observableDefaults_.reset();
}

void TestWebViewNew::updateFlag() {
  const auto settings = webViewSettingsAsRead();
  if (!settings) {
    print(QStringLiteral("unable to get settings called [prefWebViewSettings]"));
    return;
  }
  const QVariant entry = settings->value(identifier_);
  if (!isDictionary(entry)) {
    print(QStringLiteral("Inside TestWebViewNew ==> SOMETHING CHANGED......"));
    print(describe(*settings));
    return;
  }
  print(QStringLiteral("Inside TestWebViewNew ==> OUR pref[") + identifier_ + QStringLiteral("] changed to...."));
  const QVariantMap map = toMap(entry);
  prettystring(map);
  const QVariant flag = map.value(WebSettingKeys::requireAuthentication);
  if (flag.typeId() == QMetaType::Bool) {
    setMustAuthenticate(flag.toBool());
    print(QStringLiteral("Inside TestWebViewNew->updateFlag() ......got val[") + identifier_ + QStringLiteral("] = ") +
          boolText(flag.toBool()) + QStringLiteral(" ...."));
    print(QStringLiteral("Inside TestWebViewNew->updateFlag() ......got mustauthenticate[") + identifier_ +
          QStringLiteral("] = ") + boolText(mustauthenticate_) + QStringLiteral(" ...."));
  }
  const QVariant home = map.value(WebSettingKeys::homeUrl);
  if (isText(home)) {
    print(QStringLiteral("val = ") + home.toString());
    homeurl_ = home.toString();
    print(QStringLiteral("Inside TestWebViewNew->updateFlag() ......got homeurl = ") + homeurl_ +
          QStringLiteral(" ...."));
  }
}

void TestWebViewNew::setupObservers() {
  observableDefaults_ = std::make_unique<ObservableUserDefaults>();
  observableDefaults_->identifier = identifier_;
  observableDefaults_->addKeyToObserve(WebSettingKeys::settings);
  QPointer<TestWebViewNew> self(this);
  observableDefaults_->keyChangedCallback = [self](const QString& key, const QVariant& value) {
    if (!self) return;
    print(QStringLiteral("Inside TestWebViewNew ==>  The key '") + key + QStringLiteral("' changed to: ") +
          describeOptional(value));
    const QVariant entry = toMap(value).value(self->identifier_);
    if (isDictionary(value) && isDictionary(entry)) prettystring(toMap(entry));
    self->updateFlag();
  };
}

QWidget* makeWebViewScreen(const QString& identifier) {
  const QVariant flag = getWebViewSetting(identifier, WebSettingKeys::requireAuthentication);
  return new TestWebViewNew(identifier, flag.typeId() == QMetaType::Bool && flag.toBool());
}

}  // namespace vp
