// The application's shared observable state, created once for the run and
// read by every screen that needs it.
#pragma once

#include "views/Binding.h"

#include <QPointer>
#include <QSizeF>
#include <QString>
#include <QWidget>

namespace vp {

class AppState {
 public:
  // The one instance of the run, built on first use.
  static AppState& shared();

  Binding<QSizeF> appParentSize{QSizeF(0, 0)};
  Binding<QString> someState{QStringLiteral("Initial State")};
  Binding<QString> someState2{QStringLiteral("Initial State222")};
  Binding<bool> showsidebar{false};
  Binding<double> scale{1.0};
  Binding<bool> spinning{false};
  Binding<bool> tabbarvisible{true};
  Binding<bool> showtoast{false};
  Binding<QString> toaststring{QStringLiteral("some default toast string")};

  // The one main navigation list of the run (set by the application).
  QPointer<QWidget> staticMainContentView;

  QString description() const { return QStringLiteral("AppState"); }

  AppState() = default;
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;
};

}  // namespace vp
