// "Manage Favorites": adds the browser's page (or a typed address) to its
// favourites with a result panel, shows the favourites in the shared editable
// list (reorder and delete are stored at once), and opens a favourite in its
// browser when the list asks through the command channel.
#pragma once

#include "browser/CPWebViewCoordinator.h"
#include "platform/NotificationCenter.h"
#include "views/Binding.h"
#include "views/ItemType.h"

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QWidget>

namespace vp {

class StoreFollower;
class TestDraggingListView1;

// The outcome of one Add.
class ResultView : public QWidget {
  Q_OBJECT
 public:
  ResultView(Binding<SaveStatus> status, CPWebViewCoordinator* viewmodel, QWidget* parent = nullptr);
  static QString getmesgstring2(SaveStatus status);
  QPushButton* dismissButton() const { return dismiss_; }
  QStringList texts() const;  // what the panel shows, top to bottom

 private:
  QPushButton* dismiss_ = nullptr;
  QList<QLabel*> labels_;
};

class EditFavoritesView : public QWidget {
  Q_OBJECT
 public:
  explicit EditFavoritesView(CPWebViewCoordinator* viewmodel, QWidget* parent = nullptr);

  QLineEdit* favoriteField() const { return field_; }
  QPushButton* addButton() const { return add_; }
  QPushButton* dismissButton() const { return dismiss_; }
  TestDraggingListView1* list() const { return list_; }
  QList<ItemType> farray() const { return farray_.get(); }
  void setFarray(const QList<ItemType>& rows) { farray_.set(rows); }
  SaveStatus savestatus() const { return savestatus_.get(); }
  bool editedurl() const { return editedurl_; }
  QDialog* resultSheet() const { return resultSheet_; }
  ResultView* resultView() const { return resultView_; }
  // Why the last Add took nothing (empty when it did).
  QString problem() const { return problem_->isVisible() ? problem_->text() : QString(); }

  void add();

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  // The rows the store holds, read again.
  void reread();
  void onNotification(const Notification& n);
  void showResult();
  void close();

  QPointer<CPWebViewCoordinator> viewmodel_;
  QString listtitle_;
  Binding<QList<ItemType>> farray_;
  Binding<SaveStatus> savestatus_{SaveStatus::failed};
  bool editedurl_ = false;
  bool reading_ = false;  // the rows being set are read from the store
  StoreFollower* follower_ = nullptr;
  QLineEdit* field_;
  QPushButton* add_;
  QLabel* problem_;
  QPushButton* dismiss_;
  TestDraggingListView1* list_;
  QPointer<QDialog> resultSheet_;
  QPointer<ResultView> resultView_;
  ScopedObserver channel_;
};

}  // namespace vp
