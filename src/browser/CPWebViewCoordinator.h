// The model of one browser screen: it publishes the page state the screen
// shows, is the navigation delegate of the web view it is attached to,
// decides the page shown at start, navigates, reloads, and keeps the
// browser's home page and favourites in the per-browser settings.
//
// Main thread only. State changes are deferred by fixed short delays. Status
// changes are applied in the order of the events that made them: when one
// falls due, every change an earlier event scheduled is applied first. So
// the status passes through each event's value and always ends as the last
// event says, however close together the events come.
#pragma once

#include "browser/WebPage.h"
#include "browser/WebViewSettings.h"
#include "views/ItemType.h"

#include <QMetaObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <QVariantList>

#include <deque>
#include <optional>

#include <QWebEngineView>

namespace vp {

enum class WebLoadStatus { loading, done, error };
enum class SaveStatus { saved, failed, exists };
QString toString(WebLoadStatus status);
QString toString(SaveStatus status);

// "Optional(<url>)" or "nil".
QString describeOptionalUrl(const std::optional<QUrl>& url);

class CPWebViewCoordinator : public WebNavigationDelegate {
  Q_OBJECT
 public:
  CPWebViewCoordinator();  // identifier "generic"
  explicit CPWebViewCoordinator(const QString& identifier);
  ~CPWebViewCoordinator() override;

  // Published state.
  bool canGoBack() const { return canGoBack_; }
  bool canGoForward() const { return canGoForward_; }
  WebLoadStatus loadstatus() const { return loadstatus_; }
  double estimatedcprogress() const { return estimatedcprogress_; }
  std::optional<QUrl> currenturl() const { return currenturl_; }
  void setCurrenturl(const std::optional<QUrl>& url);
  QList<QWebEngineHistoryItem> backForwardList() const { return backForwardList_; }
  bool showProgressView() const { return showProgressView_; }

  QString myidentifier() const { return myidentifier_; }
  QString myhomeurlstring() const { return myhomeurlstring_; }
  QString lastvisitedurlstring() const { return lastvisitedurlstring_; }

  QWebEngineView* webView() const { return webView_; }
  // Attaches a web view: navigation delegate, observers, gesture
  // recognisers, then the start-up page rule. Runs on every call.
  void setWebView(QWebEngineView* view);

  void getStartUpURL();
  void setupstuff();
  void removestuff();
  void goBack();
  void goFoward();
  void reload();
  // Goes to typed text: a URL, a host, or words for a web search. Only web
  // (http, https), file and about addresses are loaded.
  void goTo(const QString& text);
  void gohome();
  void handleSwipe();
  void handleTap();
  void toggleTabBar();
  void saveNewHomeUrl(const QString& newurlstring);
  std::optional<QStringList> retrieveFavoritesNEW();
  SaveStatus saveAsFavoriteNEW(const QString& urlstring);
  // Writes the favourites; anything but a list of texts is ignored.
  void saveoutFavoritesNew(const QVariantList& list);
  void saveoutFavoritesNew(const QStringList& list);
  void saveoutFavoritesNew(const QList<ItemType>& rows);  // the texts of the text rows
  // Progress observation of the attached view.
  void observeValue(const QString& keyPath);

  // Navigation delegate.
  bool decidePolicyForNavigationAction(WebPage* page, const QUrl& url, QWebEnginePage::NavigationType type,
                                       bool isMainFrame) override;
  bool decidePolicyForNavigationResponse(WebPage* page) override;
  void didStartProvisionalNavigation(WebPage* page) override;
  void didCommit(WebPage* page) override;
  void didFinish(WebPage* page) override;
  void didFail(WebPage* page, const WebError& error) override;
  void didFailProvisionalNavigation(WebPage* page, const WebError& error) override;

  // The script run in every finished page.
  static const QString& viewportScript();

 signals:
  void canGoBackChanged(bool value);
  void canGoForwardChanged(bool value);
  void loadstatusChanged(vp::WebLoadStatus status);
  void estimatedcprogressChanged(double progress);
  void currenturlChanged(const std::optional<QUrl>& url);
  void backForwardListChanged();
  void showProgressViewChanged(bool value);

 private:
  WebPage* page() const;
  void setObservers();
  void setCanGoBack(bool v);
  void setCanGoForward(bool v);
  void setShowProgressView(bool v);
  void setEstimatedProgress(double p);
  // Status changes, in event order.
  void setStatusNow(WebLoadStatus status);
  void setStatusAfter(double seconds, WebLoadStatus status);
  void applyStatusesThrough(quint64 serial);
  void applyStatus(WebLoadStatus status);
  std::optional<QUrl> viewUrl() const;

  bool canGoBack_ = false;
  bool canGoForward_ = false;
  WebLoadStatus loadstatus_ = WebLoadStatus::done;
  double estimatedcprogress_ = 0.0;
  std::optional<QUrl> currenturl_;
  QList<QWebEngineHistoryItem> backForwardList_;
  bool showProgressView_ = true;
  QString myidentifier_ = QStringLiteral("generic");
  QString myhomeurlstring_;
  QString lastvisitedurlstring_;
  QPointer<QWebEngineView> webView_;
  QMetaObject::Connection progressObservation_;
  QMetaObject::Connection goBackObserver_;
  QMetaObject::Connection goForwardObserver_;
  QMetaObject::Connection backForwardListObserver_;
  struct PendingStatus {
    quint64 serial;
    WebLoadStatus status;
  };
  std::deque<PendingStatus> pendingStatuses_;
  quint64 statusSerial_ = 0;
  QUrl defragmentPending_;
};

}  // namespace vp
