// The tab shell: six tabs (home, the main list, four browsers) under a tab
// bar that starts hidden; a triple click or a command on the command
// channel shows or hides it.
#pragma once

#include "views/Binding.h"
#include "platform/NotificationCenter.h"

#include <QAbstractButton>
#include <QPointer>
#include <QScrollArea>
#include <QVariantMap>
#include <QWidget>

#include <vector>

namespace vp {

struct TabItem {
  QString title;
  QString icon;
  static const std::vector<TabItem>& allItems();
};

class CustomTabBar : public QWidget {
  Q_OBJECT
 public:
  CustomTabBar(Binding<int> selectedTab, const std::vector<TabItem>& tabItems, QWidget* parent = nullptr);
  QAbstractButton* button(int tag) const { return buttons_.at(tag); }
  QColor selectedColor() const { return selectedColor_; }
  double adjTopOffset() const { return adjTopOffset_; }
  double frameHeight() const { return frameHeight_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void press(int tag);
  void restyle();
  void applyGeometry();

  Binding<int> selectedTab_;
  std::vector<TabItem> tabItems_;
  std::vector<QAbstractButton*> buttons_;
  QColor selectedColor_;
  // The buttons' look is made when the bar is shown: it starts hidden on the
  // home tab, and drawing the symbols costs a good part of the start.
  bool styled_ = false;
  double adjTopOffset_ = 20.0;
  double frameHeight_ = 35.0;
};

class SimpleContentView : public QWidget {
  Q_OBJECT
 public:
  explicit SimpleContentView(QWidget* parent = nullptr);
  ~SimpleContentView() override;

  Binding<bool> showtab{false};
  Binding<bool> showstatus{false};
  Binding<int> selectedtab{0};
  const std::vector<TabItem> tabItems = TabItem::allItems();
  bool mustauthenticate1 = true, mustauthenticate2 = true, mustauthenticate3 = true, mustauthenticate4 = true;
  Binding<bool> isdummyPresented{false};

  QWidget* buildWebView(const QString& identifier);
  void handlenotification(const QVariantMap& info);
  void toggleTabBar();

  QWidget* tabContent() const { return current_; }
  QWidget* tabBarLayer() const { return barLayer_; }
  CustomTabBar* tabBar() const { return bar_; }
  // Room along the bottom, above the bar while that shows, that a layer of
  // the window lies over for a while (the window's toast): the content keeps
  // clear of it as it does of the bar.
  void setOverlayInset(int inset);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void showTab(int tag);
  void placeLayers();

  QScrollArea* contentScroll_ = nullptr;
  QWidget* contentLayer_ = nullptr;
  QPointer<QWidget> current_;
  QWidget* barLayer_ = nullptr;
  CustomTabBar* bar_ = nullptr;
  int overlayInset_ = 0;
  ScopedObserver commands_;
};

}  // namespace vp
