// The main navigation list: the index of screens. A navigation stack whose
// root is a sectioned list; each row pushes a lower-case screen identifier,
// which the router turns into a screen dressed with the close button and
// the command listener.
#pragma once

#include "app/PathStore.h"
#include "app/Router.h"
#include "views/Binding.h"
#include "views/NavigationStack.h"

#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QWidget>

namespace vp {


class MainContentView : public QWidget {
  Q_OBJECT
 public:
  struct Row {
    QString title;
    QString identifier;
  };
  struct Section {
    QString header;
    std::vector<Row> rows;
  };

  explicit MainContentView(QWidget* parent = nullptr);
  ~MainContentView() override;

  NavigationStack* navigationStack() const { return stack_; }
  QListWidget* list() const { return list_; }
  QLabel* heading() const { return heading_; }
  PathStore* pathStore() const { return pathStore_; }

  // The sections of the list, in order.
  std::vector<Section> sections() const;
  // The list row with this title (nullptr when none).
  QListWidgetItem* rowItem(const QString& title) const;

  // The identifier of the screen on show, kept per window ("navigationpath").
  QVariant navigationPath() const;
  void setNavigationPath(const QString& value);

  double w = 50.0;
  double h = 50.0;
  Binding<bool> isdummyPresented{false};
  Binding<bool> showcloudview{false};

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* destination(const QString& identifier);
  void listShown();
  void outerShown(bool appearing);

  NavigationStack* stack_ = nullptr;
  QListWidget* list_ = nullptr;
  QLabel* heading_ = nullptr;
  QPointer<PathStore> pathStore_;
  RouteContext routeContext_;
};

// Per-window storage of small values (kept while the window lives).
QVariant sceneStorageValue(const QWidget* view, const QString& key);
void setSceneStorageValue(QWidget* view, const QString& key, const QVariant& value);

}  // namespace vp
