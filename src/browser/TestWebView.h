// The browser screens: the screen of one browser (navigation bar over the
// page, progress overlay while loading) and the wrapper of a browser tab,
// which keeps the screen behind the owner's authentication while the
// browser's "requireauthentication" setting is true and follows changes of
// that setting.
#pragma once

#include "browser/CPWebView.h"
#include "browser/CPWebViewCoordinator.h"
#include "browser/RevealAnimation.h"
#include "browser/WebViewNavigationView.h"
#include "views/ObservableUserDefaults.h"

#include <QPointer>
#include <QWidget>

#include <memory>

namespace vp {

class ConditionalModifier;
class StoreWaitNotice;

class TestWebViewContentView : public QWidget {
  Q_OBJECT
 public:
  explicit TestWebViewContentView(const QString& identifier, QWidget* parent = nullptr);

  CPWebViewCoordinator* viewmodel() const { return viewmodel_; }
  WebViewNavigationView* navigationBar() const { return bar_; }
  // Slides the navigation bar in and out as doshowtopview changes.
  RevealAnimation* navigationBarReveal() const { return barReveal_; }
  CPWebView* webArea() const { return web_; }
  SpinningProgressView* progressOverlay() const { return overlay_; }
  bool doshowtopview() const { return doshowtopview_; }
  // -10 while the navigation bar shows (the web view reaches 10 points up
  // under it), 0 otherwise.
  int webTopInset() const;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void setDoshowtopview(bool show);
  void placeOverlay();
  void placeWebArea();

  CPWebViewCoordinator* viewmodel_;
  bool doshowtopview_ = true;
  WebViewNavigationView* bar_;
  RevealAnimation* barReveal_;
  QWidget* webSlot_;
  CPWebView* web_;
  SpinningProgressView* overlay_;
  bool appeared_ = false;
};

class TestWebViewNew : public QWidget {
  Q_OBJECT
 public:
  TestWebViewNew(const QString& identifier, bool mustauthenticate, QWidget* parent = nullptr);
  ~TestWebViewNew() override;

  QString identifier() const { return identifier_; }
  bool mustauthenticate() const { return mustauthenticate_; }
  QString homeurl() const { return homeurl_; }
  TestWebViewContentView* screen() const { return screen_; }
  // The gate while it is applied.
  QWidget* gate() const;
  ObservableUserDefaults* observableDefaults() const { return observableDefaults_.get(); }
  // Says that the browser waits for the preferences while it does.
  StoreWaitNotice* waitNotice() const { return waitNotice_; }

  void updateFlag();
  void setupObservers();

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void setMustAuthenticate(bool value);
  void readHome(const QString& label);

  const QString identifier_;
  std::unique_ptr<ObservableUserDefaults> observableDefaults_;
  bool mustauthenticate_;
  QString homeurl_;
  TestWebViewContentView* screen_;
  ConditionalModifier* conditional_;
  StoreWaitNotice* waitNotice_;
};

// The browser screen the router shows for "webview": browser "AAAA", behind
// the same gate as its tab while the browser requires authentication.
QWidget* makeWebViewScreen(const QString& identifier = QStringLiteral("AAAA"));

}  // namespace vp
