// The window content: the tab shell, the sidebar and the toast layer laid
// over each other, under a toolbar holding the title view.
#pragma once

#include "app/TabShell.h"
#include "views/Binding.h"

#include <QPointer>
#include <QWidget>

namespace vp {

class VoidpaneApp;

class AppWindow : public QWidget {
  Q_OBJECT
 public:
  explicit AppWindow(VoidpaneApp& app, QWidget* parent = nullptr);

  QWidget* content() const { return content_; }
  QWidget* shell() const { return shell_; }
  QWidget* sidebar() const { return sidebar_; }
  QWidget* toastLayer() const { return toast_; }

  // The size the window opens at where the screen's available area has
  // room for it.
  static constexpr QSize kOpeningSize{1000, 860};

 protected:
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void layoutLayers();
  // Makes the window, its frame included, lie within the screen's available
  // area: smaller where it does not fit, moved where it sticks out.
  void fitFrameToScreen();
  bool framedOnce_ = false;

  VoidpaneApp& app_;
  QWidget* toolbar_ = nullptr;
  QWidget* content_ = nullptr;
  QWidget* background_ = nullptr;
  SimpleContentView* shell_ = nullptr;
  QWidget* sidebar_ = nullptr;
  QWidget* toast_ = nullptr;
};

}  // namespace vp
