/*
 * Opens the barcode module through the shared late loader, passing along a build-time path if
 * defined and accepting only tables with a read function.
 */
#include "vntksl/BarcodeReader.h"

#include "platform/LateModule.h"

namespace vntksl::barcodes {

const Reader* reader(QString* error) {
#ifdef VP_BARCODES_MODULE_PATH
  const QString built = QStringLiteral(VP_BARCODES_MODULE_PATH);
#else
  const QString built;
#endif
  return vp::openLateTableOnce<Reader>(QLatin1String(kModuleFile), kModuleEntry, built, error,
                                       [](const Reader& r) { return r.read != nullptr; });
}

}  // namespace vntksl::barcodes
