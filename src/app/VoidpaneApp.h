// The application value: runs the start-up sequence when made and builds
// the one window.
#pragma once

#include "app/AppDelegate.h"
#include "views/AppState.h"
#include "views/ObservableUserDefaults.h"

#include <QPointer>
#include <QSizeF>
#include <QWidget>

#include <memory>

namespace vp {

class VoidpaneApp : public QObject {
  Q_OBJECT
 public:
  VoidpaneApp();
  ~VoidpaneApp() override;

  // The window of the one window group, built on first use.
  QWidget* window();

  CPAppDelegate* appDelegate() const { return appDelegate_; }
  AppState& appState() { return AppState::shared(); }
  ObservableUserDefaults* observableDefaults() const { return observableDefaults_; }

  Binding<QSizeF> parentsize{QSizeF(0, 0)};
  const QColor appbackgroundcolor = Qt::transparent;

  // The optional background layer (the "emberpod" picture), or nullptr.
  QWidget* getBackground();

 private:
  CPAppDelegate* appDelegate_ = nullptr;
  ObservableUserDefaults* observableDefaults_ = nullptr;  // kept for the run
  QPointer<QWidget> window_;
};

}  // namespace vp
