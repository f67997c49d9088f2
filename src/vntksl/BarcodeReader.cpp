#include "vntksl/BarcodeReader.h"

#include "platform/LateModule.h"

namespace vntksl::barcodes {

const Reader* reader(QString* error) {
  struct Loaded {
    const Reader* reader = nullptr;
    QString error;
  };
  static const Loaded loaded = [] {
#ifdef VP_BARCODES_MODULE_PATH
    const QString built = QStringLiteral(VP_BARCODES_MODULE_PATH);
#else
    const QString built;
#endif
    Loaded result;
    result.reader = vp::openLateTable<Reader>(QLatin1String(kModuleFile), kModuleEntry, built, &result.error,
                                              [](const Reader& r) { return r.read != nullptr; });
    return result;
  }();
  if (!loaded.reader && error) *error = loaded.error;
  return loaded.reader;
}

}  // namespace vntksl::barcodes
