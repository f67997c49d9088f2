// Camera photos and scans that take more than 512 MB to decode. A test
// program of its own: making the photos and decoding each whole takes a
// minute and more of work, which the hostile-picture program's time limit
// has no room for on a busy machine.
#include "vntksl/VNTKSL_Image.h"

#include "platform/ImageDecoding.h"
#include "vntksl/VNTKSL_NSURL_Image.h"

#include "support/HeicFile.h"
#include "support/NoisyPicture.h"
#include "support/TestSupport.h"

#include <QUrl>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

using namespace vntksl;

namespace {

// Photos of high-resolution cameras take more than kMaxDecodedImageBytes to
// decode, and their files carry what they claim: each is decoded within the
// budget, in a process where nothing was decoded before (one for each
// photo), whole and at a size asked for (every reader of the image object
// and its thumbnails asks for one or the other; the screens' tests read
// them through the screens). `thumbnailToo` false: the whole picture alone.
void decodedWithinTheBudget(const std::function<QString(const QString& folder)>& make, QSize size,
                            bool thumbnailToo = true) {
  if (vptest::rerunWithMemoryCap(vp::decodeBudgetBytes())) return;
  const QString path = make(vptest::freshFolder("camera-photo"));
  ASSERT_FALSE(path.isEmpty());
  const struct {
    const char* name;
    std::function<QImage(const QString&)> read;
    int side;  // the longer side asked for; 0: the whole picture
  } readers[] = {
      {"image object",
       [](const QString& path) {
         const VNTKSL_ImageRef image = VNTKSL_Image::imageWithObject(path);
         return image ? image->cgImage() : QImage();
       },
       0},
      {"thumbnail",
       [](const QString& path) { return thumbnailImageWithMaxPixelDimension(QUrl::fromLocalFile(path), 40); }, 40},
  };
  for (const auto& reader : readers) {
    SCOPED_TRACE(reader.name);
    if (reader.side != 0 && !thumbnailToo) continue;
    const QImage image = reader.read(path);
    ASSERT_FALSE(image.isNull());
    if (reader.side == 0) {
      EXPECT_EQ(image.size(), size);
    } else {
      EXPECT_EQ(std::max(image.width(), image.height()), reader.side);
    }
  }
}

}  // namespace

TEST(LargePictures, A100MegapixelProgressiveJpegIsDecodedWithinTheBudget) {
  decodedWithinTheBudget(
      [](const QString& folder) {
        return vptest::cameraJpeg(folder + "/photo.jpg", 12240, 8160, true) ? folder + "/photo.jpg" : QString();
      },
      {12240, 8160});
}

TEST(LargePictures, A60MegapixelHeicIsDecodedWithinTheBudget) {
  decodedWithinTheBudget(
      [](const QString& folder) {
        return vptest::heifPhoto(folder + "/photo.heic", {9504, 6336}, heif_compression_HEVC);
      },
      {9504, 6336});
}

TEST(LargePictures, An8000x7000AvifIsDecodedWithinTheBudget) {
  decodedWithinTheBudget(
      [](const QString& folder) { return vptest::heifPhoto(folder + "/photo.avif", {8000, 7000}, heif_compression_AV1); },
      {8000, 7000});
}

// 540 MB of file and 720 MB of pixels; its thumbnail is what the big-image
// test's sheet shows (its own test).
TEST(LargePictures, AScanOfMoreThanHalfAGigabyteIsDecodedWithinTheBudget) {
  decodedWithinTheBudget(
      [](const QString& folder) {
        return vptest::sparseScanTiff(folder + "/scan.tiff", 10000, 9000) ? folder + "/scan.tiff" : QString();
      },
      {10000, 9000}, false);
}
