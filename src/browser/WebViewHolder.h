// One web view per browser identifier, kept for the whole run so that a
// browser's page survives while its screens come and go.
//
// A screen that shows a browser takes its view with getWebView(), puts it in
// its own layout (which re-parents it) and must hand it back with
// returnWebView() before the screen is destroyed; otherwise the view would go
// with the screen. Should that ever happen, the next getWebView() for that
// identifier makes a fresh view.
#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

#include <QWebEngineView>

namespace vp {

class WebPage;

class WebViewHolder : public QObject {
  Q_OBJECT
 public:
  static WebViewHolder& shared();

  // The identifier's web view, created (with its WebPage on the default
  // profile) on first use.
  QWebEngineView* getWebView(const QString& identifier);
  // Takes a view back from a screen: it leaves the screen's layout and waits,
  // hidden and unparented, with its page intact.
  void returnWebView(QWebEngineView* view);

  // The identifier of a view this holder owns, or an empty text.
  QString identifierOf(const QWebEngineView* view) const;
  QHash<QString, QWebEngineView*> getArrayOfWebViewPairs() const;

  static WebPage* pageOf(QWebEngineView* view);

 private:
  WebViewHolder();
  QHash<QString, QPointer<QWebEngineView>> webViews_;
};

}  // namespace vp
