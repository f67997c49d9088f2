/*
 * Turns the engine's load reports, address changes and navigation requests into an ordered series
 * of delegate calls. A request passes acceptNavigationRequest first, then takeLoadReport follows
 * the engine's start and end of the load, and takeUrlChange catches a page that appears without
 * such a report. The three share committed_, provisionalUrl_, startReported_ and superseded_,
 * which tell whether a navigation is open, which one, and whose end a report brings. When no
 * report settles the end, a script asks the shown document, and its answer counts only if nothing
 * newer has happened by then.
 */
#include "browser/WebPage.h"

#include <QWebEngineHistory>
#include <QWebEngineScript>

namespace vp {

namespace {

QString domainName(QWebEngineLoadingInfo::ErrorDomain domain) {
  switch (domain) {
    case QWebEngineLoadingInfo::NoErrorDomain: return QStringLiteral("NoErrorDomain");
    case QWebEngineLoadingInfo::InternalErrorDomain: return QStringLiteral("InternalErrorDomain");
    case QWebEngineLoadingInfo::ConnectionErrorDomain: return QStringLiteral("ConnectionErrorDomain");
    case QWebEngineLoadingInfo::CertificateErrorDomain: return QStringLiteral("CertificateErrorDomain");
    case QWebEngineLoadingInfo::HttpErrorDomain: return QStringLiteral("HttpErrorDomain");
    case QWebEngineLoadingInfo::FtpErrorDomain: return QStringLiteral("FtpErrorDomain");
    case QWebEngineLoadingInfo::DnsErrorDomain: return QStringLiteral("DnsErrorDomain");
    case QWebEngineLoadingInfo::HttpStatusCodeDomain: return QStringLiteral("HttpStatusCodeDomain");
  }
  // Reached by a value outside the enumerators above, since the switch has no default.
  return QStringLiteral("UnknownErrorDomain");
}

// A template because LoadReport is a protected type of WebPage: a free function cannot name it but
// can deduce it.
template <class Report>
WebError errorOf(const Report& report) {
  WebError e;
  e.code = report.errorCode;
  e.domain = domainName(report.errorDomain);
  e.message = report.errorString;
  return e;
}

}  // namespace

// The message goes in last, so a "%1" inside the engine's text is not taken for a placeholder.
// Example: Error Domain=InternalErrorDomain Code=-3 "cancelled".
QString WebError::description() const {
  return QStringLiteral("Error Domain=%1 Code=%2 \"%3\"").arg(domain).arg(code).arg(message);
}

WebPage::WebPage(QWebEngineProfile* profile, QObject* parent) : QWebEnginePage(profile, parent) {
  connect(this, &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo& info) {
    takeLoadReport({info.url(), info.status(), info.isErrorPage(), info.errorDomain(), info.errorCode(),
                    info.errorString()});
  });
  connect(this, &QWebEnginePage::urlChanged, this, &WebPage::takeUrlChange);
  connect(this, &QWebEnginePage::loadProgress, this, [this](int percent) {
    // The engine counts in percent: 45 becomes 0.45.
    progress_ = percent / 100.0;
    emit estimatedProgressChanged(progress_);
    refreshHistory();
  });
  connect(this, &QWebEnginePage::titleChanged, this, [this] { refreshHistory(); });
}

// Oldest first, without the current item: at index 2 of 5 this gives items 0 and 1, and
// forwardList() gives 3 and 4.
QList<QWebEngineHistoryItem> WebPage::backList() const {
  QWebEngineHistory* h = history();
  QList<QWebEngineHistoryItem> out;
  for (int i = 0; i < h->currentItemIndex(); ++i) out << h->itemAt(i);
  return out;
}

QList<QWebEngineHistoryItem> WebPage::forwardList() const {
  QWebEngineHistory* h = history();
  QList<QWebEngineHistoryItem> out;
  for (int i = h->currentItemIndex() + 1; i < h->count(); ++i) out << h->itemAt(i);
  return out;
}

QUrl WebPage::activeUrl() const {
  if (!committed_ && !provisionalUrl_.isEmpty()) return provisionalUrl_;
  return shownUrl();
}

bool WebPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) {
  if (!delegate_) return true;
  const bool allowed = delegate_->decidePolicyForNavigationAction(this, url, type, isMainFrame);
  // The delegate is tested again because it may have been destroyed during its own call. Frames
  // inside the page leave the navigation state untouched.
  if (!isMainFrame || !delegate_) return allowed;
  if (!allowed) {
    // Kept so that takeLoadReport can recognise a start the engine still reports for this address.
    cancelledUrl_ = url;
    return false;
  }
  // The engine reports one start for a load that replaces a refused or
  // superseded one; the delegate hears of the new navigation all the same.
  if (!committed_ && provisionalUrl_ != url) {
    provisionalUrl_ = url;
    // A redirect moves the address of the navigation already announced, so no second start is
    // told.
    if (type != NavigationTypeRedirect) {
      startReported_ = true;
      // The next end the engine reports may belong to the older load, which takeLoadReport checks
      // by address.
      if (engineLoading_) superseded_ = true;
      delegate_->didStartProvisionalNavigation(this);
    }
  }
  return true;
}

void WebPage::takeUrlChange(const QUrl& url) {
  refreshHistory();
  // A jump to a fragment within the same document is not a navigation the
  // engine asks about; the delegate still gets to decide on it.
  if (delegate_ && url.hasFragment() && !url.fragment().isEmpty())
    delegate_->decidePolicyForNavigationAction(this, url, NavigationTypeLinkClicked, true);
  // The announced navigation is shown although the engine reported no load
  // for it.
  if (!engineLoading_ && !committed_ && startReported_ && url == provisionalUrl_) reportSilentEnd();
}

void WebPage::reportSilentEnd() {
  // Numbers this question: a later one, or any load report, raises the serial and so voids this
  // answer.
  const quint64 serial = ++probeSerial_;
  QPointer<WebPage> self(this);
  askIfErrorPageShows([self, serial](bool errorPage) {
    // The answer comes later, so the page may be gone, a new load running, or the end already
    // told; each would make this a wrong or second end.
    if (!self || serial != self->probeSerial_ || self->engineLoading_ || self->committed_) return;
    if (errorPage) {
      self->committed_ = true;
      if (self->delegate_)
        self->delegate_->didFailProvisionalNavigation(
            self, WebError{-2, QStringLiteral("InternalErrorDomain"), QStringLiteral("net::ERR_FAILED")});
    } else {
      self->commitIfNeeded();
      if (self->delegate_) self->delegate_->didFinish(self);
    }
  });
}

void WebPage::askIfErrorPageShows(std::function<void(bool)> answer) {
  // The application's own script world: the page's scripts cannot change
  // what it reads.
  runJavaScript(QStringLiteral("document.URL"), QWebEngineScript::ApplicationWorld,
                [answer = std::move(answer)](const QVariant& v) {
                  // The address alone cannot tell the two apart: the probe is made when the shown
                  // address already equals the announced one, error page or not.
                  answer(v.toString().startsWith(QLatin1String("chrome-error:")));
                });
}

void WebPage::commitIfNeeded() {
  if (committed_) return;
  // Set before the delegate is called, so that a call leading back here does not commit twice.
  committed_ = true;
  if (delegate_) {
    delegate_->decidePolicyForNavigationResponse(this);
    delegate_->didCommit(this);
  }
}

void WebPage::takeLoadReport(const LoadReport& report) {
  refreshHistory();
  ++probeSerial_;  // the engine reports this load itself
  // Valid for one report: a start clears it too, since the engine then reports the newer load
  // itself.
  const bool superseded = superseded_;
  superseded_ = false;
  engineLoading_ = report.status == QWebEngineLoadingInfo::LoadStartedStatus;
  // Example: A is loading when B is announced, then A's stop arrives. Its address is not B, so no
  // end is told, and B stays open until its own report or address change.
  if (!engineLoading_ && superseded && report.url != provisionalUrl_) {
    // The end of the load the announced navigation replaced: that
    // navigation is still under way.
    if (shownUrl() == provisionalUrl_) reportSilentEnd();
    return;
  }
  if (report.status != QWebEngineLoadingInfo::LoadStartedStatus && !startReported_) {
    committed_ = true;  // ends a load the delegate refused: nothing to tell
    return;
  }
  switch (report.status) {
    case QWebEngineLoadingInfo::LoadStartedStatus:
      committed_ = false;
      provisionalUrl_ = report.url;
      // A navigation the delegate refused never started for it.
      startReported_ = report.url != cancelledUrl_;
      cancelledUrl_.clear();
      // Lets activeUrl() fall back to the shown address while committed_ is false.
      if (!startReported_) provisionalUrl_.clear();
      if (delegate_ && startReported_) delegate_->didStartProvisionalNavigation(this);
      break;
    case QWebEngineLoadingInfo::LoadSucceededStatus:
      // The commit is told here, directly before the finish, as a start report does not bring one.
      commitIfNeeded();
      if (delegate_) delegate_->didFinish(this);
      break;
    case QWebEngineLoadingInfo::LoadFailedStatus:
      // An HTTP status (404, 500, ...) is a page like any other.
      if (report.errorDomain == QWebEngineLoadingInfo::HttpStatusCodeDomain) {
        commitIfNeeded();
        if (delegate_) delegate_->didFinish(this);
      } else if (report.isErrorPage) {
        // Nothing of the page arrived: the engine shows its own error page.
        committed_ = true;
        if (delegate_) delegate_->didFailProvisionalNavigation(this, errorOf(report));
      } else {
        // Without an error page the document shown is the page's own, so the failure counts as one
        // after commit.
        commitIfNeeded();
        if (delegate_) delegate_->didFail(this, errorOf(report));
      }
      break;
    case QWebEngineLoadingInfo::LoadStoppedStatus: {
      WebError cancelled{-3, QStringLiteral("InternalErrorDomain"), QStringLiteral("cancelled")};
      // Read before the next line overwrites it: it decides which of the two failures is told.
      const bool wasCommitted = committed_;
      committed_ = true;
      if (!delegate_) break;
      if (wasCommitted)
        delegate_->didFail(this, cancelled);
      else
        delegate_->didFailProvisionalNavigation(this, cancelled);
      break;
    }
  }
}

// Reads everything from the history before the first signal, and stores each value before
// announcing it, so a slot that asks the page sees the new state and an unchanged value emits
// nothing.
void WebPage::refreshHistory() {
  QWebEngineHistory* h = history();
  const bool back = h->canGoBack();
  const bool forward = h->canGoForward();
  QList<QUrl> urls;
  for (int i = 0; i < h->count(); ++i) urls << h->itemAt(i).url();
  const int current = h->currentItemIndex();
  if (back != canGoBack_) {
    canGoBack_ = back;
    emit canGoBackChanged();
  }
  if (forward != canGoForward_) {
    canGoForward_ = forward;
    emit canGoForwardChanged();
  }
  // The index counts too: going back from item 2 to item 1 leaves the addresses equal but changes
  // both lists.
  if (urls != lastBackForward_ || current != lastCurrentIndex_) {
    lastBackForward_ = urls;
    lastCurrentIndex_ = current;
    emit backForwardListChanged();
  }
}

// With no page returned, the engine opens no window for the request.
QWebEnginePage* WebPage::createWindow(WebWindowType) { return nullptr; }

// The empty override keeps the base class from showing its modal dialog.
void WebPage::javaScriptAlert(const QUrl&, const QString&) {}

bool WebPage::javaScriptConfirm(const QUrl&, const QString&) { return false; }

// The result text is left untouched; false tells the script that the prompt was dismissed.
bool WebPage::javaScriptPrompt(const QUrl&, const QString&, const QString&, QString*) { return false; }

}  // namespace vp
