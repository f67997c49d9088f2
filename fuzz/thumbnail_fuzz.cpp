// Any bytes as a photo (HEIC when they say so, else whatever Qt's readers
// recognise): a thumbnail no larger than asked for, or none, both through
// the image source (as every screen and the upload rows read it) and
// through the decoding place beneath it.
#include "FuzzTarget.h"

#include "helpers/ImageHelpers.h"
#include "platform/ImageDecoding.h"

#include <QFile>
#include <QImage>
#include <QUrl>

VP_FUZZ_TARGET(thumbnail) {
  const bool heif = input.size() >= 12 && input.mid(4, 4) == "ftyp";
  const QString path = vpfuzz::scratchFolder("thumbnail") + (heif ? QStringLiteral("/photo.heic") : QStringLiteral("/photo.jpg"));
  {
    QFile f(path);
    vpfuzz::check(f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(input) == input.size(), "the input is written");
  }
  const QImage thumb = vp::thumbnail(QUrl::fromLocalFile(path), 64);
  vpfuzz::check(thumb.isNull() || std::max(thumb.width(), thumb.height()) <= 64, "a thumbnail is no larger than asked");

  if (const auto reader = vp::openImageReader(path)) {
    const QSize size = reader->size();
    if (size.isValid()) reader->setScaledSize(size.scaled(40, 40, Qt::KeepAspectRatio));
    const QImage row = reader->read();
    vpfuzz::check(row.isNull() || !size.isValid() || std::max(row.width(), row.height()) <= 40,
                  "a row's thumbnail is no larger than asked");
  }
}
