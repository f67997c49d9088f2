// The wheel over a page that scrolls scrolls the page: a spin box, a slider
// or a combo box on it changes by the wheel only once the user has clicked
// or tabbed into it. A pointer that rolls past one on its way down the page
// never changes a value.
#pragma once

namespace vp {

// Installs the rule once on the application (a QApplication must exist):
// those controls take the focus by click or tab, never by the wheel, and
// the wheel over one without the focus inside a scroll area's view goes to
// the nearest scroll area that can scroll with it.
void installWheelFocusRule();

}  // namespace vp
