// Pictures of files decoded to be shown. One decoding serves every screen:
// the image source's (Qt's readers, libheif for HEIC and AVIF), within the
// limits for the file, turned upright, at the size it is shown where the
// format allows it (a JPEG is decoded at a fraction of its size).
//
// Screens ask for them off the window's thread: a few are decoded at a time
// on a pool of their own (each may take the decoding budget), and each is
// handed back on the application's thread unless its receiver is gone by
// then.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QString>

#include <functional>

namespace vp {

// A picture file, or the encoded bytes of one.
struct PictureFile {
  QString path;
  QByteArray bytes;
};

// The picture, upright, its longer side at most `maxSide` pixels (0: its
// own size); null when there is no picture to be had (no regular file, no
// picture, one damaged or past the limits).
QImage shownPicture(const PictureFile& file, int maxSide);

// The same decoded on the pool, handed to `deliver` on the application's
// thread unless `receiver` is destroyed first: fitted to `maxSide` (a
// smaller picture enlarged to it too when `enlarge`) and in the pixel
// format the screen paints (premultiplied when it has alpha), so that the
// window's thread does no work on it.
void decodeShownPicture(const PictureFile& file, int maxSide, QObject* receiver,
                        std::function<void(const QImage&)> deliver, bool enlarge = false);

// Picture work of a screen that is not one picture to show (a page drawn
// with pictures on it, pictures converted): `work` runs on the same pool,
// and the function it returns runs on the application's thread unless
// `receiver` is destroyed first.
void runPictureWork(QObject* receiver, std::function<std::function<void()>()> work);

// Pictures decoded so far on the thread the application runs its windows on
// (tests).
int shownPicturesDecodedOnWindowThread();

}  // namespace vp
