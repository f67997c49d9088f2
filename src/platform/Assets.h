// Named pictures shipped in the resources folder ("Assets/<name>.png" or
// ".jpg").
#pragma once

#include <QImage>
#include <QString>

namespace vp {

// The picture of that name, or a null image when there is none.
QImage assetImage(const QString& name);

}  // namespace vp
