/*
 * Places the web view that WebViewHolder keeps for an identifier into a screen and moves it
 * between screens. The constructor fetches and configures the view, joins the list of live screens
 * and takes the view; showing a screen takes it again. The destructor hands a view it still holds
 * to another live screen or back to the holder.
 */
#include "browser/CPWebView.h"

#include "browser/WebViewHolder.h"
#include "platform/Print.h"

#include <QWebEngineFullScreenRequest>
#include <QWebEngineSettings>

namespace vp {

namespace {

// Live bridges, oldest first.
QList<QPointer<CPWebView>>& liveBridges() {
  static QList<QPointer<CPWebView>> list;
  return list;
}

void configure(QWebEngineView* view) {
  QWebEnginePage* page = view->page();
  page->setBackgroundColor(Qt::transparent);
  page->settings()->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
  page->settings()->setAttribute(QWebEngineSettings::FullScreenSupportEnabled, true);
  // The holder can give the same view to several screens in turn, so a property on the view keeps
  // the full-screen handler from being connected twice.
  if (!view->property("vpFullScreenHandled").toBool()) {
    view->setProperty("vpFullScreenHandled", true);
    QObject::connect(page, &QWebEnginePage::fullScreenRequested, view,
                     [](QWebEngineFullScreenRequest request) { request.accept(); });
  }
}

}  // namespace

CPWebView::CPWebView(CPWebViewCoordinator* viewmodel, QWidget* parent)
    : QWidget(parent), viewmodel_(viewmodel), layout_(new QVBoxLayout(this)) {
  layout_->setContentsMargins(0, 0, 0, 0);
  identifier_ = viewmodel ? viewmodel->myidentifier() : QStringLiteral("generic");
  view_ = WebViewHolder::shared().getWebView(identifier_);
  if (!view_) view_ = new QWebEngineView(this);  // the holder always gives one
  configure(view_);
  liveBridges().append(this);
  takeView();
  if (viewmodel_) viewmodel_->setWebView(view_);
}

CPWebView::~CPWebView() {
  print(QStringLiteral("we are cleaning up...."));
  auto& live = liveBridges();
  live.removeAll(QPointer<CPWebView>(this));
  live.removeAll(QPointer<CPWebView>());
  if (!view_ || view_->parentWidget() != this) return;
  // Runs from the newest screen back. The view must leave before this destructor ends, because
  // QWidget then deletes the children it still has.
  for (auto it = live.rbegin(); it != live.rend(); ++it) {
    CPWebView* other = *it;
    if (other && other->identifier_ == identifier_ && other->view_ == view_) {
      other->takeView();
      return;
    }
  }
  layout_->removeWidget(view_);
  WebViewHolder::shared().returnWebView(view_);
}

bool CPWebView::holdsView() const { return view_ && view_->parentWidget() == this; }

void CPWebView::takeView() {
  if (!view_ || holdsView()) return;
  // Adding the view to this layout also reparents it, which takes it out of the screen that held
  // it before.
  layout_->addWidget(view_);
  view_->show();
}

void CPWebView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  takeView();
}

}  // namespace vp
