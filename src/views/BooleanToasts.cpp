#include "views/BooleanToasts.h"

#include "platform/MainQueue.h"
#include "platform/Print.h"
#include "platform/PropertyList.h"
#include "views/PlatformExtensions.h"
#include "views/Styling.h"
#include "views/Toasts.h"

#include <QCheckBox>
#include <QEvent>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

namespace vp {

// ---- fading ----

FadingModifier::FadingModifier(QWidget* content, Binding<bool> isVisible, double animationDuration)
    : QObject(content), content_(content), isVisible_(std::move(isVisible)), duration_(animationDuration) {
  effect_ = new QGraphicsOpacityEffect(content);
  effect_->setOpacity(isVisible_.get() ? 1.0 : 0.0);
  content->setGraphicsEffect(effect_);
  fade_ = new QPropertyAnimation(effect_, "opacity", this);
  fade_->setDuration(static_cast<int>(duration_ * 1000));
  fade_->setEasingCurve(QEasingCurve::InOutQuad);
  content->setAttribute(Qt::WA_TransparentForMouseEvents, !isVisible_.get());
  connect(fade_, &QPropertyAnimation::finished, this, [this] {
    if (!isVisible_.get()) emit shownChanged();
  });
  content->installEventFilter(this);
  isVisible_.observe([this](const bool& v) { changed(v); }, this);
}

bool FadingModifier::eventFilter(QObject* watched, QEvent* event) {
  if (watched == content_ && event->type() == QEvent::Show) isVisible_.set(false);
  return false;
}

void FadingModifier::changed(bool visible) {
  fade_->stop();
  fade_->setStartValue(effect_->opacity());
  fade_->setEndValue(visible ? 1.0 : 0.0);
  fade_->start();
  if (content_) content_->setAttribute(Qt::WA_TransparentForMouseEvents, !visible);
  if (visible) {
    emit shownChanged();
    print(QStringLiteral("its on screen??????"));
    Binding<bool> flag = isVisible_;
    MainQueue::asyncAfter(1.0 + 3.0, [flag]() mutable { flag.set(false); });
  } else {
    print(QStringLiteral("its all gone from screen??????"));
  }
}

MyToastView::MyToastView(const QString& message, Binding<bool> isPresented, QWidget* parent)
    : QLabel(message, parent), isPresented_(std::move(isPresented)) {
  setObjectName(QStringLiteral("MyToastView"));
  setTextFormat(Qt::PlainText);
  setWordWrap(true);
  setAlignment(Qt::AlignCenter);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  // Green at 0.6 with white text, on a rounded card.
  setStyleSheet(QStringLiteral("QLabel#MyToastView { background-color: rgba(0,128,0,153); "
                               "color: rgba(255,255,255,153); border-radius: 8px; padding: 5px; }"));
  fading_ = new FadingModifier(this, isPresented_, 1.0);
}

void MyToastView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) isPresented_.set(!isPresented_.get());
}

// ---- caller-content toast ----

namespace {

QWidget* makeCard(QWidget* parent, QWidget* inner) {
  auto* card = new QFrame(parent);
  card->setObjectName(QStringLiteral("toastCard"));
  card->setStyleSheet(QStringLiteral("QFrame#toastCard { background-color: rgba(0,128,0,153); border-radius: 8px; }"
                                     "QFrame#toastCard QLabel { color: white; }"));
  auto* layout = new QVBoxLayout(card);
  layout->setContentsMargins(8, 8, 8, 8);
  if (inner) layout->addWidget(inner, 0, Qt::AlignHCenter);
  return card;
}

void placeAtBottom(QWidget* overlay, QWidget* host) {
  const int margin = 16;
  const int height = overlay->sizeHint().height();
  overlay->setGeometry(margin, host->height() - margin - height, host->width() - 2 * margin, height);
  overlay->raise();
}

}  // namespace

ToastMessageModifierNew::ToastMessageModifierNew(QWidget* content, Binding<bool> isPresented,
                                                 std::function<QWidget*()> myContent)
    : QObject(content), content_(content), isPresented_(std::move(isPresented)), myContent_(std::move(myContent)) {
  card_ = makeCard(content, myContent_ ? myContent_() : nullptr);
  card_->hide();
  card_->installEventFilter(this);
  content->installEventFilter(this);
  isPresented_.observe(
      [this](const bool& presented) {
        if (!presented) return;
        showToast_ = true;
        place();
        QPointer<ToastMessageModifierNew> self(this);
        MainQueue::asyncAfter(2.0, [self] {
          if (self) self->resetvalues();
        });
      },
      this);
}

void ToastMessageModifierNew::resetvalues() {
  isPresented_.set(false);
  showToast_ = false;
  place();
}

void ToastMessageModifierNew::place() {
  if (!content_) return;
  card_->setVisible(showToast_);
  if (showToast_) placeAtBottom(card_, content_);
}

bool ToastMessageModifierNew::eventFilter(QObject* watched, QEvent* event) {
  if (watched == card_ && event->type() == QEvent::MouseButtonRelease) {
    resetvalues();
    return true;
  }
  if (watched == content_ && event->type() == QEvent::Resize) place();
  return false;
}

QWidget* toastMessage(QWidget* content, Binding<bool> isPresented, std::function<QWidget*()> myContent) {
  new ToastMessageModifierNew(content, std::move(isPresented), std::move(myContent));
  return content;
}

// ---- text toast ----

ToastViewModifierOld::ToastViewModifierOld(QWidget* content, Binding<bool> isPresented, const QString& message)
    : QObject(content), content_(content), isPresented_(std::move(isPresented)) {
  toast_ = new QLabel(message, content);
  toast_->setObjectName(QStringLiteral("toastText"));
  toast_->setTextFormat(Qt::PlainText);
  toast_->setAlignment(Qt::AlignCenter);
  toast_->setStyleSheet(QStringLiteral("QLabel#toastText { background-color: rgba(0,0,0,179); color: white; "
                                       "border-radius: 8px; padding: 12px; }"));
  toast_->hide();
  toast_->installEventFilter(this);
  content->installEventFilter(this);
  isPresented_.observe([this](const bool&) { sync(); }, this);
  sync();
}

void ToastViewModifierOld::sync() {
  if (!content_) return;
  const bool shown = isPresented_.get();
  if (shown) placeAtBottom(toast_, content_);
  toast_->setVisible(shown && content_->isVisible());
}

bool ToastViewModifierOld::eventFilter(QObject* watched, QEvent* event) {
  if (watched == content_ && event->type() == QEvent::Show) {
    print(QStringLiteral("should be showing ToastViewModifier???"));
    MainQueue::async([this] { sync(); }, this);
  }
  if (watched == content_ && event->type() == QEvent::Resize && toast_->isVisible()) placeAtBottom(toast_, content_);
  if (watched == toast_ && event->type() == QEvent::Show) {
    Binding<bool> flag = isPresented_;
    MainQueue::asyncAfter(3.0, [flag]() mutable { flag.set(false); });
  }
  return false;
}

// ---- sidebar ----

SidebarViewTest::SidebarViewTest(Binding<bool> isSidebarVisible, QWidget* content, QWidget* parent)
    : QWidget(parent), isSidebarVisible_(std::move(isSidebarVisible)) {
  setObjectName(QStringLiteral("SidebarViewTest"));
  setFixedWidth(kWidth);
  auto* layout = new QVBoxLayout(this);
  if (content) layout->addWidget(content);
  layout->addStretch(1);
  auto* dismiss = new QPushButton(QStringLiteral("DISMISS"), this);
  dismiss->setObjectName(QStringLiteral("sidebarDismiss"));
  dismiss_ = dismiss;
  layout->addWidget(dismiss, 0, Qt::AlignHCenter);
  layout->addSpacing(10);
  connect(dismiss, &QPushButton::clicked, this, [this] { isSidebarVisible_.set(false); });

  auto* shadow = new QGraphicsDropShadowEffect(this);
  shadow->setBlurRadius(4);
  shadow->setOffset(2, 2);
  setGraphicsEffect(shadow);

  move_ = new QPropertyAnimation(this, "pos", this);
  move_->setDuration(350);
  move_->setEasingCurve(QEasingCurve::InOutQuad);
  isSidebarVisible_.observe([this](const bool&) { slide(); }, this);
  move(restingOffset(), 0);
}

void SidebarViewTest::slide() {
  move_->stop();
  move_->setStartValue(pos());
  move_->setEndValue(QPoint(restingOffset(), pos().y()));
  move_->start();
}

void SidebarViewTest::paintEvent(QPaintEvent*) {
  const bool dark = isDarkColorScheme();
  QColor bg = dark ? colors::darkgray() : colors::ltgray();
  bg.setAlphaF(0.9f);
  QPainter p(this);
  p.fillRect(rect(), bg);
  if (auto* shadow = qobject_cast<QGraphicsDropShadowEffect*>(graphicsEffect())) {
    QColor s = dark ? QColor(Qt::white) : colors::medgray();
    s.setAlphaF(0.6f);
    if (shadow->color() != s) shadow->setColor(s);
  }
}

SidebarContent1::SidebarContent1(Binding<bool> isSidebarVisible, QWidget* parent)
    : QWidget(parent), isSidebarVisible_(std::move(isSidebarVisible)) {
  auto* layout = new QVBoxLayout(this);
  auto* button = new QPushButton(QStringLiteral("buttontext"), this);
  button->setFlat(true);
  connect(button, &QPushButton::clicked, this, [] { print(QStringLiteral("do something")); });
  layout->addWidget(button);
  for (const char* text : {"1111", "2222", "3333"}) layout->addWidget(new QLabel(QString::fromLatin1(text), this));
  layout->addStretch(1);
}

// ---- uniform button style ----

UniformButtonStyle::UniformButtonStyle(QAbstractButton* button, Binding<double> maxWidth)
    : QObject(button), maxWidth_(std::move(maxWidth)) {
  button->setStyleSheet(QStringLiteral("QAbstractButton { background-color: blue; color: white; "
                                       "border-radius: 6px; padding: 2px 10px; }"));
  button->installEventFilter(this);
}

bool UniformButtonStyle::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parent() && event->type() == QEvent::Show) {
    auto* button = static_cast<QAbstractButton*>(watched);
    const QSizeF measured(button->width(), button->height());
    print(QStringLiteral("geometry.size = ") + defaultText(measured));
    print(QStringLiteral("maxWidth = ") + describe(maxWidth_.get()));
    if (maxWidth_.get() < measured.width()) maxWidth_.set(measured.width());
  }
  return false;
}

// ---- the demo ----

TestToastView::TestToastView(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("TestToastView"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(16, 16, 16, 16);
  auto* inner = new QVBoxLayout;
  outer->addLayout(inner);
  outer->addStretch(1);

  auto* toggle = new QCheckBox(QStringLiteral("Show All Messages"), this);
  toggle->setObjectName(QStringLiteral("showAllMessages"));
  toggle->setChecked(showAllMessages.get());
  connect(toggle, &QCheckBox::toggled, this, [this](bool on) { showAllMessages.set(on); });
  showAllMessages.observe(
      [](const bool& on) {
        print(QStringLiteral("Inside TestToastView->body....showAllMessages CHANGED to ") +
              (on ? QStringLiteral("true") : QStringLiteral("false")) + QStringLiteral("..."));
        ToastManager::shared().showAllMessages = on;
      },
      this);
  inner->addWidget(toggle);

  auto* clear = new QPushButton(QStringLiteral("clear all..."), this);
  clear->setObjectName(QStringLiteral("clearAll"));
  clear->setStyleSheet(QStringLiteral("QPushButton { background-color: green; color: white; border-radius: 10px; "
                                      "padding: 5px 50px; }"));
  connect(clear, &QPushButton::clicked, this, [] { ToastManager::shared().clearMessages(); });
  inner->addWidget(clear, 0, Qt::AlignHCenter);

  auto* row = new QHBoxLayout;
  auto* debug1 = new QPushButton(QStringLiteral("show debug"), this);
  debug1->setDefault(true);
  auto* debug2 = new QPushButton(QStringLiteral("show debug"), this);
  debug2->setObjectName(QStringLiteral("uniformDebug"));
  new UniformButtonStyle(debug2, maxbuttonwidth);
  // The label is maxbuttonwidth wide; the style's padding adds 10 on each side.
  auto sizeLabel = [debug2](const double& w) { debug2->setFixedWidth(static_cast<int>(w) + 20); };
  sizeLabel(maxbuttonwidth.get());
  maxbuttonwidth.observe(sizeLabel, debug2);
  row->addWidget(debug1);
  row->addWidget(debug2);
  row->addStretch(1);
  inner->addLayout(row);

  auto* divider = new QFrame(this);
  divider->setFrameShape(QFrame::HLine);
  inner->addWidget(divider);

  for (int i = 1; i <= 3; ++i) {
    auto* b = new QPushButton(QStringLiteral("Show Toast %1").arg(i), this);
    b->setDefault(true);
    const QString text = QStringLiteral("Message %1").arg(i);
    connect(b, &QPushButton::clicked, this, [text] { ToastManager::shared().addMessage(text); });
    inner->addWidget(b, 0, Qt::AlignLeft);
  }
  new ToastModifier(this);
}

}  // namespace vp
