/*
 * Loads a named picture from the bundle's Assets folder; the first extension found, png before jpg
 * and jpeg, decides.
 */
#include "platform/Assets.h"

#include "platform/Bundle.h"

namespace vp {

QImage assetImage(const QString& name) {
  for (const char* ext : {"png", "jpg", "jpeg"}) {
    const QString path = Bundle::main().pathForResource(name, QLatin1String(ext), QStringLiteral("Assets"));
    if (!path.isEmpty()) return QImage(path);
  }
  return {};
}

}  // namespace vp
