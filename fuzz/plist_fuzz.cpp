// The property-list codec: any bytes read as XML or binary give a value or
// an error; a value read writes again in both formats, and what is written
// reads back to the same value (its second writing is byte for byte the
// first).
#include "FuzzTarget.h"

#include "platform/PropertyList.h"

VP_FUZZ_TARGET(plist) {
  QString error;
  const QVariant value = vp::readPropertyList(input, &error);
  if (!value.isValid()) {
    vpfuzz::check(!error.isEmpty(), "a refused property list names why");
    return;
  }
  for (vp::PlistFormat format : {vp::PlistFormat::Binary, vp::PlistFormat::Xml}) {
    QString why;
    const QByteArray first = vp::writePropertyList(value, format, &why);
    if (first.isEmpty()) {
      // Only XML may refuse what was read: text it cannot carry, far dates.
      vpfuzz::check(format == vp::PlistFormat::Xml && !why.isEmpty(), "a value read writes again", why);
      continue;
    }
    const QVariant back = vp::readPropertyList(first, &why);
    vpfuzz::check(back.isValid(), "what was written reads back", why);
    vpfuzz::check(vp::writePropertyList(back, format) == first, "what was read back writes the same bytes");
  }
}
