// Damaged and hostile files: every operation answers none or a neutral
// value, and nothing reads out of bounds (this runs under the sanitisers).
#include "vntksl/VNTKSL_Image.h"

#include "platform/BoundedRead.h"
#include "platform/ImageDecoding.h"
#include "vntksl/HeifLayout.h"
#include "vntksl/ImageSource.h"
#include "vntksl/VNTKSL_NSURL_Image.h"

#include "ImageFixtures.h"
#include "LogCapture.h"
#include "support/HeicFile.h"
#include "support/HostileFiles.h"
#include "support/NoisyPicture.h"
#include "support/TestSupport.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <QWidget>
#include <QtEndian>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <optional>
#include <random>
#include <thread>

#include <sys/stat.h>
#include <time.h>

#if defined(__SANITIZE_ADDRESS__)
// The sanitiser's allocator reports every allocation to these.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                                         void (*free_hook)(const volatile void*));
#endif

using namespace vntksl;
using namespace imagefixtures;

namespace {

QByteArray encoded(const QImage& image, const char* format) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  EXPECT_TRUE(image.save(&buffer, format)) << format;
  return bytes;
}

QByteArray truncated(const QByteArray& bytes) { return bytes.left(bytes.size() / 2); }

// Flips bits all over the file except its first 16 bytes, so that it is
// still taken for what it was.
QByteArray bitFlipped(QByteArray bytes, unsigned seed) {
  std::mt19937 random(seed);
  for (int i = 0; i < 40; ++i) {
    const qsizetype at = 16 + qsizetype(random() % quint32(bytes.size() - 16));
    bytes[at] = char(bytes[at] ^ (1 << (random() % 8)));
  }
  return bytes;
}

// A JPEG with an Exif block put together by hand after its start marker.
QByteArray jpegWithExif(const QByteArray& tiff) {
  const QByteArray jpeg = encoded(quadrants(32, 32), "jpeg");
  QByteArray app1 = QByteArray("Exif\0\0", 6) + tiff;
  QByteArray segment("\xff\xe1", 2);
  segment.append(char((app1.size() + 2) >> 8)).append(char((app1.size() + 2) & 0xff)).append(app1);
  return jpeg.left(2) + segment + jpeg.mid(2);
}

QByteArray le16(quint16 v) { return QByteArray(1, char(v & 0xff)) + QByteArray(1, char(v >> 8)); }
QByteArray le32(quint32 v) { return le16(quint16(v & 0xffff)) + le16(quint16(v >> 16)); }

// One IFD entry: tag, type, count, value or offset.
QByteArray entry(quint16 tag, quint16 type, quint32 count, quint32 value) {
  return le16(tag) + le16(type) + le32(count) + le32(value);
}

QByteArray exifOffsetsPastTheEnd() {
  return QByteArray("II*\0", 4) + le32(8) + le16(3) + entry(0x010f, 2, 4000, 0x7ffffff0) +  // Make far away
         entry(0x8769, 4, 1, 0xfffffff0) +                                                // Exif IFD past the end
         entry(0x0112, 3, 1, 6) + le32(0xffffff00);                                       // next IFD past the end
}

QByteArray exifIfdLoop() {
  // IFD0 at 8 names itself as the next IFD and as its Exif IFD.
  return QByteArray("II*\0", 4) + le32(8) + le16(2) + entry(0x8769, 4, 1, 8) + entry(0x0112, 3, 1, 3) + le32(8);
}

}  // namespace

TEST(HostileImages, GiveNoneOrNeutralValues) {
  const QString folder = vptest::freshFolder("hostile");
  const QImage picture = quadrants(64, 48);
  const QByteArray jpeg = encoded(picture, "jpeg");
  const QByteArray png = encoded(picture, "png");
  const QByteArray tiff = encoded(picture, "tiff");
  QByteArray heic;
  if (const QString path = heicFile(folder + "/source.heic", picture); !path.isEmpty()) {
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    heic = file.readAll();
  }

  struct Case {
    const char* name;
    QByteArray bytes;
    bool mayDecode;  // false: must give no picture
  };
  std::vector<Case> cases = {
      {"truncated JPEG", truncated(jpeg), true},
      {"bit-flipped JPEG", bitFlipped(jpeg, 1), true},
      {"truncated PNG", truncated(png), true},
      {"bit-flipped PNG", bitFlipped(png, 2), true},
      {"truncated TIFF", truncated(tiff), true},
      {"bit-flipped TIFF", bitFlipped(tiff, 3), true},
      {"EXIF offsets past the end", jpegWithExif(exifOffsetsPastTheEnd()), true},
      {"EXIF IFD loop", jpegWithExif(exifIfdLoop()), true},
      {"65535 x 65535 header", jpegClaiming(65535, 65535), false},
      {"60000 x 60000 header", jpegClaiming(60000, 60000), false},
  };
  if (!heic.isEmpty()) {
    cases.push_back({"truncated HEIC", truncated(heic), true});
    cases.push_back({"bit-flipped HEIC", bitFlipped(heic, 4), true});
  }

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString path = folder + "/" + QString(c.name).replace(' ', '_');
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(c.bytes);
    file.close();

    for (const QVariant& object : {QVariant(path), QVariant(c.bytes)}) {
      const VNTKSL_ImageRef image = VNTKSL_Image::imageWithObject(object);
      const VNTKSL_ImageRef preview = VNTKSL_Image::previewImageWithObject(object);
      if (!image) continue;
      const QImage decoded = image->cgImage();
      if (!c.mayDecode) {
        EXPECT_TRUE(decoded.isNull());
        EXPECT_FALSE(preview);
      }
      const QSizeF size = image->size();
      EXPECT_GE(size.width(), 0);
      EXPECT_GE(size.height(), 0);
      const int orientation = image->orientation();
      EXPECT_GE(orientation, 1);
      image->orientedSize();
      image->metaData();
      VNTKSL_Image::getEXIFUserCommentForImage(object);
      VNTKSL_Image::rotationForImage(object);
      const QImage copy = image->copyWithMaxDimension(40);
      if (decoded.isNull()) {
        EXPECT_EQ(qAlpha(copy.pixel(10, 10)), 0);
      }
      image->imageWithNormalizedOrientation();
    }
    EXPECT_FALSE(VNTKSL_Image::decodedBarcodeImage(path));
    VNTKSL_Image::detectBarcodesInImage(path, [](const QList<BarcodeObservation>& found, const std::optional<QString>&) {
      EXPECT_TRUE(found.isEmpty());
    });
  }
}

namespace {

QByteArray regression(const char* name) {
  QFile f(QStringLiteral(VP_THUMBNAIL_REGRESSIONS "/") + QLatin1String(name));
  EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name;
  return f.readAll();
}

QByteArray pngChunk(const QByteArray& type, const QByteArray& data, quint32 claimed) {
  QByteArray out(4, Qt::Uninitialized);
  qToBigEndian(claimed, out.data());
  return out + type + data;
}

#if defined(__SANITIZE_ADDRESS__)
// The largest single allocation since the last reset (the sanitiser's
// allocator reports every one).
std::atomic<size_t> g_largestAllocation{0};
void noteAllocation(const volatile void*, size_t size) {
  size_t seen = g_largestAllocation.load();
  while (size > seen && !g_largestAllocation.compare_exchange_weak(seen, size)) {
  }
}
void noteRelease(const volatile void*) {}
#endif

}  // namespace

TEST(HostileImages, ChunksThatClaimMoreThanTheFileHoldsAreRefusedBeforeTheyAreAllocated) {
  const QByteArray png = encoded(quadrants(16, 16), "png");
  const QByteArray signatureAndHeader = png.left(8 + 25);
  const QByteArray text = QByteArray("Comment\0", 8) + QByteArray(100, 'a');
  const struct {
    const char* name;
    QByteArray bytes;
    bool within;
  } cases[] = {
      {"a whole picture", png, true},
      {"text that claims 1.9 GB", signatureAndHeader + pngChunk("tEXt", text, 1900000000u), false},
      {"text that claims one byte more than follows", signatureAndHeader + pngChunk("tEXt", text + "crc!", 109), false},
      {"text that fits", signatureAndHeader + pngChunk("tEXt", text + "crc!", 108) + png.mid(33), true},
      {"image data cut short (streamed, never held whole)", png.left(png.size() - 20), true},
      {"found by the fuzzer", regression("text-chunk-claims-1.9-GB.png"), false},
      {"not a picture", QByteArray("text that claims nothing"), true},
  };
  for (const auto& c : cases) {
    QByteArray bytes = c.bytes;
    QBuffer buffer(&bytes);
    ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
    EXPECT_EQ(vp::imageBytesWithinLimits(&buffer), c.within) << c.name;
    EXPECT_EQ(buffer.pos(), 0) << c.name;
  }

#if defined(__SANITIZE_ADDRESS__)
  static const bool hooked = __sanitizer_install_malloc_and_free_hooks(noteAllocation, noteRelease) != 0;
  ASSERT_TRUE(hooked);
#endif
  const QString folder = vptest::freshFolder("hostile-chunks");
  const QString path = folder + "/claims.png";
  {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(regression("text-chunk-claims-1.9-GB.png"));
  }
#if defined(__SANITIZE_ADDRESS__)
  g_largestAllocation = 0;
#endif
  EXPECT_EQ(ImageSource::fromFile(path), nullptr);
  EXPECT_EQ(VNTKSL_Image::imageWithObject(path), nullptr);
  EXPECT_TRUE(vp::openImageReader(path) == nullptr);
#if defined(__SANITIZE_ADDRESS__)
  EXPECT_LT(g_largestAllocation.load(), size_t(64) << 20);
#endif
}

TEST(HostileImages, AHeaderThatLeavesNoPixelFormatGivesNoFormatProperties) {
  QByteArray jpeg = regression("damaged-huffman-table.jpg");
  QBuffer buffer(&jpeg);
  ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
  const auto reader = vp::openImageReader(&buffer, "jpeg");
  ASSERT_TRUE(reader);
  EXPECT_EQ(vp::headerImageFormat(*reader), std::nullopt);
  if (const auto source = ImageSource::fromData(jpeg)) {
    const QVariantMap properties = source->properties(0);
    EXPECT_FALSE(properties.contains("HasAlpha"));
    EXPECT_EQ(properties.value("ColorModel").toString(), QStringLiteral("RGB"));
  }
}

namespace {

// The JPEG with `bytes` more of application data after its start marker,
// in segments as large as a segment may be.
QByteArray paddedTo(const QByteArray& jpeg, qsizetype bytes) {
  QByteArray padding;
  while (padding.size() < bytes) {
    const int length = int(std::min<qsizetype>(65533, bytes - padding.size()));
    padding += QByteArray("\xff\xe9", 2) + QByteArray(1, char((length + 2) >> 8)) +
               QByteArray(1, char((length + 2) & 0xff)) + QByteArray(length, char(0x5a));
  }
  return jpeg.left(2) + padding + jpeg.mid(2);
}

}  // namespace

// A header may claim more than kMaxDecodedImageBytes only when its file is
// large enough for what it claims.
TEST(HostileImages, HeadersClaimingMoreThanTheLimitForTheirFileAreRefusedBeforeDecoding) {
  ASSERT_GE(vp::decodeBudgetBytes(), qint64(1) << 30) << "a machine of at least 4 GB";
  const struct {
    const char* name;
    QByteArray bytes;
    bool within;
  } cases[] = {
      {"small progressive JPEG", vptest::jpegClaimingSize(64, 48, true), true},
      // 484 MB of pixels: within.
      {"baseline JPEG of 11000 x 11000", vptest::jpegClaimingSize(11000, 11000, false), true},
      // The same pixels and 363 MB of libjpeg's coefficients besides.
      {"progressive JPEG of 11000 x 11000", vptest::jpegClaimingSize(11000, 11000, true), false},
      {"progressive JPEG of 60000 x 60000", vptest::jpegClaimingSize(60000, 60000, true), false},
      // 400 MB of pixels and 300 MB of coefficients.
      {"progressive JPEG of 12240 x 8160 in 2 MB", paddedTo(vptest::jpegClaimingSize(12240, 8160, true), 2 << 20),
       true},
      {"progressive JPEG of 12240 x 8160 in 20 kB", paddedTo(vptest::jpegClaimingSize(12240, 8160, true), 20 << 10),
       false},
      {"GIF of one pixel on a screen of 1000 x 1000", vptest::gifOfOnePixelOnAScreenOf(1000, 1000), true},
      // The reader reports the frame's size (1 x 1); the screen is decoded.
      {"GIF of one pixel on a screen of 15000 x 15000", vptest::gifOfOnePixelOnAScreenOf(15000, 15000), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.bytes.isEmpty());
    QByteArray bytes = c.bytes;
    QBuffer buffer(&bytes);
    ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
    const auto reader = vp::openImageReader(&buffer);
    EXPECT_EQ(reader != nullptr, c.within);
    // What is refused still gives its header (the image object reports the
    // sizes of pictures it will not decode).
    EXPECT_NE(ImageSource::fromData(c.bytes), nullptr);
  }
}

// libheif builds the size a grid says it makes, and the decoder the size the
// coded picture's parameter sets or sequence header give, not the size the
// picture declares: a HEIC or AVIF picture is decoded only when they agree
// and a grid's tiles just cover it.
TEST(HostileImages, HeifPicturesAreDecodedOnlyWhenTheirPartsAgree) {
  const QString folder = vptest::freshFolder("heic-parts");
  const QImage tile = quadrants(64, 64);
  auto grid = [&](int rows, int columns, QSize output, QSize declared) {
    return [=](const QString& path) { return vptest::heicGridFile(path, tile, rows, columns, output, declared); };
  };
  auto codedAs = [&](QSize coded) { return [=](const QString& path) { return vptest::heicCodedAs(path, tile, coded); }; };
  auto avifCodedAs = [&](QSize coded, bool inSetUp) {
    return [=](const QString& path) { return vptest::avifCodedAs(path, tile, coded, inSetUp); };
  };
  const struct {
    const char* name;
    std::function<QString(const QString&)> make;
    QSize declared;
    bool decodes;
  } cases[] = {
      {"2 x 2 tiles making their declared 128 x 96", grid(2, 2, {128, 96}, {128, 96}), {128, 96}, true},
      {"one tile making its declared 64 x 64", grid(1, 1, {64, 64}, {64, 64}), {64, 64}, true},
      {"a grid making 128 x 96 but declaring 24 x 16", grid(2, 2, {128, 96}, {24, 16}), {24, 16}, false},
      {"a grid making 96 x 72 but declaring 128 x 96", grid(2, 2, {96, 72}, {128, 96}), {128, 96}, false},
      {"tiles short of 200 x 96", grid(2, 2, {200, 96}, {200, 96}), {200, 96}, false},
      {"tiles short of 128 x 160", grid(2, 2, {128, 160}, {128, 160}), {128, 160}, false},
      {"a column of tiles more than 128 x 96 needs", grid(2, 3, {128, 96}, {128, 96}), {128, 96}, false},
      {"a row of tiles more than 128 x 96 needs", grid(3, 2, {128, 96}, {128, 96}), {128, 96}, false},
      {"one tile on its declared canvas of 128 x 96",
       [&](const QString& path) { return vptest::heicOverlayFile(path, tile, {128, 96}); }, {128, 96}, true},
      {"a picture coded as its declared 64 x 64", codedAs({64, 64}), {64, 64}, true},
      {"a picture declaring 64 x 64 coded as 4096 x 4096", codedAs({4096, 4096}), {64, 64}, false},
      {"an AVIF coded as its declared 64 x 64", avifCodedAs({64, 64}, false), {64, 64}, true},
      {"an AVIF declaring 64 x 64 coded as 4096 x 4096", avifCodedAs({4096, 4096}, false), {64, 64}, false},
      {"an AVIF declaring 64 x 64 set up for 4096 x 4096", avifCodedAs({4096, 4096}, true), {64, 64}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString path = c.make(folder + "/picture");
    ASSERT_FALSE(path.isEmpty());
    const ImageSourceRef source = ImageSource::fromFile(path);
    ASSERT_TRUE(source);
    EXPECT_EQ(source->pixelSize(0), c.declared);
    const QImage image = source->image(0);
    EXPECT_EQ(!image.isNull(), c.decodes);
    if (c.decodes) {
      EXPECT_EQ(image.size(), c.declared);
      EXPECT_EQ(quadrantTones(image.copy(0, 0, 64, 64)), uprightTones());
      EXPECT_EQ(source->thumbnail(0, 32, true).width(), 32);
    }
  }
}

// Every reader of a picture file, with the size the screens ask for; each
// answers a null picture where it refuses.
TEST(HostileImages, EveryReaderRefusesWhatIsNoPictureFileOrClaimsTooMuchWithinAMemoryCap) {
  if (vptest::rerunWithMemoryCap(qint64(384) << 20)) return;
  const QString folder = vptest::freshFolder("hostile-readers");
  const struct {
    const char* name;
    std::function<QImage(const QString&)> read;
    bool readsHeic;
  } readers[] = {
      {"the decoding place (Qt's readers: no HEIC)",
       [](const QString& path) {
         const auto reader = vp::openImageReader(path);
         if (!reader) return QImage();
         reader->setScaledSize(reader->size().scaled(40, 40, Qt::KeepAspectRatio));
         return reader->read();
       },
       false},
      {"image source",
       [](const QString& path) {
         const ImageSourceRef source = ImageSource::fromFile(path);
         return source ? source->thumbnail(0, 40, true) : QImage();
       },
       true},
      {"image object",
       [](const QString& path) {
         const VNTKSL_ImageRef image = VNTKSL_Image::imageWithObject(path);
         return image ? image->cgImage() : QImage();
       },
       true},
      {"preview",
       [](const QString& path) {
         const VNTKSL_ImageRef preview = VNTKSL_Image::previewImageWithObject(path);
         return preview ? preview->cgImage() : QImage();
       },
       true},
      {"asCGImage", [](const QString& path) { return asCGImage(QUrl::fromLocalFile(path)); }, true},
      {"thumbnail", [](const QString& path) { return thumbnailImageWithMaxPixelDimension(QUrl::fromLocalFile(path), 40); },
       true},
  };

  auto written = [&](const QString& name, const QByteArray& bytes) {
    const QString path = folder + "/" + name;
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size()) << name.toStdString();
    return path;
  };
  QStringList refused;
  for (const vptest::HostilePlacement& placement : vptest::hostilePlacements()) {
    const QString path = folder + "/" + placement.name + ".jpg";
    ASSERT_TRUE(placement.place(path)) << placement.name.toStdString();
    refused << path;
  }
  for (const vptest::HostileFile& picture : vptest::hostilePictures()) refused << written(picture.name, picture.bytes);
  // A grid declaring 24 x 16 pixels that makes 14441 x 27759 of 2 x 2 tiles
  // (3 GB decoded, from some 500 bytes).
  refused << vptest::heicGridFile(folder + "/grid-making-14441x27759.heic", quadrants(64, 64), 2, 2, {14441, 27759},
                                  {24, 16});
  // A picture declaring 64 x 64 pixels coded as 16384 x 16384 (1.6 GB).
  refused << vptest::heicCodedAs(folder + "/coded-as-16384x16384.heic", quadrants(64, 64), {16384, 16384});
  // One tile on a canvas of 11000 x 11000 (484 MB, held twice while it is
  // built), and an AVIF declaring 64 x 64 coded as 12000 x 12000.
  refused << vptest::heicOverlayFile(folder + "/overlay-of-11000x11000.heic", quadrants(64, 64), {11000, 11000})
          << vptest::avifCodedAs(folder + "/coded-as-12000x12000.avif", quadrants(64, 64), {12000, 12000});
  const QStringList decoded = {written("photo.jpg", encoded(quadrants(64, 48), "jpeg")),
                               written("progressive.jpg", vptest::jpegClaimingSize(64, 48, true))};
  const QStringList decodedHeic = {
      heicFile(folder + "/photo.heic", quadrants(64, 48)),
      vptest::heicGridFile(folder + "/grid.heic", quadrants(64, 64), 2, 2, {128, 96}, {128, 96}),
      vptest::heicOverlayFile(folder + "/overlay.heic", quadrants(64, 64), {128, 96}),
      vptest::avifCodedAs(folder + "/photo.avif", quadrants(64, 48), {64, 48})};
  for (const QString& path : refused + decodedHeic) ASSERT_FALSE(path.isEmpty());

  for (const auto& reader : readers) {
    SCOPED_TRACE(reader.name);
    for (const QString& path : refused) EXPECT_TRUE(reader.read(path).isNull()) << path.toStdString();
    for (const QString& path : decoded) EXPECT_FALSE(reader.read(path).isNull()) << path.toStdString();
    if (reader.readsHeic)
      for (const QString& path : decodedHeic) EXPECT_FALSE(reader.read(path).isNull()) << path.toStdString();
  }
}

// What libheif would decode only to give up on, or would hold more than the
// limit for while it decodes, is refused from its boxes: a grid naming its
// tiles more often than libheif decodes for one picture, an overlay of one tile on a
// canvas that needs more than the limit besides the picture, and an AVIF
// declaring 64 x 64 coded as 12000 x 12000.
TEST(HostileImages, HeifPicturesLibheifWouldGiveUpOnOrHoldTooMuchForAreRefusedBeforeDecodingWithinAMemoryCap) {
  if (vptest::rerunWithMemoryCap(qint64(384) << 20)) return;
  const QString folder = vptest::freshFolder("heif-before-decoding");
  const QImage tile = quadrants(64, 64);
  const struct {
    const char* name;
    QString path;
    const char* refusal;
  } cases[] = {
      {"a grid of 40 x 50 tiles naming two pictures",
       vptest::heicGridFile(folder + "/grid.heic", tile, 40, 50, {3200, 2560}, {3200, 2560}, 2), "is damaged"},
      {"one tile on a canvas of 11000 x 11000", vptest::heicOverlayFile(folder + "/overlay.heic", tile, {11000, 11000}),
       "is too large to decode"},
      {"an AVIF declaring 64 x 64 coded as 12000 x 12000",
       vptest::avifCodedAs(folder + "/coded.avif", tile, {12000, 12000}), "is damaged"},
      // 10240 x 10240 pixels (some 840 MB to build) from one coded tile of a
      // few kilobytes that all 1600 tiles name, the file padded to pass for
      // what it claims.
      {"a grid of 40 x 40 tiles sharing one coded tile, padded",
       vptest::heicGridFile(folder + "/shared.heic", quadrants(256, 256), 40, 40, {10240, 10240}, {10240, 10240}, 0,
                            vptest::Copies::shared, 128 << 10),
       "is too large to decode"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.path.isEmpty());
    LogCapture log;
    const ImageSourceRef source = ImageSource::fromFile(c.path);
    ASSERT_TRUE(source);
    EXPECT_TRUE(source->thumbnail(0, 40, true).isNull());
    const std::string lines = log.messages().join('\n').toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("image 0 of %1 %2").arg(c.path, c.refusal))) << lines;
    EXPECT_FALSE(log.contains(QStringLiteral("unable to decode"))) << lines;
  }
}

// A file listing ten thousand pictures (a grid of 100 x 100 tiles of its
// own, some 400 kB) keeps libheif reading its boxes for many seconds before
// anything could refuse it: its items are counted from the boxes first.
// A grid as large as cameras write still decodes.
TEST(HostileImages, HeifFilesListingMoreItemsThanACameraWritesAreRefusedAtOnce) {
  const QString folder = vptest::freshFolder("heif-items");
  const QImage tile = quadrants(64, 64);
  const QString many = vptest::heicGridFile(folder + "/many.heic", tile, 100, 100, {6400, 6400}, {6400, 6400});
  const QString camera = vptest::heicGridFile(folder + "/camera.heic", tile, 24, 32, {2048, 1536}, {2048, 1536});
  ASSERT_FALSE(many.isEmpty());
  ASSERT_FALSE(camera.isEmpty());

  LogCapture log;
  // The work done on this thread: a machine busy with other work makes it
  // wait for its turns, which a clock on the wall would count.
  auto workMs = [] {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return qint64(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
  };
  const qint64 before = workMs();
  EXPECT_EQ(ImageSource::fromFile(many), nullptr);
  EXPECT_TRUE(thumbnailImageWithMaxPixelDimension(QUrl::fromLocalFile(many), 40).isNull());
  EXPECT_LT(workMs() - before, 1000);
  EXPECT_TRUE(log.contains(QStringLiteral("it lists 10001 items"))) << log.messages().join('\n').toStdString();

  const ImageSourceRef source = ImageSource::fromFile(camera);
  ASSERT_TRUE(source);
  EXPECT_EQ(source->thumbnail(0, 64, true).size(), QSize(64, 48));
}

// What a HEIF picture carries is the bytes it is coded in, each counted
// once: tiles naming the same coded bytes add nothing, tiles with bytes of
// their own (as a camera writes them) add theirs, and bytes no picture names
// add nothing.
TEST(HostileImages, HeifTilesCarryTheirCodedBytesOnce) {
  const QString folder = vptest::freshFolder("heif-carried");
  const QImage tile = quadrants(64, 64);
  const QString single = heicFile(folder + "/tile.heic", tile, heif_orientation_normal);
  const QString shared = vptest::heicGridFile(folder + "/shared.heic", tile, 40, 50, {3200, 2560}, {3200, 2560}, 0,
                                              vptest::Copies::shared, 1 << 20);
  const QString own = vptest::heicGridFile(folder + "/own.heic", tile, 40, 50, {3200, 2560}, {3200, 2560}, 0,
                                           vptest::Copies::own);
  ASSERT_FALSE(single.isEmpty());
  ASSERT_FALSE(shared.isEmpty());
  ASSERT_FALSE(own.isEmpty());
  auto bytesOf = [](const QString& path) {
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return file.readAll();
  };
  // The tile's coded bytes: the last box of the file of the tile alone.
  const QByteArray tileFile = bytesOf(single);
  const qint64 tileBytes = tileFile.size() - (tileFile.lastIndexOf("mdat") + 4);
  ASSERT_GT(tileBytes, 16);

  const QList<HeifDecoding> sharedGrid = heifDecodings(bytesOf(shared), {1});
  const QList<HeifDecoding> ownGrid = heifDecodings(bytesOf(own), {1});
  ASSERT_EQ(sharedGrid.size(), 1);
  ASSERT_EQ(ownGrid.size(), 1);
  EXPECT_TRUE(sharedGrid[0].fault.isEmpty()) << sharedGrid[0].fault.toStdString();
  EXPECT_TRUE(ownGrid[0].fault.isEmpty()) << ownGrid[0].fault.toStdString();
  // The grid's own layout (a few bytes) and the tile once; every tile's.
  EXPECT_GE(sharedGrid[0].codedBytes, tileBytes);
  EXPECT_LT(sharedGrid[0].codedBytes, tileBytes + 64);
  EXPECT_GE(ownGrid[0].codedBytes, 2000 * tileBytes);
  EXPECT_LT(ownGrid[0].codedBytes, 2000 * tileBytes + 64);
}

// The decodings running at once share one budget: a decoding waits until
// its share is free, then goes on; a thread holding a share is never made
// to wait for another (it would wait for itself).
TEST(DecodeBudget, ADecodingWaitsForItsShareAndThenGoesOn) {
  vp::DecodeBudget budget(100);
  vp::DecodeBudget::Share first = budget.reserve(70);
  EXPECT_EQ(budget.reservedBytes(), 70);
  // The same thread again: at once, past the total.
  vp::DecodeBudget::Share nested = budget.reserve(50);
  EXPECT_EQ(budget.reservedBytes(), 120);

  std::atomic<bool> granted{false};
  std::thread other([&] {
    const vp::DecodeBudget::Share share = budget.reserve(70);
    granted = true;
  });
  ASSERT_TRUE(vptest::waitUntil([&] { return budget.waiting() == 1; }));
  nested.reset();
  // 70 + 70 is still more than the whole.
  EXPECT_FALSE(granted);
  EXPECT_EQ(budget.waiting(), 1);
  // A share handed to another thread ends there.
  std::thread([share = std::move(first)]() mutable { share.reset(); }).join();
  other.join();
  EXPECT_TRUE(granted);
  EXPECT_EQ(budget.reservedBytes(), 0);
  // More than the whole waits only for the others.
  EXPECT_TRUE(budget.reserve(1000));
}

// On the thread that shows the windows, while one is shown, reading or
// decoding a picture, or asking the budget for a share, ends the program
// with what was done and where it was called from. Another thread, or no
// window shown, goes on.
TEST(DecodeBudget, PictureWorkOnTheWindowsThreadWhileAWindowIsShownStopsTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const QString path = vptest::freshFolder("window-thread") + "/small.png";
  ASSERT_TRUE(quadrants(16, 16).save(path, "png"));
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray bytes = file.readAll();
  EXPECT_FALSE(vntksl::ImageSource::fromFile(path)->image(0).isNull());
  QWidget window;
  window.show();
  EXPECT_TRUE(std::async(std::launch::async, [&] { return !vntksl::ImageSource::fromFile(path)->image(0).isNull(); })
                  .get());
  const vntksl::ImageSourceRef source = std::async(std::launch::async, [&] {
                                          return vntksl::ImageSource::fromData(bytes);
                                        }).get();
  ASSERT_TRUE(source);
  const struct {
    const char* what;
    std::function<void()> call;
  } cases[] = {
      {"Reading a picture file", [&] { vp::readImageFile(path); }},
      {"Waiting for the decoding budget", [] { vp::DecodeBudget::shared().reserve(1); }},
      {"Decoding a picture file", [&] { vp::openImageReader(path); }},
      {"Decoding a picture", [&] { source->image(0); }},
      {"Reading a picture", [&] { vntksl::ImageSource::fromData(bytes); }},
  };
  for (const auto& c : cases)
    EXPECT_DEATH(c.call(), std::string(c.what) + " on the thread that shows the windows while the window .* is shown, "
                                                 "called from:");
}

// The pictures of the process share the budget: while it is held, a
// decoding waits instead of failing, and gives its picture once it is free.
TEST(DecodeBudget, PicturesDecodedWhileOthersHoldTheBudgetWaitForIt) {
  const QString folder = vptest::freshFolder("budget-shared");
  const QString heic = heicFile(folder + "/photo.heic", quadrants(64, 48));
  const QString jpeg = folder + "/photo.jpg";
  ASSERT_TRUE(quadrants(64, 48).save(jpeg, "jpeg"));
  ASSERT_FALSE(heic.isEmpty());
  vp::DecodeBudget& budget = vp::DecodeBudget::shared();
  // Read from a file, a picture takes its share before the file is read;
  // from bytes in memory, as it is decoded.
  const std::function<QImage(const QString&)> pictures[] = {
      [](const QString& path) {
        const ImageSourceRef source = ImageSource::fromFile(path);
        return source ? source->image(0) : QImage();
      },
      [](const QString& path) {
        QFile file(path);
        const ImageSourceRef source = file.open(QIODevice::ReadOnly) ? ImageSource::fromData(file.readAll()) : nullptr;
        return source ? source->image(0) : QImage();
      }};
  for (const auto& decode : pictures) {
    for (const QString& path : {heic, jpeg}) {
      SCOPED_TRACE(path.toStdString());
      vp::DecodeBudget::Share all = budget.reserve(budget.totalBytes());
      QImage picture;
      std::thread decoding([&] { picture = decode(path); });
      ASSERT_TRUE(vptest::waitUntil([&] { return budget.waiting() == 1; }));
      all.reset();
      decoding.join();
      EXPECT_FALSE(picture.isNull());
      EXPECT_EQ(budget.reservedBytes(), 0);
    }
  }
}

namespace {

// Whether the budget held by the process at each whole read of a file
// covered the file's bytes and its decoding, and how many files were read
// whole.
struct ReadsSeen {
  static inline std::atomic<int> reads{0};
  static inline std::atomic<qint64> fileBytes{0};
  static inline std::atomic<qint64> reserved{0};
  static void hook(int fd) {
    ++reads;
    struct stat st {};
    if (::fstat(fd, &st) == 0) fileBytes = st.st_size;
    reserved = vp::DecodeBudget::shared().reservedBytes();
  }
  ReadsSeen() {
    reads = 0;
    vp::boundedReadPassHook = &hook;
  }
  ~ReadsSeen() { vp::boundedReadPassHook = nullptr; }
};

// A file of `size` bytes that begins with `head`; the rest is a hole the
// file system is not asked to store.
bool sparseFile(const QString& path, const QByteArray& head, qint64 size) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(head) == head.size() && file.resize(size);
}

QByteArray be32(quint32 v) {
  QByteArray out(4, '\0');
  qToBigEndian(v, out.data());
  return out;
}

QByteArray box(const char* type, const QByteArray& payload) { return be32(quint32(8 + payload.size())) + type + payload; }

}  // namespace

// A picture file's bytes count in the budget beside its decoding, reserved
// before the file is read: while a file is read, the budget holds at least
// its bytes and the pixels its header claims.
TEST(DecodeBudget, AFileIsReadOnlyOnceItsBytesAndItsDecodingAreReserved) {
  const QString folder = vptest::freshFolder("budget-file-bytes");
  const QString png = folder + "/photo.png";
  const QString jpeg = folder + "/photo.jpg";
  ASSERT_TRUE(quadrants(640, 480).save(png, "png"));
  ASSERT_TRUE(quadrants(640, 480).save(jpeg, "jpeg"));
  const qint64 pixels = qint64(640) * 480 * 4;
  const struct {
    const char* name;
    std::function<bool(const QString&)> read;
  } readers[] = {
      {"image source", [](const QString& path) {
         const ImageSourceRef source = ImageSource::fromFile(path);
         return source && !source->thumbnail(0, 40, true).isNull();
       }},
      {"the decoding place", [](const QString& path) {
         const auto reader = vp::openImageReader(path);
         return reader && !reader->read().isNull();
       }},
  };
  for (const auto& reader : readers) {
    for (const QString& path : {png, jpeg}) {
      SCOPED_TRACE(std::string(reader.name) + " " + path.toStdString());
      ReadsSeen seen;
      ASSERT_TRUE(reader.read(path));
      ASSERT_EQ(seen.reads, 1);
      EXPECT_EQ(seen.fileBytes, QFileInfo(path).size());
      EXPECT_GE(seen.reserved, seen.fileBytes + pixels);
      EXPECT_EQ(vp::DecodeBudget::shared().reservedBytes(), 0);
    }
  }
  // Once decoded, a source that lives on keeps only its file's bytes there.
  const ImageSourceRef source = ImageSource::fromFile(jpeg);
  ASSERT_TRUE(source);
  EXPECT_GE(vp::DecodeBudget::shared().reservedBytes(), QFileInfo(jpeg).size() + pixels);
  EXPECT_FALSE(source->image(0).isNull());
  EXPECT_EQ(vp::DecodeBudget::shared().reservedBytes(), QFileInfo(jpeg).size());
}

// A file larger than 512 MB is read only when its header claims a picture
// that needs about as much: gigabytes holding a small picture at their
// head, or something that is no picture behind a HEIF-like 'ftyp' box, are
// refused without being read. The files are sparse, so this costs no disk.
TEST(DecodeBudget, ALargeFileHoldingASmallPictureIsRefusedUnread) {
  const qint64 size = (qint64(512) << 20) + (qint64(128) << 20);
  const QString folder = vptest::freshFolder("budget-large-small");
  const QByteArray smallJpeg = encoded(quadrants(16, 16), "jpeg");
  const QByteArray smallPng = encoded(quadrants(16, 16), "png");
  const QByteArray smallHeif = box("ftyp", QByteArray("heic") + be32(0) + "mif1heic") +
                               box("meta", be32(0) + box("iprp", box("ipco", be32(20) + "ispe" + be32(0) + be32(16) +
                                                                                 be32(16))));
  const QByteArray movie = box("ftyp", QByteArray("isom") + be32(512) + "isomiso2mp41") + box("moov", QByteArray(64, '\0'));
  const struct {
    const char* name;
    QByteArray head;
  } cases[] = {{"16x16.jpg", smallJpeg},   {"16x16.png", smallPng},   {"16x16.tiff", encoded(quadrants(16, 16), "tiff")},
               {"16x16.heic", smallHeif}, {"movie.heic", movie}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString path = folder + "/" + c.name;
    ASSERT_TRUE(sparseFile(path, c.head, size));
    ReadsSeen seen;
    EXPECT_FALSE(ImageSource::fromFile(path));
    EXPECT_FALSE(vp::openImageReader(path));
    EXPECT_EQ(seen.reads, 0) << "the file was read whole";
    ASSERT_TRUE(QFile::remove(path));
  }
}

// A large file is weighed against every picture it holds, not only the
// first: a raw camera file's 12000 x 8000 picture in a sub-directory behind
// its small preview, the pages of a scan, the frames of a GIF, the pictures
// of a HEIF collection. A file not refused asks for its share of the
// budget before it is read: the budget is held meanwhile, and the file
// emptied before it is given, so that nothing is read. Sparse, the files
// cost no disk.
TEST(DecodeBudget, ALargeFileIsWeighedAgainstEveryPictureItHolds) {
  const QString folder = vptest::freshFolder("budget-several-pictures");
  const qint64 over = (qint64(512) << 20) + (qint64(88) << 20);
  auto le16 = [](int v) { return QByteArray(1, char(v & 0xff)) + char((v >> 8) & 0xff); };
  // Frames of 4000 x 4000, each holding only the codes that begin and end
  // its data.
  QByteArray gif = QByteArray("GIF89a") + le16(4000) + le16(4000) + QByteArray("\x80\0\0", 3) + QByteArray(6, '\0');
  for (int i = 0; i < 5; ++i)
    gif += ',' + le16(0) + le16(0) + le16(4000) + le16(4000) + QByteArray("\0\x02\x01\x2c\0", 5);
  gif += ';';
  QByteArray properties;
  for (int i = 0; i < 8; ++i) properties += be32(20) + "ispe" + be32(0) + be32(4000) + be32(3000);
  const QByteArray collection = box("ftyp", QByteArray("heic") + be32(0) + "mif1heic") +
                                box("meta", be32(0) + box("iprp", box("ipco", properties)));
  const struct {
    const char* name;
    std::function<bool(const QString&)> write;
  } cases[] = {
      {"raw.tiff", [](const QString& path) {
         return vptest::sparseTiff(path, {{QSize(256, 192), 8}, {QSize(12000, 8000), 16}}, true);
       }},
      {"pages.tiff", [](const QString& path) {
         return vptest::sparseTiff(path, QList<vptest::TiffPicture>(4, {QSize(6000, 4000), 16}));
       }},
      {"frames.gif", [&](const QString& path) { return sparseFile(path, gif, over); }},
      {"collection.heic", [&](const QString& path) { return sparseFile(path, collection, over); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString path = folder + "/" + c.name;
    ASSERT_TRUE(c.write(path));
    ASSERT_GT(QFileInfo(path).size(), qint64(512) << 20);
    vp::DecodeBudget& budget = vp::DecodeBudget::shared();
    vp::DecodeBudget::Share all = budget.reserve(budget.totalBytes());
    std::atomic<bool> done{false};
    QString why;
    std::thread reader([&] {
      vp::readImageFile(path, &why, vp::ImageFileUse::BytesOnly);
      done = true;
    });
    EXPECT_TRUE(vptest::waitUntil([&] { return budget.waiting() == 1 || done; }));
    EXPECT_EQ(budget.waiting(), 1) << "refused: " << why.toStdString();
    const bool emptied = QFile::resize(path, 0);
    all.reset();
    reader.join();
    EXPECT_TRUE(emptied);
    ASSERT_TRUE(QFile::remove(path));
  }
}
