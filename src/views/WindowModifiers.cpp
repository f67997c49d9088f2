/*
 * Attaches behaviour to existing widgets through small QObjects that are children of the widget
 * and are deleted with it. Some filter the widget's own events to follow show, hide and resize;
 * others filter the whole application, because a press on a child reaches that child first, and
 * use isWithin to pick out their own part. The filters return false throughout, so events still
 * reach their receivers. State shared with other views travels through a Binding: a modifier sets
 * it, and observers do the work, whoever made the change.
 */
#include "views/WindowModifiers.h"

#include "platform/MainQueue.h"
#include "platform/Print.h"
#include "views/PlatformExtensions.h"
#include "views/Presentation.h"

#include <QEvent>
#include <QResizeEvent>
#include <QApplication>
#include <QFrame>
#include <QStyleHints>
#include <QVBoxLayout>

#include "platform/NotificationCenter.h"
#include "platform/PropertyList.h"
#include "views/CommandChannel.h"

#include <cmath>

namespace vp {

// ---- parent size ----

ParentFrameReader::ParentFrameReader(QWidget* content, Binding<QSizeF> frameSize)
    : QObject(content), frameSize_(std::move(frameSize)) {
  content->installEventFilter(this);
}

// Nothing is reported before the first Show, so sizes passed through while the layout is being
// built stay out of the binding. Hide clears shown_, which makes the next Show report the size
// afresh.
bool ParentFrameReader::eventFilter(QObject* watched, QEvent* event) {
  if (watched != parent()) return false;
  auto* content = static_cast<QWidget*>(watched);
  if (event->type() == QEvent::Show && !shown_) {
    shown_ = true;
    const QSizeF size = content->size();
    frameSize_.set(size);
    print(QStringLiteral("=====> framesize = ") + defaultText(size));
  } else if (event->type() == QEvent::Resize && shown_) {
    const QSizeF size = static_cast<QResizeEvent*>(event)->size();
    // Compared with the binding's present value, so a resize to the size it already holds neither
    // sets nor prints.
    if (size != frameSize_.get()) {
      frameSize_.set(size);
      print(QStringLiteral("framesize changedAA = ") + defaultText(size));
    }
  } else if (event->type() == QEvent::Hide) {
    shown_ = false;
  }
  return false;
}

QWidget* parentFrameSize(QWidget* content, Binding<QSizeF> frameSize) {
  new ParentFrameReader(content, std::move(frameSize));
  return content;
}

}  // namespace vp

namespace vp {

QScrollArea* scrollingPage(QWidget* page, QWidget* parent) {
  auto* scroll = new QScrollArea(parent);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  // Whatever lies behind shows through, as it did without the scroll area.
  const bool filled = page->autoFillBackground();
  scroll->viewport()->setAutoFillBackground(false);
  // The scroll area takes ownership of the page here and deletes it with itself.
  scroll->setWidget(page);
  // setWidget switches the page's autoFillBackground on, so the value read beforehand is put back.
  page->setAutoFillBackground(filled);
  return scroll;
}

// Climbs the QObject parents and stops at the first window. A popup or dialog parented to
// something in the content therefore counts as outside, although it is a descendant. The
// comparison comes before the window test, so content that is itself a window still matches.
bool isWithin(const QObject* receiver, const QWidget* content) {
  if (!content) return false;
  for (const QObject* o = receiver; o; o = o->parent()) {
    if (o == content) return true;
    if (o->isWidgetType() && static_cast<const QWidget*>(o)->isWindow()) return false;
  }
  return false;
}

// ---- click runs ----

int ClickCounter::press(const QMouseEvent* event) {
  const quint64 stamp = event->timestamp();
  const QPointF pos = event->globalPosition();
  // An application filter sees one press again for each parent it propagates to, with the same
  // timestamp and position. started_ keeps the very first press from being compared with the
  // initial zeros.
  if (started_ && stamp == lastStamp_ && pos == lastStampPos_) return 0;
  lastStamp_ = stamp;
  lastStampPos_ = pos;
  if (!clock_.isValid()) clock_.start();
  const qint64 now = clock_.elapsed();
  const auto* hints = QGuiApplication::styleHints();
  const QPointF d = pos - lastPos_;
  // Time and distance are measured from the previous press, not from the start of the run. With an
  // interval of 400 ms, presses on one spot at 0, 300 and 600 ms count 1, 2, 3, and one at 1100 ms
  // starts again at 1. The distance limit applies to each axis separately.
  const bool continues = started_ && now - lastAt_ <= hints->mouseDoubleClickInterval() &&
                         std::max(std::abs(d.x()), std::abs(d.y())) <= hints->mouseDoubleClickDistance();
  count_ = continues ? count_ + 1 : 1;
  started_ = true;
  lastAt_ = now;
  lastPos_ = pos;
  return count_;
}

namespace {
// Qt delivers the second press of a double click as MouseButtonDblClick instead of
// MouseButtonPress; without that type a triple click would only count to 2.
bool isLeftPress(const QEvent* event) {
  if (event->type() != QEvent::MouseButtonPress && event->type() != QEvent::MouseButtonDblClick) return false;
  return static_cast<const QMouseEvent*>(event)->button() == Qt::LeftButton;
}
}  // namespace

// ---- left swipe ----

SwipeLeftModifier::SwipeLeftModifier(QWidget* content, double threshold, std::function<void()> action)
    : QObject(content), content_(content), threshold_(threshold), action_(std::move(action)) {
  qApp->installEventFilter(this);
}

bool SwipeLeftModifier::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease) return false;
  auto* me = static_cast<QMouseEvent*>(event);
  if (me->button() != Qt::LeftButton) return false;
  if (type == QEvent::MouseButtonPress) {
    if (isWithin(watched, content_)) {
      tracking_ = true;
      start_ = me->globalPosition();
    }
    return false;
  }
  // The first release ends the tracking, so copies of it that propagate to parents cannot run the
  // action again.
  if (!tracking_ || me->timestamp() == lastRelease_) return false;
  lastRelease_ = me->timestamp();
  tracking_ = false;
  const QPointF moved = me->globalPosition() - start_;
  // The length counts both axes, the threshold only the leftward part. With a threshold of 50, a
  // drag from x 300 to 240 gives -60 and runs the action; one to 250 gives exactly -50 and does
  // not.
  if (std::hypot(moved.x(), moved.y()) < kMinimumDistance) return false;
  if (moved.x() < -threshold_ && action_) action_();
  return false;
}

QWidget* onSwipeLeft(QWidget* content, double threshold, std::function<void()> action) {
  new SwipeLeftModifier(content, threshold, std::move(action));
  return content;
}

// ---- triple click ----

TripleClickMonitor::TripleClickMonitor(QWidget* content, std::function<void()> action)
    : QObject(content), action_(std::move(action)) {
  qApp->installEventFilter(this);
}

bool TripleClickMonitor::eventFilter(QObject*, QEvent* event) {
  // The count goes on past three, so a fourth quick click yields 4 and the action runs once per
  // run. Propagated copies yield 0.
  if (isLeftPress(event) && counter_.press(static_cast<QMouseEvent*>(event)) == 3 && action_) action_();
  return false;
}

ClickGestureRecognizer::ClickGestureRecognizer(QWidget* content, int numberOfTaps, std::function<void()> action)
    : QObject(content), content_(content), taps_(numberOfTaps), action_(std::move(action)) {
  qApp->installEventFilter(this);
}

bool ClickGestureRecognizer::eventFilter(QObject* watched, QEvent* event) {
  // The position is tested before the counter is fed, so presses outside the content are not
  // counted.
  if (isLeftPress(event) && isWithin(watched, content_) &&
      counter_.press(static_cast<QMouseEvent*>(event)) == taps_ && action_)
    action_();
  return false;
}

// ---- active / inactive ----

AppActiveStatusModifier::AppActiveStatusModifier(QWidget* content, std::function<void()> onActive,
                                                 std::function<void()> onInactive)
    : QObject(content), onActive_(std::move(onActive)), onInactive_(std::move(onInactive)) {
  content->installEventFilter(this);
  // Content that is already visible may get no further Show event, so the connection is made at
  // once.
  if (content->isVisible())
    subscription_ = connect(qApp, &QGuiApplication::applicationStateChanged, this,
                            &AppActiveStatusModifier::applicationStateChanged);
}

bool AppActiveStatusModifier::eventFilter(QObject* watched, QEvent* event) {
  if (watched != parent()) return false;
  // The subscription test prevents a second connection, which would call the callbacks twice for
  // one change.
  if (event->type() == QEvent::Show && !subscription_) {
    subscription_ = connect(qApp, &QGuiApplication::applicationStateChanged, this,
                            &AppActiveStatusModifier::applicationStateChanged);
  } else if (event->type() == QEvent::Hide) {
    disconnect(subscription_);
    subscription_ = {};
  }
  return false;
}

// Hidden and suspended states call neither callback.
void AppActiveStatusModifier::applicationStateChanged(Qt::ApplicationState state) {
  if (state == Qt::ApplicationActive) {
    if (onActive_) onActive_();
  } else if (state == Qt::ApplicationInactive) {
    if (onInactive_) onInactive_();
  }
}

ObscureWhenInactive::ObscureWhenInactive(QWidget* content) : QObject(content), content_(content) {
  cover_ = new QWidget(content);
  cover_->setObjectName(QStringLiteral("inactiveCover"));
  cover_->setAutoFillBackground(true);
  QPalette pal = cover_->palette();
  pal.setColor(QPalette::Window, Qt::black);
  cover_->setPalette(pal);
  cover_->hide();
  content->installEventFilter(this);
  // This connection holds even while the content is hidden, unlike the one in status_, so the
  // cover is already right when the content is shown again.
  connect(qApp, &QGuiApplication::applicationStateChanged, this, &ObscureWhenInactive::scenePhaseChanged);
  status_ = new AppActiveStatusModifier(
      content,
      [this] {
        print(QStringLiteral("App became active"));
        setShowCover(false);
      },
      [] { print(QStringLiteral("App went inactive")); });
}

void ObscureWhenInactive::scenePhaseChanged(Qt::ApplicationState phase) {
  setShowCover(phase == Qt::ApplicationInactive || phase == Qt::ApplicationHidden ||
               phase == Qt::ApplicationSuspended);
}

void ObscureWhenInactive::setShowCover(bool show) {
  // Recorded before the content check, because eventFilter relies on it to keep the cover on top.
  showCover_ = show;
  if (!content_) return;
  if (show) {
    cover_->setGeometry(content_->rect());
    cover_->raise();
    cover_->show();
  } else {
    cover_->hide();
  }
}

bool ObscureWhenInactive::eventFilter(QObject* watched, QEvent* event) {
  // The cover is in no layout, so its geometry has to follow the content by hand.
  if (watched == content_ && event->type() == QEvent::Resize) cover_->setGeometry(content_->rect());
  // A new child is stacked above its siblings and would otherwise show over the cover.
  if (watched == content_ && event->type() == QEvent::ChildAdded && showCover_) cover_->raise();
  return false;
}

QWidget* obscureWhenInactive(QWidget* content) {
  new ObscureWhenInactive(content);
  return content;
}

// ---- tap outside ----

DismissOnTapOutsideModifier::DismissOnTapOutsideModifier(QWidget* container, std::function<void()> clearFocus)
    : QObject(container), container_(container), clearFocus_(std::move(clearFocus)) {
  container->installEventFilter(this);
}

bool DismissOnTapOutsideModifier::eventFilter(QObject* watched, QEvent* event) {
  // A press reaches the container itself only when no child took it.
  if (watched == container_ && event->type() == QEvent::MouseButtonPress) {
    // Any mouse button gets here, not just the left one.
    print(QStringLiteral("clear focus111..."));
    if (clearFocus_) {
      clearFocus_();
    } else if (QWidget* focused = QApplication::focusWidget(); focused && isWithin(focused, container_)) {
      focused->clearFocus();
    }
  }
  return false;
}

QWidget* dismissOnTapOutside(QWidget* container, std::function<void()> clearFocus) {
  new DismissOnTapOutsideModifier(container, std::move(clearFocus));
  return container;
}

// ---- long press ----

LongPressRecognizer::LongPressRecognizer(QWidget* content, std::function<void()> onRecognized)
    : QObject(content), content_(content), onRecognized_(std::move(onRecognized)) {
  timer_.setSingleShot(true);
  timer_.setInterval(static_cast<int>(kMinimumDuration * 1000));
  connect(&timer_, &QTimer::timeout, this, [this] {
    if (onRecognized_) onRecognized_();
  });
  qApp->installEventFilter(this);
}

bool LongPressRecognizer::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::MouseButtonPress: {
      auto* press = static_cast<QMouseEvent*>(event);
      // The timer check keeps propagated copies of the press from restarting the wait.
      if (press->button() == Qt::LeftButton && isWithin(watched, content_) && !timer_.isActive()) {
        start_ = press->globalPosition();
        timer_.start();
      }
      break;
    }
    case QEvent::MouseMove:
      if (timer_.isActive()) {
        const QPointF d = static_cast<QMouseEvent*>(event)->globalPosition() - start_;
        // Straight-line distance: a move of 6 and 8 is exactly 10 and still counts, while 8 and 8
        // is about 11.3 and cancels.
        if (std::hypot(d.x(), d.y()) > kMaximumDistance) timer_.stop();
      }
      break;
    case QEvent::MouseButtonRelease:
      // A release of any button on any widget ends the wait; after the timeout the timer has
      // already stopped and this does nothing.
      timer_.stop();
      break;
    default:
      break;
  }
  return false;
}

QWidget* onLongPress(QWidget* content, std::function<void()> action) {
  new LongPressRecognizer(content, std::move(action));
  return content;
}

LongPressPopoverModifier::LongPressPopoverModifier(QWidget* content, Binding<bool> isPresented,
                                                   QWidget* popoverContent)
    : QObject(content), content_(content), isPresented_(std::move(isPresented)) {
  // Qt::Popup makes the frame a window of its own, so isWithin treats presses in it as outside the
  // content, while the content still owns and deletes it.
  popover_ = new QFrame(content, Qt::Popup);
  popover_->setObjectName(QStringLiteral("popover"));
  static_cast<QFrame*>(popover_)->setFrameShape(QFrame::StyledPanel);
  auto* layout = new QVBoxLayout(popover_);
  if (popoverContent) layout->addWidget(popoverContent);
  popover_->installEventFilter(this);
  new LongPressRecognizer(content, [this] {
    print(QStringLiteral("got a LongPressGesture..."));
    isPresented_.set(true);
  });
  // The recogniser only sets the flag; the popover opens from this observer, so code that sets the
  // flag elsewhere takes the same path.
  isPresented_.observe([this](const bool& shown) { present(shown); }, this);
}

bool LongPressPopoverModifier::eventFilter(QObject* watched, QEvent* event) {
  // Qt closes a popup itself on a click outside, without going through present().
  if (watched == popover_ && event->type() == QEvent::Hide) isPresented_.set(false);  // closing resets the flag
  return false;
}

void LongPressPopoverModifier::present(bool show) {
  // The visibility tests end the loop between flag and popover: hiding sets the flag to false,
  // which calls present(false) on a popover already hidden.
  if (!content_) return;
  if (show && !popover_->isVisible()) {
    showPopover(popover_, content_, popover_->sizeHint());
  } else if (!show && popover_->isVisible()) {
    popover_->hide();
  }
}

QWidget* longPressPopover(QWidget* content, Binding<bool> isPresented, QWidget* popoverContent) {
  new LongPressPopoverModifier(content, std::move(isPresented), popoverContent);
  return content;
}

// ---- spinning ----

RotatingModifier::RotatingModifier(QWidget* content, Binding<double> rotation, Binding<bool> dospin)
    : QObject(content), content_(content), rotation_(std::move(rotation)), dospin_(std::move(dospin)) {
  animation_.setStartValue(0.0);
  animation_.setEndValue(360.0);
  animation_.setDuration(1000);
  // Loops until stopped. The linear curve keeps the speed even, so 250 ms into a turn the angle is
  // 90, and the jump from 360 to 0 is not seen.
  animation_.setLoopCount(-1);
  animation_.setEasingCurve(QEasingCurve::Linear);
  connect(&animation_, &QVariantAnimation::valueChanged, this, [this] {
    emit angleChanged(angle());
    if (content_) content_->update();
  });
  rotation_.observe(
      [this](const double&) {
        emit angleChanged(angle());
        if (content_) content_->update();
      },
      this);
  token_ = NotificationCenter::defaultCenter().addObserver(
      myCustomNotification,
      [this](const Notification& n) {
        print(QStringLiteral("got userInfo: ") +
              (n.userInfo.isEmpty() ? QStringLiteral("nil") : describeOptional(n.userInfo)));
        const QVariant degrees = n.userInfo.value(QStringLiteral("rotationdegrees"));
        if (isNumber(degrees)) {
          print(QStringLiteral("chaning rotation to: ") + describe(degrees.toDouble()));
          // Stopped before the rotation is set, since angle() prefers the running animation's
          // value and the observer would otherwise announce that instead of the new degrees.
          animation_.stop();
          rotation_.set(degrees.toDouble());
        }
      },
      nullptr, this);
  // Spinning switched on while the view is on screen starts the turn at once
  // (every view sharing the flag turns together); switched off, it stops.
  dospin_.observe(
      [this](const bool& on) {
        if (on && content_ && content_->isVisible()) {
          rotation_.set(360.0);
          animation_.start();
        } else if (!on) {
          animation_.stop();
        }
        // Sent whether or not the animation changed, because angle() also depends on the flag.
        emit angleChanged(angle());
        if (content_) content_->update();
      },
      this);
  content->installEventFilter(this);
}

// The observer's callback captures this object, so it must not outlive it.
RotatingModifier::~RotatingModifier() { NotificationCenter::defaultCenter().removeObserver(token_); }

// With the flag off the angle is 0 whatever the rotation holds. With it on, a running animation
// wins; once a notification with 45 has stopped it, the result is 45.
double RotatingModifier::angle() const {
  if (!dospin_.get()) return 0.0;
  if (animation_.state() == QAbstractAnimation::Running) return animation_.currentValue().toDouble();
  return rotation_.get();
}

bool RotatingModifier::eventFilter(QObject* watched, QEvent* event) {
  if (watched != content_) return false;
  if (event->type() == QEvent::Show) {
    if (dospin_.get()) {
      rotation_.set(360.0);
      print(QStringLiteral("setting rotation to ") + describe(rotation_.get()));
      animation_.start();
    } else {
      print(QStringLiteral("not spinning"));
    }
  } else if (event->type() == QEvent::Hide) {
    animation_.stop();
    // Degrees set by a notification do not survive hiding; the next Show begins a new spin if the
    // flag holds.
    rotation_.set(0.0);
  }
  return false;
}

// ---- print on appear ----

PrintOnAppear::PrintOnAppear(QWidget* content, const QString& viewtype) : QObject(content), viewtype_(viewtype) {
  content->installEventFilter(this);
}

bool PrintOnAppear::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parent() && event->type() == QEvent::Show) {
    print(QStringLiteral("testing got type: ") + viewtype_);
    auto* w = static_cast<QWidget*>(watched);
    // The class name comes from the meta object, so a class without Q_OBJECT prints its nearest
    // base that has one. A QLabel named title prints as QLabel("title").
    print(QStringLiteral("Appeared: ") + QString::fromLatin1(w->metaObject()->className()) +
          (w->objectName().isEmpty() ? QString() : QStringLiteral("(\"%1\")").arg(w->objectName())));
  }
  return false;
}

}  // namespace vp
