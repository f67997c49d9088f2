#include "views/AppState.h"

namespace vp {

AppState& AppState::shared() {
  static AppState* state = new AppState;  // lives for the whole run
  return *state;
}

}  // namespace vp
