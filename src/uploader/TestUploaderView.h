// The photo uploader's main screen: the start/pause button, the folders, the
// login, debug and operation panels, the counts with their folder actions,
// the forever loop's countdown and the list of the uploads under way.
#pragma once

#include "UploaderPanels.h"
#include "WatcherModel.h"

#include "views/Binding.h"

#include <QListWidget>
#include <QBoxLayout>
#include <QMenu>
#include <QScrollArea>
#include <QWidget>

#include <memory>

namespace vp {

class MyDisclosureGroup;

class TestUploaderView : public QWidget {
  Q_OBJECT
 public:
  explicit TestUploaderView(QWidget* parent = nullptr);
  ~TestUploaderView() override;

  WatcherModel* model() const { return model_.get(); }
  ProfileHolder* settingsManager1() const { return settingsManager1_.get(); }
  QPushButton* startButton() const { return start_; }
  PauseIndicatorView* indicator() const { return indicator_; }
  QLabel* rootLabel() const { return rootLabel_; }
  QLabel* errorLabel() const { return errorLabel_; }
  QList<MyDisclosureGroup*> groups() const { return groups_; }
  LoginViewNew* loginView() const { return login_; }
  DebugPrefView* debugView() const { return debug_; }
  OperationSettingView* operationView() const { return operation_; }
  UploadStatsView* statsView() const { return stats_; }
  QLabel* failedCount() const { return failed_; }
  QLabel* doneCount() const { return done_; }
  QLabel* sourceCount() const { return source_; }
  QLabel* countdownText() const { return countdownText_; }
  TimerView* timerView() const { return timerView_; }
  QPushButton* clearListButton() const { return clearList_; }
  QListWidget* uploadList() const { return list_; }
  // The rows shown, in order.
  QList<UploadRowView*> rows() const;
  // The open missing-folder alert, if any.
  QMessageBox* missingFolderAlert() const { return alert_; }
  // The entries of one count's context menu: 0 failed, 1 done, 2 source.
  QMenu* contextMenu(int which);

 protected:
  void showEvent(QShowEvent*) override;
  void hideEvent(QHideEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void startPressed();
  void showMissingFolderAlert();
  void refresh();
  // Walks the three folders for their counts on a worker, one walk at a
  // time (asked again meanwhile: once more after it), and shows them.
  void recount();
  void refreshList();
  void refreshCountdown();
  // Fits the controls to the window: the statistics beside the debug panel
  // or below it, and the controls' height, which leaves the list its room.
  void fitToWindow();
  UploadRowView* rowAt(int index) const;

  // The list's least height, a few rows, however small the window, and the
  // controls' least height while they have more to show.
  static constexpr int kListMinimum = 150;
  static constexpr int kControlsMinimum = 120;

  std::unique_ptr<WatcherModel> model_;
  std::unique_ptr<ProfileHolder> settingsManager1_;
  std::unique_ptr<ProfileHolder> settingsManager2_;
  Binding<bool> isExpanded1_{true};
  Binding<bool> isExpanded2_{true};
  bool dummytoggle_ = false;
  bool lastLoopFlag_ = false;

  QScrollArea* page_;
  QScrollArea* controlsScroll_;
  QWidget* controlsPage_;
  QBoxLayout* debugRow_;
  QBoxLayout* statusRow_;
  QWidget* statusBar_;
  QPushButton* start_;
  PauseIndicatorView* indicator_;
  QLabel* rootLabel_;
  QLabel* errorLabel_;
  QList<MyDisclosureGroup*> groups_;
  LoginViewNew* login_;
  DebugPrefView* debug_;
  OperationSettingView* operation_;
  UploadStatsView* stats_;
  QLabel* failed_;
  QLabel* done_;
  QLabel* source_;
  QWidget* countdownArea_;
  QLabel* countdownText_;
  TimerView* timerView_ = nullptr;
  QPushButton* clearList_;
  QListWidget* list_;
  QPointer<QMessageBox> alert_;
  std::vector<Cancellable> subs_;
  RedrawScheduler redraw_;
  RedrawScheduler fitPending_;
  bool counting_ = false;
  bool countAgain_ = false;
};

}  // namespace vp
