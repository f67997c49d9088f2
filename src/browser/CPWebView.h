// Puts a browser's web view (kept by WebViewHolder) into a screen and
// attaches it to the screen's coordinator.
//
// Two screens of one browser may be alive at once (a browser tab and a pushed
// browser screen of the same identifier); the view can sit in only one of
// them, so the screen that is shown takes it, and a screen that goes away
// hands it to the most recent other screen of that browser, or back to the
// holder.
#pragma once

#include "browser/CPWebViewCoordinator.h"

#include <QPointer>
#include <QVBoxLayout>
#include <QWebEngineView>
#include <QWidget>

namespace vp {

class CPWebView : public QWidget {
  Q_OBJECT
 public:
  explicit CPWebView(CPWebViewCoordinator* viewmodel, QWidget* parent = nullptr);
  ~CPWebView() override;

  QWebEngineView* webView() const { return view_; }
  CPWebViewCoordinator* viewmodel() const { return viewmodel_; }
  // Whether the web view sits in this screen now.
  bool holdsView() const;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void takeView();

  QPointer<CPWebViewCoordinator> viewmodel_;
  QPointer<QWebEngineView> view_;
  QString identifier_;
  QVBoxLayout* layout_;
};

}  // namespace vp
