// The barcode module (voidpane-barcodes.so): codes read with ZXing, opened
// the first time a picture is searched for them.
#include "vntksl/BarcodeReader.h"

// Must stand before the ZXing header: it makes text() return UTF-8 in a std::string, which
// fromStdString below expects.
#define ZX_USE_UTF8 1
#include <ZXing/ReadBarcode.h>

namespace {

QList<vntksl::barcodes::Found> read(const QImage& gray, bool qrOnly) {
  ZXing::DecodeHints hints;
  if (qrOnly) {
    hints.setFormats(ZXing::BarcodeFormat::QRCode);
    hints.setTryHarder(false);
  } else {
    hints.setFormats(ZXing::BarcodeFormat::Any);
  }
  // The view points into the picture's own pixels, so the picture must outlive the search. The row
  // length is passed because QImage pads rows to four bytes: a 10 pixel wide picture has 12 bytes
  // per row.
  const ZXing::ImageView view(gray.constBits(), gray.width(), gray.height(), ZXing::ImageFormat::Lum,
                              int(gray.bytesPerLine()));
  QList<vntksl::barcodes::Found> found;
  for (const ZXing::Result& result : ZXing::ReadBarcodes(view, hints)) {
    const auto& p = result.position();
    vntksl::barcodes::Found f;
    f.format = QString::fromUtf8(ZXing::ToString(result.format()));
    f.text = QString::fromStdString(result.text());
    f.valid = result.isValid();
    f.qrCode = result.format() == ZXing::BarcodeFormat::QRCode;
    f.corners = {QPoint(p.topLeft().x, p.topLeft().y), QPoint(p.topRight().x, p.topRight().y),
                 QPoint(p.bottomRight().x, p.bottomRight().y), QPoint(p.bottomLeft().x, p.bottomLeft().y)};
    found.append(f);
  }
  return found;
}

}  // namespace

// C linkage keeps the symbol unmangled, so it can be looked up by the name in kModuleEntry.
extern "C" Q_DECL_EXPORT const vntksl::barcodes::Reader* voidpane_barcodes_reader() {
  static const vntksl::barcodes::Reader reader{vntksl::barcodes::Reader::kShape, &read};
  return &reader;
}
