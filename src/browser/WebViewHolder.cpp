#include "browser/WebViewHolder.h"

#include "browser/WebPage.h"
#include "platform/Print.h"

#include <QCoreApplication>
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
  webViews_.insert(identifier, view);
  // Registered after the engine's own clean-up, so that it runs before it.
  // Also when the event loop ends, while every part of the engine is still up.
  static const bool cleanupRegistered = (qAddPostRoutine(deleteParkedViews),
                                         QObject::connect(qApp, &QCoreApplication::aboutToQuit, deleteParkedViews),
                                         true);
  Q_UNUSED(cleanupRegistered);
  return view;
}

void WebViewHolder::returnWebView(QWebEngineView* view) {
  if (!view || identifierOf(view).isEmpty()) return;
  view->hide();
  view->setParent(nullptr);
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
