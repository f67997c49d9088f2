// The router: the one place where a screen identifier pushed by the main
// list becomes a screen. Screens are looked up in one table, in order; an
// identifier with no entry, or whose screen is not built, gets the error
// screen.
#pragma once

#include "views/Binding.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

namespace vp {

class NavigationStack;

// What a screen builder may use of the main list.
struct RouteContext {
  NavigationStack* path = nullptr;  // the list's own navigation path
  Binding<bool> isdummyPresented;
  Binding<bool> showcloudview;
};

struct Route {
  const char* identifier;
  // Whether the caller's flag (hide the back button) applies to the screen.
  bool appliesBackButtonFlag;
  // Builds the screen; empty while the screen does not exist yet.
  std::function<QWidget*(RouteContext&)> build;
};

// The table, in matching order.
const std::vector<Route>& routeTable();

// The screen for `identifier` (exact, case-sensitive match), with the back
// button hidden when `hideBackButton` is true and the entry applies it.
QWidget* retrieveView(const QString& identifier, bool hideBackButton, RouteContext& context);

}  // namespace vp
