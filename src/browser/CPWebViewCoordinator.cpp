/*
 * Drives one browser's web view: it acts as the page's navigation delegate, turns page events into
 * state published through signals, and reads and writes that browser's home page and favourites in
 * the stored settings. setWebView starts the work: delegate first, then progress and history
 * observers, then the start page. Load statuses go through one serial-numbered queue, so delayed
 * ones are applied in the order they were requested. Text to be opened passes through goTo, which
 * checks its scheme, while main-frame fragments are taken off in the navigation decision. The
 * destructor drops the observers.
 */
#include "browser/CPWebViewCoordinator.h"

#include "browser/GestureRecognizers.h"
#include "browser/WebViewHolder.h"
#include "browser/WebViewSettings.h"
#include "helpers/TextHelpers.h"
#include "platform/MainQueue.h"
#include "views/CommandChannel.h"
#include "platform/Print.h"
#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QWebEngineView>

namespace vp {

namespace {

const QString kIn = QStringLiteral("Inside CPWebViewCoordinator->");

QString viewDescription(const QWebEngineView* view) {
  if (!view) return QStringLiteral("nil");
  return QStringLiteral("Optional(<QWebEngineView: 0x%1; %2>)")
      .arg(quintptr(view), 0, 16)
      .arg(view->objectName());
}

QString historyDescription(const QList<QWebEngineHistoryItem>& items) {
  QStringList parts;
  for (const auto& item : items) parts << QStringLiteral("<HistoryItem URL = %1>").arg(printableURL(item.url(), QUrl::FullyEncoded));
  return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
}

bool isLoadableScheme(const QUrl& url) {
  static const QStringList allowed{QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("file"),
                                   QStringLiteral("about")};
  return allowed.contains(url.scheme().toLower());
}

}  // namespace

QString toString(WebLoadStatus status) {
  switch (status) {
    case WebLoadStatus::loading: return QStringLiteral("loading");
    case WebLoadStatus::done: return QStringLiteral("done");
    case WebLoadStatus::error: return QStringLiteral("error");
  }
  return {};
}

QString toString(SaveStatus status) {
  switch (status) {
    case SaveStatus::saved: return QStringLiteral("saved");
    case SaveStatus::failed: return QStringLiteral("failed");
    case SaveStatus::exists: return QStringLiteral("exists");
  }
  return {};
}

QString describeOptionalUrl(const std::optional<QUrl>& url) {
  return url ? QStringLiteral("Optional(") + printableURL(*url, QUrl::FullyEncoded) + QLatin1Char(')') : QStringLiteral("nil");
}

// Adds a viewport element to the head of the document. didFinish runs it in the page once loading
// ends, so the text is built once and shared by all coordinators.
const QString& CPWebViewCoordinator::viewportScript() {
  static const QString script = QStringList{
      QStringLiteral("var meta = document.createElement('meta');"),
      QStringLiteral("meta.name = 'viewport';"),
      QStringLiteral("meta.content = 'width=device-width, initial-scale=1.0, maximum-scale=3.0, user-scalable=yes';"),
      QStringLiteral("var head = document.getElementsByTagName('head')[0];"),
      QStringLiteral("head.appendChild(meta);"),
  }.join(QLatin1Char('\n'));
  return script;
}

CPWebViewCoordinator::CPWebViewCoordinator() {
  print(kIn + QStringLiteral("init() ....... INIT-INIT-INIT...[") + myidentifier_ + QLatin1Char(']'));
}

CPWebViewCoordinator::CPWebViewCoordinator(const QString& identifier) {
  myidentifier_ = identifier;
  print(kIn + QStringLiteral("init(_:) ....... INIT-INIT-INIT  myidentifier = [") + identifier + QLatin1Char(']'));
}

CPWebViewCoordinator::~CPWebViewCoordinator() {
  print(kIn + QStringLiteral("deinit .......DEINIT..DEINIT..DEINIT..[") + myidentifier_ + QLatin1Char(']'));
  removestuff();
}

WebPage* CPWebViewCoordinator::page() const { return WebViewHolder::pageOf(webView_); }

// Prefers the page's own active URL and falls back to the view's when the view has no WebPage. An
// empty URL comes back as nullopt, so callers need to test for one case only.
std::optional<QUrl> CPWebViewCoordinator::viewUrl() const {
  if (!webView_) return std::nullopt;
  const WebPage* p = page();
  const QUrl url = p ? p->activeUrl() : webView_->url();
  if (url.isEmpty()) return std::nullopt;
  return url;
}

// Like the setters below, returns without a signal when the value is unchanged, and stores the new
// value before emitting, so a listener that reads the state back sees the new one.
void CPWebViewCoordinator::setCurrenturl(const std::optional<QUrl>& url) {
  if (url == currenturl_) return;
  currenturl_ = url;
  emit currenturlChanged(currenturl_);
}

void CPWebViewCoordinator::setCanGoBack(bool v) {
  if (v == canGoBack_) return;
  canGoBack_ = v;
  emit canGoBackChanged(v);
}

void CPWebViewCoordinator::setCanGoForward(bool v) {
  if (v == canGoForward_) return;
  canGoForward_ = v;
  emit canGoForwardChanged(v);
}

void CPWebViewCoordinator::setShowProgressView(bool v) {
  if (v == showProgressView_) return;
  showProgressView_ = v;
  emit showProgressViewChanged(v);
}

void CPWebViewCoordinator::setEstimatedProgress(double p) {
  if (p == estimatedcprogress_) return;
  estimatedcprogress_ = p;
  emit estimatedcprogressChanged(p);
}

void CPWebViewCoordinator::applyStatus(WebLoadStatus status) {
  if (status == loadstatus_) return;
  loadstatus_ = status;
  emit loadstatusChanged(status);
}

// Applies what is still queued before the new status, so that an older delayed status cannot land
// after it. With serials 4 and 5 pending, both are applied, the counter moves to 6 and the status
// is set; when the timers for 4 and 5 fire later, their entries are already gone and nothing
// changes.
void CPWebViewCoordinator::setStatusNow(WebLoadStatus status) {
  applyStatusesThrough(statusSerial_);
  ++statusSerial_;
  applyStatus(status);
}

// Statuses are applied in the order they were requested, even when a later one has the shorter
// delay. If done is queued for 0.1 s as serial 7 and loading for 0.01 s as serial 8, the timer of
// 8 fires first and applies 7, then 8; the timer of 7 then finds nothing to do.
void CPWebViewCoordinator::setStatusAfter(double seconds, WebLoadStatus status) {
  const quint64 serial = ++statusSerial_;
  pendingStatuses_.push_back({serial, status});
  MainQueue::asyncAfter(seconds, [this, serial] { applyStatusesThrough(serial); }, this);
}

// Serials grow and entries are added at the back, so the queue is sorted and looking at its front
// is enough. Applying a status equal to the current one emits nothing.
void CPWebViewCoordinator::applyStatusesThrough(quint64 serial) {
  // Taken off the queue before it is applied: a listener may schedule more.
  while (!pendingStatuses_.empty() && pendingStatuses_.front().serial <= serial) {
    const WebLoadStatus next = pendingStatuses_.front().status;
    pendingStatuses_.pop_front();
    applyStatus(next);
  }
}

// The delegate has to be in place before setupstuff, which may lead to the first load: the
// fragment rule and the status changes depend on the delegate calls.
void CPWebViewCoordinator::setWebView(QWebEngineView* view) {
  webView_ = view;
  print(kIn + QStringLiteral("...webView.didSet for[") + myidentifier_ + QLatin1Char(']'));
  if (WebPage* p = page()) p->setNavigationDelegate(this);
  setupstuff();
}

void CPWebViewCoordinator::setupstuff() {
  print(kIn + QStringLiteral("setupstuff() .......webview is: ") + viewDescription(webView_));
  if (WebPage* p = page()) {
    // Drops the earlier connection first, so that attaching a view again does not report progress
    // twice or keep listening to a former page.
    disconnect(progressObservation_);
    progressObservation_ = connect(p, &WebPage::estimatedProgressChanged, this,
                                   [this] { observeValue(QStringLiteral("estimatedProgress")); });
  }
  if (webView_) {
    // A recogniser holds its target weakly: once this coordinator is gone it
    // does nothing.
    QPointer<CPWebViewCoordinator> self(this);
    new WebViewClickRecognizer(webView_, this, [self] { if (self) self->handleTap(); }, 3);
    new WebViewPanRecognizer(webView_, this, [self] { if (self) self->handleSwipe(); }, 2);
  }
  setObservers();
  getStartUpURL();
}

// Connects the history signals of the current page, replacing earlier connections, so it can be
// called again after the view changes. The handlers ask for the page anew when they run, since the
// view may be gone by then.
void CPWebViewCoordinator::setObservers() {
  print(kIn + QStringLiteral("setObservers() ......."));
  disconnect(goBackObserver_);
  disconnect(goForwardObserver_);
  disconnect(backForwardListObserver_);
  goBackObserver_ = goForwardObserver_ = backForwardListObserver_ = {};
  WebPage* p = page();
  if (!p) return;
  goBackObserver_ = connect(p, &WebPage::canGoBackChanged, this, [this] {
    WebPage* p = page();
    if (!p) return;
    print(QStringLiteral("webView?.observe(.canGoBack..."));
    setCanGoBack(p->canGoBack());
    const auto list = p->backList();
    print(QStringLiteral("webView.backForwardList.backList:"));
    print(historyDescription(list));
    for (const auto& item : list) print(QStringLiteral("BACKList => ") + printableURL(item.url(), QUrl::FullyEncoded));
    // The list has the last word: whatever the page's flag said above, going back is offered
    // exactly when the back list has entries. The forward handler works the same way.
    setCanGoBack(!list.isEmpty());
  });
  goForwardObserver_ = connect(p, &WebPage::canGoForwardChanged, this, [this] {
    WebPage* p = page();
    if (!p) return;
    print(QStringLiteral("webView?.observe(.canGoForward..."));
    setCanGoForward(p->canGoForward());
    const auto list = p->forwardList();
    print(QStringLiteral("webView.backForwardList.forwardList:"));
    print(historyDescription(list));
    for (const auto& item : list) print(QStringLiteral("FORWARDList => ") + printableURL(item.url(), QUrl::FullyEncoded));
    setCanGoForward(!list.isEmpty());
  });
  backForwardListObserver_ = connect(p, &WebPage::backForwardListChanged, this, [this] {
    WebPage* p = page();
    if (!p) return;
    const auto back = p->backList();
    const auto forward = p->forwardList();
    // One flat list with the back entries ahead of the forward ones, stored before the signal so
    // that listeners read the new history.
    backForwardList_ = back + forward;
    emit backForwardListChanged();
    print(QStringLiteral("webView.backForwardList.backList:"));
    print(historyDescription(back));
    print(QStringLiteral("webView.backForwardList.forwardList:"));
    print(historyDescription(forward));
  });
}

// Disconnecting a connection that was never made or is already cleared does nothing, so this may
// run without any observers in place, as when no view was ever attached.
void CPWebViewCoordinator::removestuff() {
  print(kIn + QStringLiteral("removestuff() ......."));
  if (webView_) disconnect(progressObservation_);
  disconnect(goBackObserver_);
  disconnect(goForwardObserver_);
  disconnect(backForwardListObserver_);
  goBackObserver_ = goForwardObserver_ = backForwardListObserver_ = {};
}

// Takes the progress now and publishes that value 0.1 s later, so a later change does not alter
// what an earlier call reports. Progress above 0.98 also queues done: 0.99 does, exactly 0.98 does
// not. The status can therefore reach done before didFinish is called.
void CPWebViewCoordinator::observeValue(const QString& keyPath) {
  print(kIn + QStringLiteral("observeValue(forKeyPath:of:change:context:) ......."));
  if (keyPath != QStringLiteral("estimatedProgress")) return;
  WebPage* p = page();
  if (!p) return;
  const double progress = p->estimatedProgress();
  print(QStringLiteral("Estimated progress:  ") + describe(progress));
  MainQueue::asyncAfter(0.1, [this, progress] { setEstimatedProgress(progress); }, this);
  if (progress > 0.98) setStatusAfter(0.1, WebLoadStatus::done);
}

// Reads the stored home page and loads it unless the view already shows something. While the store
// does not know its values yet, it registers itself to run again and loads nothing; the second run
// then takes the home page and goes through the same checks, so a page opened in the meantime is
// not replaced.
void CPWebViewCoordinator::getStartUpURL() {
  if (!webView_) {
    print(kIn + QStringLiteral("getStartUpURL() .......webview is: NIL ??"));
    return;
  }
  print(kIn + QStringLiteral("getStartUpURL() .......webview is: ") + viewDescription(webView_));
  print(QStringLiteral("trying to get prefs for: ") + myidentifier_);
  // Until the store knows the user's values (its file read whole, and a file
  // set aside as unreadable merged back or given up on), the home page it
  // answers is the factory's, not the user's: nothing is taken from it, and
  // the home page loads once the values are known.
  UserDefaults& defaults = UserDefaults::standard();
  const bool known = defaults.knowsItsValues();
  if (known) {
    const QVariant entry = getWebViewSetting(myidentifier_);
    if (isDictionary(entry)) {
      const QVariant home = toMap(entry).value(WebSettingKeys::homeUrl);
      // A home page that is missing or not text leaves the previous string in place, and the load
      // below goes on with that.
      if (isText(home)) myhomeurlstring_ = home.toString();
    } else {
      print(QStringLiteral("what the heck...."));
    }
  }

  // The view outlives its screens in the holder, so it may arrive with a page loaded. Such a page
  // is kept and its address published as the current one.
  const QString shown = webView_->url().isEmpty() ? QString() : absoluteText(webView_->url());
  if (!shown.isEmpty()) {
    print(QStringLiteral("THERE is a page already set = ") + shown);
    MainQueue::asyncAfter(0.25, [this, shown] { setCurrenturl(QUrl(shown)); }, this);
    print(QStringLiteral("NO NEED to load - as page should already be there...???"));
    // Here the repeat serves to pick up the user's home page for gohome; the page on show stays.
    if (!known) defaults.whenItKnowsItsValues(this, [this] { getStartUpURL(); });
    return;
  }
  if (!known) {
    print(QStringLiteral("the preferences are still being read; the home page loads once they are"));
    defaults.whenItKnowsItsValues(this, [this] { getStartUpURL(); });
    return;
  }
  print(QStringLiteral("we need to load a home page"));
  const std::optional<QString> startup = formalizeURLString(myhomeurlstring_);
  if (!startup) {
    print(kIn + QStringLiteral("getStartUpURL() .......startupurlstring is: empty or NIL???"));
    return;
  }
  print(QStringLiteral("SHOULD AUTO LOAD PAGE => ") + *startup);
  const QString text = *startup;
  MainQueue::asyncAfter(0.25, [this, text] { goTo(text); }, this);
}

void CPWebViewCoordinator::goBack() {
  if (webView_) webView_->back();
}

void CPWebViewCoordinator::goFoward() {
  if (webView_) webView_->forward();
}

// Needs a published current URL. The status is set at once, not queued, so a done still pending
// from the previous load is applied before loading and cannot cover it afterwards.
void CPWebViewCoordinator::reload() {
  if (!currenturl_) {
    print(kIn + QStringLiteral("reload() .......currenturl = NIL..."));
    return;
  }
  setStatusNow(WebLoadStatus::loading);
  if (webView_) webView_->reload();
}

// The way in for typed text, the home page and favourites. The text is normalised, its scheme
// checked against the allowed list, and the result handed to the page; text that fails a step
// loads nothing and leaves the status alone.
void CPWebViewCoordinator::goTo(const QString& text) {
  print(kIn + QStringLiteral("goto(_:) .......id = [") + myidentifier_ + QLatin1Char(']'));
  const std::optional<QString> formal = formalizeURLString(text);
  if (!formal) return;
  // Typed text, a stored home page or a synced favourite never runs script
  // or inline content in the current page.
  const QUrl loose(*formal, QUrl::TolerantMode);
  if (!loose.scheme().isEmpty() && !isLoadableScheme(loose)) {
    print(kIn + QStringLiteral("goto(_:) .......refusing to load [") + *formal +
          QStringLiteral("]: only http, https, file and about addresses are opened"));
    return;
  }
  // Parsed a second time, strictly: the tolerant reading above repairs malformed text and serves
  // to find the scheme, while this one rejects such text, and an invalid URL is not loaded.
  const QUrl url(*formal, QUrl::StrictMode);
  if (!url.isValid() || url.isEmpty()) return;
  if (WebPage* p = page()) p->load(url);
  setStatusAfter(0.1, WebLoadStatus::loading);
}

void CPWebViewCoordinator::gohome() {
  print(kIn + QStringLiteral("gohome() .......--------"));
  print(kIn + QStringLiteral("gohome() .......id = [") + myidentifier_ + QLatin1Char(']'));
  const std::optional<QString> formal = formalizeURLString(myhomeurlstring_);
  if (formal)
    goTo(*formal);
  else
    print(QStringLiteral("what BAD?? -> myhomeurlstring = [") + myhomeurlstring_ + QLatin1Char(']'));
}

void CPWebViewCoordinator::handleSwipe() {
  print(kIn + QStringLiteral("handleSwipe(_:) .......--------"));
  print(kIn + QStringLiteral("handleSwipe(_:) .......id = [") + myidentifier_ + QLatin1Char(']'));
  print(QStringLiteral("SWIPED DOWN - two fingers..."));
  MainQueue::asyncAfter(
      0.1,
      [this] {
        // The flag is read when the delay has passed, not when the gesture came, so two quick
        // swipes flip it twice and end where they began.
        setShowProgressView(!showProgressView_);
        toggleTabBar();
      },
      this);
}

void CPWebViewCoordinator::toggleTabBar() {
  print(kIn + QStringLiteral("toggleTabBar() .......--------"));
  // The closure captures nothing from this object, so the command does not depend on the
  // coordinator still being alive when it runs.
  MainQueue::async([] { postCommand({{command::commandKey, command::toggleTabBar}}); });
}

void CPWebViewCoordinator::handleTap() {
  print(kIn + QStringLiteral("handleTap(_:) .......--------"));
  print(kIn + QStringLiteral("handleTap(_:) .......id = [") + myidentifier_ + QLatin1Char(']'));
  print(QStringLiteral("TAPPPPP detected!========="));
}

void CPWebViewCoordinator::saveNewHomeUrl(const QString& newurlstring) {
  print(kIn + QStringLiteral("saveNewHomeUrl(_:) ....newurlstring = ") + newurlstring + QStringLiteral(".."));
  print(kIn + QStringLiteral("saveNewHomeUrl(_:) ....self.currenturl = ") + describeOptionalUrl(currenturl_) +
        QStringLiteral("..."));
  if (!currenturl_) return;
  const QVariant entry = getWebViewSetting(myidentifier_);
  // When the lookup gives no dictionary for this identifier, nothing is written, so saving a home
  // page does not create a partial entry.
  if (!isDictionary(entry)) return;
  // The home page alone: the rest of the entry stays as the store holds it.
  saveWebViewSetting(myidentifier_, WebSettingKeys::homeUrl, absoluteText(*currenturl_));
}

// All or nothing: a single entry that is not text makes the whole result nullopt, so a list of two
// texts and a number counts as no favourites. A stored empty array gives an empty list, not
// nullopt.
std::optional<QStringList> CPWebViewCoordinator::retrieveFavoritesNEW() {
  print(kIn + QStringLiteral("retrieveFavoritesNEW() ......."));
  const QVariant value = getWebViewSetting(myidentifier_, WebSettingKeys::favoriteUrls);
  if (isArray(value)) {
    QStringList out;
    bool allText = true;
    for (const QVariant& v : toList(value)) {
      if (!isText(v)) {
        allText = false;
        break;
      }
      out << v.toString();
    }
    if (allText) return out;
  }
  print(kIn + QStringLiteral("retrieveFavoritesNEW() .......NO favorites for ") + myidentifier_);
  return std::nullopt;
}

SaveStatus CPWebViewCoordinator::saveAsFavoriteNEW(const QString& urlstring) {
  print(kIn + QStringLiteral("saveAsFavoriteNEW(_:) ......."));
  QStringList list;
  const QVariant value = getWebViewSetting(myidentifier_, WebSettingKeys::favoriteUrls);
  if (isArray(value)) {
    for (const QVariant& v : toList(value)) {
      if (!isText(v)) {
        list.clear();
        break;
      }
      list << v.toString();
    }
  }
  // A favourite that is already stored moves to the end instead of appearing twice. Saving a into
  // [a, b, c] stores [b, c, a] and returns exists; saving d stores [a, b, c, d] and returns saved.
  const qsizetype found = list.indexOf(urlstring);
  if (found >= 0) list.removeAt(found);
  list << urlstring;
  saveWebViewSetting(myidentifier_, WebSettingKeys::favoriteUrls, QVariant(list));
  return found >= 0 ? SaveStatus::exists : SaveStatus::saved;
}

// The other two overloads end here. The whole list is checked before anything is written, so one
// entry that is not text leaves the stored favourites untouched, while an empty list is saved and
// clears them.
void CPWebViewCoordinator::saveoutFavoritesNew(const QVariantList& list) {
  print(kIn + QStringLiteral("saveoutFavoritesNew(_:) ......."));
  QStringList texts;
  for (const QVariant& v : list) {
    if (!isText(v)) return;
    texts << v.toString();
  }
  saveWebViewSetting(myidentifier_, WebSettingKeys::favoriteUrls, QVariant(texts));
}

void CPWebViewCoordinator::saveoutFavoritesNew(const QList<ItemType>& rows) {
  saveoutFavoritesNew(asStrings(rows));
}

void CPWebViewCoordinator::saveoutFavoritesNew(const QStringList& list) {
  QVariantList values;
  for (const QString& s : list) values << s;
  saveoutFavoritesNew(values);
}

// ---- navigation delegate ----

bool CPWebViewCoordinator::decidePolicyForNavigationAction(WebPage* page, const QUrl& url,
                                                           QWebEnginePage::NavigationType, bool isMainFrame) {
  // Main-frame pages open without their fragment. A request for page#part is refused, page is
  // remembered as pending and loaded instead; when that request arrives here it has no fragment,
  // clears the pending mark and is allowed. Another page#part that comes in between is refused
  // without starting a second load.
  const QString line = kIn + QStringLiteral("webView(_:decidePolicyFor:decisionHandler:) .......navigationAction");
  print(line);
  if (url.isEmpty()) return false;
  // An address that ends in a bare # has an empty fragment and passes unchanged.
  if (!url.hasFragment() || url.fragment().isEmpty()) {
    if (url == defragmentPending_) defragmentPending_.clear();
    return true;
  }
  // A sub-frame's own fragment concerns that frame only.
  if (!isMainFrame) return true;
  const QUrl stripped = url.adjusted(QUrl::RemoveFragment);
  // Goes on only if removing the fragment changes the address. Otherwise the replacement load
  // would be the same request again and would be refused in turn, without end.
  if (!stripped.isValid() || absoluteText(stripped) == absoluteText(url)) return true;
  print(line + QStringLiteral(" -> using NO FRAGMENT..."));
  if (stripped == defragmentPending_) return false;  // already on its way
  defragmentPending_ = stripped;
  // The load is queued so that it starts after this decision has been returned. The page may be
  // deleted in the meantime, hence the weak pointer.
  QPointer<WebPage> target(page);
  MainQueue::async([target, stripped] {
    if (target) target->load(stripped);
  });
  return false;
}

bool CPWebViewCoordinator::decidePolicyForNavigationResponse(WebPage*) {
  print(kIn + QStringLiteral("webView(_:decidePolicyFor:decisionHandler:) .......navigationResponse"));
  return true;
}

void CPWebViewCoordinator::didStartProvisionalNavigation(WebPage* page) {
  print(kIn + QStringLiteral("webView(_:didStartProvisionalNavigation:) ......."));
  setStatusAfter(0.01, WebLoadStatus::loading);
  MainQueue::asyncAfter(
      0.01,
      [this] {
        // The address is read when the delay has passed, so it is the one the page reports then.
        // Without an address the current URL keeps its last value.
        if (const auto url = viewUrl()) {
          print(QStringLiteral("url is ") + absoluteText(*url));
          setCurrenturl(url);
        }
      },
      this);
}

void CPWebViewCoordinator::didCommit(WebPage*) {
  print(kIn + QStringLiteral("webView(_:didCommit:) ......."));
  if (const auto url = viewUrl()) {
    print(QStringLiteral("url is ") + absoluteText(*url));
    // Recorded at commit and not at the provisional start, so a navigation that fails before
    // committing does not count as visited.
    lastvisitedurlstring_ = absoluteText(*url);
  }
  setStatusAfter(0.01, WebLoadStatus::loading);
}

void CPWebViewCoordinator::didFinish(WebPage* page) {
  print(kIn + QStringLiteral("webView(_:didFinish:) ......."));
  // The script is passed as a JSON string literal, which takes care of quotes and line breaks. Qt
  // writes JSON documents from arrays or objects, so the text goes into a one-element array and
  // the brackets are cut off: ["x"] becomes "x". The indirect eval runs it in the global scope, as
  // a script of the page would run.
  if (page) {
    // Run the script as the page's own, reporting what it throws.
    const QString wrapped =
        QStringLiteral("(function(){try{(0,eval)(%1);return null;}catch(e){return String(e);}})()")
            .arg(QString::fromUtf8(QJsonDocument(QJsonArray{viewportScript()}).toJson(QJsonDocument::Compact))
                     .mid(1)
                     .chopped(1));
    // The wrapper returns null on success and the error's text when the script throws, so a string
    // result means failure.
    page->runJavaScript(wrapped, [](const QVariant& result) {
      if (result.typeId() == QMetaType::QString) print(QStringLiteral("Error injecting JS: ") + result.toString());
    });
  }
  // Progress above 0.98 may have queued done already; the repeat then emits no signal unless
  // another status came between.
  setStatusAfter(0.1, WebLoadStatus::done);
}

void CPWebViewCoordinator::didFail(WebPage*, const WebError& error) {
  print(kIn + QStringLiteral("webView(_:didFail:withError:) .......error = ") + error.description());
  setStatusAfter(0.01, WebLoadStatus::error);
  if (const auto url = viewUrl()) print(QStringLiteral("failed url is ") + absoluteText(*url));
}

void CPWebViewCoordinator::didFailProvisionalNavigation(WebPage*, const WebError& error) {
  print(kIn + QStringLiteral("webView(_:didFailProvisionalNavigation:withError:) .......error = ") +
        error.description());
  // Set at once so that the loading queued by didStartProvisionalNavigation, if its 0.01 s have
  // not passed yet, is applied first and does not follow this done.
  setStatusNow(WebLoadStatus::done);
}

}  // namespace vp
