// Property-list files an attacker would write, shared by the readers' tests
// and the fuzz harnesses' regression seeds.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariantMap>

namespace vptest {

// A binary property list of already encoded objects: references are
// `refSize` bytes, the top object is `top`.
QByteArray binaryPlist(const QList<QByteArray>& objects, int refSize = 1, quint64 top = 0);

struct HostileFile {
  QString name;
  QByteArray bytes;
};
// Every input here must be refused by the reader with an error.
QList<HostileFile> hostilePropertyLists();

// Things other than a property list placed where one is read: a link to
// /dev/zero, a FIFO without a writer and a 3 GB sparse file. `place` makes
// one at `path`; `same` tells whether `path` still is that thing (after it
// was moved there).
struct HostilePlacement {
  QString name;
  bool (*place)(const QString& path);
  bool (*same)(const QString& path);
};
QList<HostilePlacement> hostilePlacements();

// Pictures of a few hundred bytes whose headers claim far more than any
// decoder should take on: a progressive JPEG of 60000 x 60000 (libjpeg would
// keep 21 GB of coefficients for it, whatever size is asked for) and a GIF
// whose screen of 15000 x 15000 (900 MB of pixels) holds one pixel. Each
// named as a photo.
QList<HostileFile> hostilePictures();

// A JPEG of a plain picture of `width` x `height` pixels as its header
// claims (the picture is 16 x 16), progressive when asked.
QByteArray jpegClaimingSize(int width, int height, bool progressive);

// A GIF of one pixel on a screen of `width` x `height`.
QByteArray gifOfOnePixelOnAScreenOf(int width, int height);

// The other side: an honest preferences dictionary as large as users make
// them, `entries` dictionaries of text, numbers, data and a short array
// (about 600 bytes of XML each, 15 objects each in the binary form).
QVariantMap largePreferences(int entries);

}  // namespace vptest
