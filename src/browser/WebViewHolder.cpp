#include "browser/WebViewHolder.h"

#include "browser/WebPage.h"
#include "platform/Print.h"

#include <QChildEvent>
#include <QCoreApplication>
#include <QQuickWidget>
#include <QQuickWindow>
#include <QTimer>
#include <QWebEngineProfile>
#include <QWebEngineView>

namespace vp {

namespace {

// Views still waiting in the holder when the application ends are deleted
// while the engine is still up.
void deleteParkedViews() {
  const auto views = WebViewHolder::shared().getArrayOfWebViewPairs();
  for (QWebEngineView* view : views)
    if (view && !view->parentWidget()) delete view;
}

// Once the event loop has ended, nothing shows a view again.
bool loopEnded = false;

// The engine draws a page through a widget of its own inside the view, whose
// picture the window lays under its own painted picture, where the area of
// that widget is left open. While the engine gives the widget a see-through
// background, its picture is laid over the window's instead and the area is
// painted like any other; when the background turns opaque (the page's own
// colour arrives), the picture goes back under the window's and only a
// repaint of the view opens the area again. The engine asks only for its own
// picture to be drawn again, so without this the view's plain background
// would cover the page, but for what something else repaints (the loading
// ring), until the window is resized.
class PageAreaOpener : public QObject {
 public:
  explicit PageAreaOpener(QWebEngineView* view) : QObject(view), view_(view) { view->installEventFilter(this); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == view_ && event->type() == QEvent::ChildPolished) follow(static_cast<QChildEvent*>(event)->child());
    return false;
  }

 private:
  void follow(QObject* child) {
    auto* widget = qobject_cast<QQuickWidget*>(child);
    if (!widget || widget->property(kFollowed).toBool()) return;
    widget->setProperty(kFollowed, true);
    // The engine sets the colour first and the widget's stacking after it.
    connect(widget->quickWindow(), &QQuickWindow::colorChanged, this,
            [this] { QTimer::singleShot(0, view_, [view = view_] { view->update(); }); });
  }

  static constexpr const char* kFollowed = "vpPageAreaFollowed";
  QWebEngineView* view_;
};

}  // namespace

WebViewHolder& WebViewHolder::shared() {
  static WebViewHolder* holder = new WebViewHolder();
  return *holder;
}

WebViewHolder::WebViewHolder() = default;

QWebEngineView* WebViewHolder::getWebView(const QString& identifier) {
  print(QStringLiteral("Inside WebViewHolder->getWebView(for:) ....LOOKING for Identifer = [") + identifier +
        QStringLiteral("]..."));
  if (QWebEngineView* existing = webViews_.value(identifier)) return existing;
  auto* view = new QWebEngineView();
  auto* page = new WebPage(QWebEngineProfile::defaultProfile(), view);
  view->setPage(page);
  view->setObjectName(QStringLiteral("webview-") + identifier);
  new PageAreaOpener(view);
  webViews_.insert(identifier, view);
  // Registered after the engine's own clean-up, so that it runs before it.
  // Also when the event loop ends, while every part of the engine is still up.
  static const bool cleanupRegistered = (qAddPostRoutine(deleteParkedViews),
                                         QObject::connect(qApp, &QCoreApplication::aboutToQuit,
                                                          [] {
                                                            loopEnded = true;
                                                            deleteParkedViews();
                                                          }),
                                         true);
  Q_UNUSED(cleanupRegistered);
  return view;
}

void WebViewHolder::returnWebView(QWebEngineView* view) {
  if (!view || identifierOf(view).isEmpty()) return;
  view->hide();
  view->setParent(nullptr);
  // Given back by a window that goes after the event loop (the application's
  // at quit): deleted now, while the engine is up. Left waiting, it would
  // go only with the application object, after the engine's own widgets.
  if (loopEnded) delete view;
}

QString WebViewHolder::identifierOf(const QWebEngineView* view) const {
  for (auto it = webViews_.cbegin(); it != webViews_.cend(); ++it)
    if (it.value() == view) return it.key();
  return {};
}

QHash<QString, QWebEngineView*> WebViewHolder::getArrayOfWebViewPairs() const {
  QHash<QString, QWebEngineView*> out;
  for (auto it = webViews_.cbegin(); it != webViews_.cend(); ++it)
    if (it.value()) out.insert(it.key(), it.value());
  return out;
}

WebPage* WebViewHolder::pageOf(QWebEngineView* view) {
  return view ? qobject_cast<WebPage*>(view->page()) : nullptr;
}

}  // namespace vp
