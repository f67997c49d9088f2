// The page behind every browser's web view. It turns the engine's loading
// signals into the navigation events a browser model follows (provisional
// start, commit, finish, failure before or after commit), asks one navigation
// delegate about every navigation, reports history and progress changes, and
// answers script dialogs and new-window requests without blocking, as a page
// with no one to ask does.
//
// Every navigation announced to the delegate gets exactly one end (finish,
// failure, or failure before commit), also when the engine reports none: a
// navigation that replaces a load still running can be shown, page or error
// page, without a loading signal of its own; its end is then told from the
// document that appears.
#pragma once

#include <QPointer>
#include <QUrl>
#include <QWebEngineHistoryItem>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>

#include <functional>

namespace vp {

class WebPage;

// A navigation error: engine code, domain name and the engine's text.
struct WebError {
  int code = 0;
  QString domain;
  QString message;
  QString description() const;
};

// Told about the navigations of the page it is set on; all calls arrive on the
// main thread. Only one delegate is set at a time (the last one set).
class WebNavigationDelegate : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  // True allows the navigation; false cancels it.
  virtual bool decidePolicyForNavigationAction(WebPage* page, const QUrl& url,
                                               QWebEnginePage::NavigationType type, bool isMainFrame) = 0;
  virtual bool decidePolicyForNavigationResponse(WebPage* page) = 0;
  virtual void didStartProvisionalNavigation(WebPage* page) = 0;
  virtual void didCommit(WebPage* page) = 0;
  virtual void didFinish(WebPage* page) = 0;
  virtual void didFail(WebPage* page, const WebError& error) = 0;
  virtual void didFailProvisionalNavigation(WebPage* page, const WebError& error) = 0;
};

class WebPage : public QWebEnginePage {
  Q_OBJECT
 public:
  explicit WebPage(QWebEngineProfile* profile, QObject* parent = nullptr);

  void setNavigationDelegate(WebNavigationDelegate* delegate) { delegate_ = delegate; }
  WebNavigationDelegate* navigationDelegate() const { return delegate_; }

  // The page shown, or the one being loaded while a navigation has not yet
  // committed.
  QUrl activeUrl() const;

  // Estimated progress of the current load, 0.0 to 1.0.
  double estimatedProgress() const { return progress_; }
  bool canGoBack() const { return canGoBack_; }
  bool canGoForward() const { return canGoForward_; }
  QList<QWebEngineHistoryItem> backList() const;
  QList<QWebEngineHistoryItem> forwardList() const;


 signals:
  void estimatedProgressChanged(double progress);
  void canGoBackChanged();
  void canGoForwardChanged();
  void backForwardListChanged();

 protected:
  // One report of the engine about the main frame's load, as the page takes
  // it. The engine's loadingChanged() arrives here; so does any order a test
  // wants to hand the page.
  struct LoadReport {
    QUrl url;
    QWebEngineLoadingInfo::LoadStatus status = QWebEngineLoadingInfo::LoadStartedStatus;
    bool isErrorPage = false;
    QWebEngineLoadingInfo::ErrorDomain errorDomain = QWebEngineLoadingInfo::NoErrorDomain;
    int errorCode = 0;
    QString errorString;
  };
  void takeLoadReport(const LoadReport& report);
  // The engine shows another address (urlChanged()).
  void takeUrlChange(const QUrl& url);
  // The address the engine shows now.
  virtual QUrl shownUrl() const { return url(); }
  // Calls `answer` once it is known whether the shown document is the
  // engine's own error page.
  virtual void askIfErrorPageShows(std::function<void(bool errorPage)> answer);

  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
  QWebEnginePage* createWindow(WebWindowType type) override;
  void javaScriptAlert(const QUrl& securityOrigin, const QString& msg) override;
  bool javaScriptConfirm(const QUrl& securityOrigin, const QString& msg) override;
  bool javaScriptPrompt(const QUrl& securityOrigin, const QString& msg, const QString& defaultValue,
                        QString* result) override;

 private:
  void commitIfNeeded();
  void refreshHistory();
  // Asks the shown document whether it is the engine's error page, then
  // reports how the navigation under way ended.
  void reportSilentEnd();

  QPointer<WebNavigationDelegate> delegate_;
  QUrl provisionalUrl_;
  QUrl cancelledUrl_;       // last main-frame navigation the delegate refused
  bool startReported_ = false;
  double progress_ = 0.0;
  bool committed_ = true;  // no navigation under way
  // Between the engine's report of a load start and of its end.
  bool engineLoading_ = false;
  // A newer navigation was announced while the engine's load was running:
  // the engine may end the older load and then show the newer page without
  // reporting a load of its own for it.
  bool superseded_ = false;
  quint64 probeSerial_ = 0;
  bool canGoBack_ = false;
  bool canGoForward_ = false;
  QList<QUrl> lastBackForward_;
  int lastCurrentIndex_ = -1;
};

}  // namespace vp
