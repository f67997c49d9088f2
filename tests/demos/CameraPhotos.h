// Photos as high-resolution cameras write them, made by the screens' tests,
// and how long the window's thread went without answering meanwhile.
#pragma once

#include "support/HeicFile.h"
#include "support/NoisyPicture.h"

#include <QElapsedTimer>
#include <QString>
#include <QTimer>

#include <algorithm>

namespace demotest {

struct CameraPhoto {
  QString path;
  QSize size;
};

// A 100-megapixel progressive JPEG and a 48-megapixel HEIC in `folder`.
inline QList<CameraPhoto> cameraPhotos(const QString& folder) {
  const QString jpeg = folder + QStringLiteral("/100 MP.jpg");
  EXPECT_TRUE(vptest::cameraJpeg(jpeg, 12240, 8160, true));
  const QString heic = vptest::heifPhoto(folder + QStringLiteral("/48 MP.heic"), {8000, 6000}, heif_compression_HEVC);
  EXPECT_FALSE(heic.isEmpty());
  return {{jpeg, {12240, 8160}}, {heic, {8000, 6000}}};
}

// What the window's thread may take at most while photos are decoded: a
// decoding on it takes seconds, while on a machine busy with other work it
// may wait a few hundred milliseconds for its turn (the tests check besides
// that no photo is decoded on it).
inline constexpr qint64 kLongestStallMs = 1000;

// The longest the event loop went between two turns of a timer asking
// every 10 ms, while it lives.
class LongestStall {
 public:
  LongestStall() {
    clock_.start();
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      longest_ = std::max(longest_, clock_.restart());
    });
    timer_.start();
  }
  qint64 ms() const { return std::max(longest_, clock_.elapsed()); }

 private:
  QTimer timer_;
  QElapsedTimer clock_;
  qint64 longest_ = 0;
};

}  // namespace demotest
