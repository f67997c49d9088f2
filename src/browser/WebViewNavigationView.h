// The bar above a browser's page: an address face (back, reload, forward, the
// address field) or an action face (favourites, home, save as home, settings,
// cloud favourites), switched by a gear button, over a progress row shown
// while a page loads. Also the small views of the browser: the icon picker of
// the action face and the spinning progress overlay.
#pragma once

#include "browser/CPWebViewCoordinator.h"
#include "browser/SpinningCircleProgress.h"
#include "views/Binding.h"

#include <QButtonGroup>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QSizeF>
#include <QStackedWidget>
#include <QToolButton>
#include <QVariantAnimation>
#include <QWidget>

namespace vp {

// The five-icon segmented control. Picking segment N sets the bound index to
// N; 0.1 s later the control shows no selection again and the index becomes 0.
class mySegmentedPicker : public QWidget {
  Q_OBJECT
 public:
  mySegmentedPicker(Binding<int> pickedindex, int selectedtag, QWidget* parent = nullptr);
  int selectedtag() const { return selectedtag_; }
  void setSelectedtag(int tag);
  QToolButton* segment(int tag) const;  // tags 1 to 5

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  Binding<int> pickedindex_;
  int selectedtag_;
  QButtonGroup* group_;
};

// The large percentage and spinning arc shown over the page while it loads.
class SpinningProgressView : public QWidget {
  Q_OBJECT
 public:
  explicit SpinningProgressView(CPWebViewCoordinator* viewmodel, QWidget* parent = nullptr);
  QString text() const;
  double rotateDegrees() const { return rotateDegrees_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  QPointer<CPWebViewCoordinator> viewmodel_;
  QLabel* label_;
  double rotateDegrees_ = 0.0;
  bool dospin_ = true;
  QVariantAnimation spin_;
};

class WebViewNavigationView : public QWidget {
  Q_OBJECT
 public:
  explicit WebViewNavigationView(CPWebViewCoordinator* viewmodel, QWidget* parent = nullptr);
  ~WebViewNavigationView() override;

  void handleSegmentedAction(int value);
  void doSaveHomeUrl();

  // For the screen and for tests.
  CPWebViewCoordinator* viewmodel() const { return viewmodel_; }
  QLineEdit* addressField() const { return address_; }
  QToolButton* backButton() const { return back_; }
  QToolButton* forwardButton() const { return forward_; }
  QToolButton* reloadButton() const { return reload_; }
  QToolButton* clearButton() const { return clear_; }
  QToolButton* gearButton() const { return gear_; }
  mySegmentedPicker* picker() const { return picker_; }
  QWidget* progressRow() const { return progressRow_; }
  // The popover a long press on the back button opens, while it shows.
  QWidget* backPopover() const { return popover_; }
  QLabel* progressLabel() const { return progressLabel_; }
  QProgressBar* progressBar() const { return progressBar_; }
  int currentindex() const { return currentindex_; }
  int actionindex() const { return actionindex_(); }
  QSizeF parentsize() const { return parentsize_; }
  QSizeF getPopoverSize() const;
  // The sheet or confirmation on screen, if any.
  QDialog* sheet() const { return sheet_; }
  QMessageBox* confirmation() const { return confirm_; }
  QString myurlstring() const;
  bool ison() const { return ison_; }
  // The gear button's context menu (the caller owns it).
  QMenu* gearMenu();

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* view1();
  void addressBoxAppeared();
  QWidget* actionFace();
  void setCurrentIndex(int index);
  void followCurrentUrl(const std::optional<QUrl>& url);
  void submitAddress();
  void updateProgressRow();
  void updateArrows();
  void openSheet(QWidget* content, bool sized);
  void openSettingsSheet();
  void settingsCompletion(bool saved);
  void confirmSaveHomeUrl();
  void showBackPopover();

  QPointer<CPWebViewCoordinator> viewmodel_;
  QString mycurrenturlstring_;
  int currentindex_ = 0;
  Binding<int> actionindex_{-1};
  bool ison_ = false;
  QSizeF parentsize_{0, 0};

  QStackedWidget* faces_;
  QToolButton* back_;
  QToolButton* reload_;
  QToolButton* forward_;
  QLineEdit* address_;
  QToolButton* clear_;
  QToolButton* gear_;
  mySegmentedPicker* picker_;
  QWidget* progressRow_;
  QLabel* progressLabel_;
  QProgressBar* progressBar_;
  QPointer<QDialog> sheet_;
  QPointer<QMessageBox> confirm_;
  QPointer<QWidget> popover_;
  QTimer* longPress_;
  QWidget* addressBox_ = nullptr;
  int parentSizeObserver_ = 0;
};

}  // namespace vp
