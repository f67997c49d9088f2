// Any bytes as a page-layout document: a layout or none, never harm.
#include "FuzzTarget.h"

#include "composition/LayoutModel.h"

VP_FUZZ_TARGET(layout) {
  vp::LayoutParserDelegate delegate;
  vp::parseXml(input, delegate);
  if (delegate.layout) (void)delegate.layout->dump();
}
