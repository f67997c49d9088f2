// The to-do screen: the list of a to-do server's items, refreshed every
// 2.0 s, on the host of the remembered Bonjour service (followed while the
// screen is shown), one picked in a pop-over, or one typed by hand.
#pragma once

#include "network/BonjourPicker.h"
#include "network/TodoAPI.h"
#include "views/ObservableUserDefaults.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QWidget>

#include <memory>

namespace vp {
class RepeatingTimer;
}
class TestBonjourView;
class QMenu;

class TestToDoView : public QWidget {
  Q_OBJECT
 public:
  explicit TestToDoView(QWidget* parent = nullptr);
  ~TestToDoView() override;

  TodoAPI& api() const { return *api_; }
  QString hostip() const { return hostip_; }
  QLineEdit* hostField() const { return tempip_; }
  QLineEdit* titleField() const { return newTitle_; }
  QLabel* hostLine() const { return hostLine_; }
  QPushButton* button(const QString& title) const;
  QListWidget* list() const { return list_; }
  // The titles of the rows, top to bottom.
  QStringList rowTitles() const;
  // A row, and its mark (tapping it toggles the item). A right click on a
  // row opens a menu with its "Delete".
  QWidget* row(int at) const;
  QWidget* rowMark(int at) const;
  // What the list's delete action does with the rows at these positions:
  // deletes the items they show.
  void deleteRows(QList<int> rows);
  TestBonjourView* popover() const;
  bool isWatching() const { return observableDefaults_ != nullptr; }

  void trytoAddTodo();

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  static std::optional<DiscoveredServiceCodable> loadSaved(const QString& key);
  void reloadsetting();
  void setupObservers();
  void changeIp();
  void openPopover();
  void showHost();
  void showTodos();
  void addRow(int at, const QString& key);
  void showRow(int at, const TodoItem& todo);
  // The item a row shows, as the client lists it now.
  std::optional<TodoItem> todoOfRow(int at) const;
  void fillContextMenu(QMenu* menu, const QPoint& at);

  std::unique_ptr<vp::ObservableUserDefaults> observableDefaults_;
  std::shared_ptr<TodoAPI> api_;
  QString hostip_;
  QLineEdit* tempip_;
  QLineEdit* newTitle_;
  QLabel* hostLine_;
  QListWidget* list_;
  QPointer<QWidget> popover_;
  vp::RepeatingTimer* timer_ = nullptr;
};
