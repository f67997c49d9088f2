// Barcodes are read with ZXing, whose library costs a few milliseconds of
// every start to load. Reading is built into a module that is opened the
// first time a picture is searched for codes; this is the module's table of
// functions and its loader.
#pragma once

#include <QImage>
#include <QList>
#include <QPoint>
#include <QString>

#include <array>

namespace vntksl::barcodes {

// One code found in a picture.
struct Found {
  QString format;  // the symbology's name ("QRCode", "EAN-13", …)
  QString text;
  bool valid = false;
  bool qrCode = false;
  // Top left, top right, bottom right, bottom left, in pixels.
  std::array<QPoint, 4> corners;
};

struct Reader {
  // Raised whenever this table changes shape; a module built for another
  // shape is refused.
  static constexpr int kShape = 1;
  int shape = kShape;
  // The codes in a Format_Grayscale8 picture: QR codes only, without trying
  // harder, when `qrOnly`; otherwise every symbology.
  QList<Found> (*read)(const QImage& gray, bool qrOnly) = nullptr;
};

// The reader, opened on the first call (from any thread). nullptr when it
// cannot be loaded, with the reason in `error`; later calls do not try again.
const Reader* reader(QString* error = nullptr);

// The module's file name and its entry:
// extern "C" const vntksl::barcodes::Reader* voidpane_barcodes_reader().
inline constexpr char kModuleFile[] = "voidpane-barcodes.so";
inline constexpr char kModuleEntry[] = "voidpane_barcodes_reader";

}  // namespace vntksl::barcodes
