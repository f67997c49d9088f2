/*
 * Runs CPImage's masking and background removal on pictures drawn in memory, so the right answer
 * is known at chosen pixels. The mask tests draw a red disc and score the returned mask against
 * the same disc computed by formula. The compositing tests lay a half-red receiver over hand-made
 * masks and backgrounds and read back alpha and colour. The disc tests share the mask file in the
 * documents folder, so those that check it delete any earlier copy first. The portrait test skips
 * itself when its photo is not installed.
 */
#include "composition/CPImage.h"

#include "platform/Folders.h"
#include "support/TestSupport.h"
#include "views/ImageOperations.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QRandomGenerator>
#include <QUrl>

namespace {

using vp::CPImage;

// Shared by the drawing in discPicture and the formula in inDisc; the two must describe one disc
// or the scores mean nothing. In the 200 by 160 picture it spans x 55 to 145 and y 35 to 125, so
// the corners sampled later are plain background.
constexpr QPoint kDiscCentre{100, 80};
constexpr int kDiscRadius = 45;

// Compares squared distances, so no root or rounding is involved: (145, 80) gives 2025 <= 2025 and
// is inside, (146, 80) gives 2116 and is outside.
bool inDisc(int x, int y) {
  const int dx = x - kDiscCentre.x(), dy = y - kDiscCentre.y();
  return dx * dx + dy * dy <= kDiscRadius * kDiscRadius;
}

// A red disc on a calm grey background, or on a gradient with noise.
QImage discPicture(bool noisy) {
  QImage image(200, 160, QImage::Format_RGB32);
  // The fixed seed draws the same noise on each run, which keeps the score thresholds repeatable.
  QRandomGenerator rng(7);
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      int g = 225;
      // The gradient reaches 150 + 66 + 39 = 255 in the far corner and the noise adds -15 to 15.
      // Without the clamp a value of 270 would wrap to 14 in qRgb and leave dark specks in a
      // bright area.
      if (noisy) g = std::clamp(150 + x / 3 + y / 4 + int(rng.bounded(31)) - 15, 0, 255);
      image.setPixel(x, y, qRgb(g, g, g));
    }
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(200, 30, 30));
  p.drawEllipse(QPointF(kDiscCentre), kDiscRadius, kDiscRadius);
  return image;
}

// Intersection over union of the mask, cut at mid grey, and the ideal disc: 1 is a perfect match.
// An all-white mask still scores only about 0.2, since the disc fills about a fifth of the
// picture. The loop covers the mask's own pixels, so the mask's size has to be checked separately.
// A mask without pixels scores 0 instead of dividing by zero.
double discIoU(const QImage& mask) {
  int both = 0, either = 0;
  for (int y = 0; y < mask.height(); ++y)
    for (int x = 0; x < mask.width(); ++x) {
      const bool m = qGray(mask.pixel(x, y)) >= 128, d = inDisc(x, y);
      both += m && d;
      either += m || d;
    }
  return either ? double(both) / either : 0;
}

QString maskFile() { return QDir(vp::Folders::documents()).filePath(vp::kInstanceMaskFileName); }

// A mask: white where `white` holds.
QImage maskOf(QSize size, const std::function<bool(int, int)>& white) {
  // A new QImage starts with undefined pixels, so the loop writes the black ones as well as the
  // white.
  QImage m(size, QImage::Format_Grayscale8);
  for (int y = 0; y < size.height(); ++y)
    for (int x = 0; x < size.width(); ++x) m.setPixel(x, y, white(x, y) ? qRgb(255, 255, 255) : qRgb(0, 0, 0));
  return m;
}

QImage filled(QSize size, QColor colour) {
  QImage image(size, QImage::Format_ARGB32);
  image.fill(colour);
  return image;
}

TEST(CPImageMasks, InstanceMaskFollowsTheSubjectAndIsCopiedToDocuments) {
  for (bool noisy : {false, true}) {
    SCOPED_TRACE(noisy ? "noisy gradient" : "plain background");
    // Removed in each round, so that a copy left by the previous picture cannot satisfy the check
    // below.
    QFile::remove(maskFile());
    const std::optional<QImage> mask = CPImage(discPicture(noisy)).getMaskImageFromVisionRequestTrialWWDC2();
    ASSERT_TRUE(mask);
    EXPECT_EQ(mask->size(), QSize(200, 160));
    // The noisy picture gets a looser bound, as its subject's edge is harder to place.
    EXPECT_GE(discIoU(*mask), noisy ? 0.8 : 0.9);
    const QImage copy(maskFile());
    ASSERT_FALSE(copy.isNull());
    EXPECT_EQ(copy.size(), mask->size());
    EXPECT_GE(discIoU(copy), noisy ? 0.8 : 0.9);
  }
  // Written whole under its name: nothing else is left in the folder.
  EXPECT_EQ(QDir(vp::Folders::documents()).entryList(QDir::Files | QDir::Hidden),
            QStringList{vp::kInstanceMaskFileName});
}

TEST(CPImageMasks, NothingStandsOutOfAPlainOrNoisyPicture) {
  QImage noise(160, 120, QImage::Format_RGB32);
  QRandomGenerator rng(3);
  for (int y = 0; y < noise.height(); ++y)
    for (int x = 0; x < noise.width(); ++x) {
      // Each pixel is drawn independently, so no region differs from its surroundings.
      const int g = int(rng.bounded(256));
      noise.setPixel(x, y, qRgb(g, g, g));
    }
  for (const QImage& picture : {filled({160, 120}, QColor(90, 140, 200)), noise}) {
    vptest::CapturedOutput out;
    const CPImage image(picture);
    EXPECT_FALSE(image.getMaskImageFromVisionRequestTrialWWDC2());
    EXPECT_FALSE(image.applyFilter1NoBG());
    // With no subject, applyFilter1NoBG has to stop before compositing: neither the failure
    // message nor any compositing line may appear.
    EXPECT_FALSE(out.contains("Failed to get compositeImage..."));
    EXPECT_FALSE(out.contains("applyBackgroundMask"));
  }
}

TEST(CPImageMasks, TheMaskComesBackWhenTheDocumentsFolderCannotBeWritten) {
  const QString documents = vp::Folders::documents();
  ASSERT_TRUE(QDir(documents).removeRecursively());
  {
    // The inner scope closes the file before the mask is requested, leaving an ordinary file that
    // occupies the folder's path.
    QFile blocker(documents);  // a file where the folder should be
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  }
  vptest::CapturedOutput out;
  const std::optional<QImage> mask = CPImage(discPicture(false)).getMaskImageFromVisionRequestTrialWWDC2();
  ASSERT_TRUE(mask);
  EXPECT_GE(discIoU(*mask), 0.9);
  EXPECT_TRUE(QFileInfo(documents).isFile());
  // Frees the path again, so that later tests can have a folder there.
  QFile::remove(documents);
}

TEST(CPImageMasks, PersonMaskOfAPortraitAndNobodyInTheDisc) {
  const QString portrait = QStringLiteral("/usr/share/matplotlib/mpl-data/sample_data/grace_hopper.jpg");
  const QImage photo(portrait);
  if (photo.isNull()) GTEST_SKIP() << "no portrait at " << portrait.toStdString();
  // Sized in points as the receiver, whatever its pixel size.
  const CPImage receiver(photo, QSizeF(photo.size()) / 2);
  const std::optional<CPImage> mask = receiver.getMaskImageFromVisionRequest();
  ASSERT_TRUE(mask);
  EXPECT_EQ(mask->size(), QSizeF(photo.size()) / 2);
  EXPECT_EQ(mask->image().size(), photo.size());
  // The face in the upper middle is a person; the top corners are not.
  EXPECT_GE(qGray(mask->image().pixel(photo.width() / 2, photo.height() / 3)), 128);
  EXPECT_LT(qGray(mask->image().pixel(5, 5)), 128);
  EXPECT_LT(qGray(mask->image().pixel(photo.width() - 5, 5)), 128);

  // The disc counts as a subject for the instance mask but not as a person, so this request
  // answers nothing.
  EXPECT_FALSE(CPImage(discPicture(false)).getMaskImageFromVisionRequest());
}

// A receiver red on its left 60 columns and clear on its right 40, sized in
// points at half its pixels.
CPImage halfRed() {
  QImage image = filled({100, 60}, Qt::transparent);
  // The temporary painter ends with this statement, so the drawing is finished before the image is
  // handed to CPImage.
  QPainter(&image).fillRect(0, 0, 60, 60, QColor(255, 0, 0));
  return CPImage(image, QSizeF(50, 30));
}

TEST(CPImageCompositing, MasksAreStretchedPerAxisAndSizesFollowTheOperation) {
  const CPImage receiver = halfRed();
  // Half the width, a quarter of the height: white on its left half and top
  // third, so the stretched mask is white for x < 50 and y < 20.
  const QImage mask = maskOf({50, 15}, [](int x, int y) { return x < 25 && y < 5; });
  // The points tell per-axis stretching (2 across, 4 down) from a uniform one. A factor of 2 both
  // ways would leave (25, 10) black, and 4 both ways would turn (55, 10) white, where the receiver
  // is red. At (80, 10) the receiver itself is clear.
  struct Case {
    QPoint at;
    int alpha;
  } cases[] = {{{25, 10}, 255}, {{25, 40}, 0}, {{55, 10}, 0}, {{80, 10}, 0}};

  vptest::CapturedOutput out;
  const std::optional<CPImage> blended = receiver.applyBackgroundMask(mask, std::nullopt);
  ASSERT_TRUE(blended);
  EXPECT_EQ(blended->size(), QSizeF(50, 15)) << "the mask's extent";
  EXPECT_EQ(blended->image().size(), QSize(100, 60));
  for (const Case& c : cases) EXPECT_EQ(qAlpha(blended->image().pixel(c.at)), c.alpha) << c.at.x() << "," << c.at.y();
  EXPECT_EQ(QColor(blended->image().pixel(25, 10)), QColor(255, 0, 0));
  EXPECT_TRUE(out.contains("Inside CPImage->applyBackgroundMask(maskCIImage:bgImage:) ......."));
  EXPECT_TRUE(out.contains("Inside applyBackgroundMask(maskCIImage:bgImage:).......apply mask time: "));

  const std::optional<CPImage> variant = receiver.applyBackgroundMaskCIImage(mask, std::nullopt);
  ASSERT_TRUE(variant);
  EXPECT_EQ(variant->size(), QSizeF(100, 60)) << "its pixels";
  EXPECT_TRUE(out.contains("Inside applyBackgroundMaskCIImage(maskImage:bgImage:).......filteredimage.extent: "
                           "(0.0, 0.0, 100, 60)"));

  // A mask of the receiver's size is used as it is.
  const QImage same = maskOf({100, 60}, [](int x, int) { return x % 2 == 0; });
  // Single-pixel stripes would blur under any resampling, so neighbouring columns at exactly 255
  // and 0 show that none took place.
  const std::optional<CPImage> striped = receiver.applyBackgroundMask(same, std::nullopt);
  ASSERT_TRUE(striped);
  EXPECT_EQ(qAlpha(striped->image().pixel(10, 5)), 255);
  EXPECT_EQ(qAlpha(striped->image().pixel(11, 5)), 0);
}

TEST(CPImageCompositing, BackgroundsAreResizedAndWithoutAMaskOnlyTheVariantAnswers) {
  const CPImage receiver = halfRed();
  // A background of another size: blue above, green below.
  QImage bg = filled({10, 4}, QColor(0, 0, 255));
  QPainter(&bg).fillRect(0, 2, 10, 2, QColor(0, 255, 0));
  const CPImage background(bg);

  vptest::CapturedOutput out;
  // This form needs a mask: without one it gives no result, yet it still logs its timing line.
  EXPECT_FALSE(receiver.applyBackgroundMask(std::nullopt, background));
  EXPECT_TRUE(out.contains("Inside applyBackgroundMask(maskCIImage:bgImage:).......apply mask time: "));
  const std::optional<CPImage> over = receiver.applyBackgroundMaskCIImage(std::nullopt, background);
  ASSERT_TRUE(over);
  EXPECT_EQ(over->image().size(), QSize(100, 60));
  EXPECT_EQ(over->size(), QSizeF(100, 60));
  EXPECT_EQ(QColor(over->image().pixel(20, 10)), QColor(255, 0, 0)) << "the receiver over the background";
  // The 10 by 4 background grows 10 times across and 15 times down, putting the colour change at y
  // = 30. Rows 5 and 55 lie well away from any blending there.
  EXPECT_EQ(QColor(over->image().pixel(90, 5)), QColor(0, 0, 255)) << "the background, resized";
  EXPECT_EQ(QColor(over->image().pixel(90, 55)), QColor(0, 255, 0));

  // Through a mask, the background shows where the mask is black.
  const QImage left = maskOf({100, 60}, [](int x, int) { return x < 30; });
  const std::optional<CPImage> blended = receiver.applyBackgroundMask(left, background);
  ASSERT_TRUE(blended);
  EXPECT_EQ(QColor(blended->image().pixel(10, 10)), QColor(255, 0, 0));
  // The receiver is red at x = 45, but the mask is black from x = 30 on, so the background has to
  // win.
  EXPECT_EQ(QColor(blended->image().pixel(45, 10)), QColor(0, 0, 255));
  EXPECT_EQ(QColor(blended->image().pixel(45, 50)), QColor(0, 255, 0));
  // Neither input changed.
  EXPECT_EQ(background.image(), bg);
  EXPECT_EQ(receiver.image(), halfRed().image());
}

// A mask of no area has no ratio to stretch it by: no result, where the
// stretching would otherwise divide by zero.
TEST(CPImageCompositing, AMaskOfNoAreaGivesNoResult) {
  const CPImage receiver = halfRed();
  // One image is null, the other has a height but no width. Both are masks that were passed in,
  // unlike std::nullopt, with which the variant still composites.
  for (const QImage& empty : {QImage(), QImage(0, 10, QImage::Format_Grayscale8)}) {
    EXPECT_FALSE(receiver.applyBackgroundMask(empty, std::nullopt));
    EXPECT_FALSE(receiver.applyBackgroundMaskCIImage(empty, CPImage(filled({4, 4}, Qt::blue))));
  }
  EXPECT_FALSE(CPImage().applyBackgroundMaskCIImage(std::nullopt, std::nullopt)) << "nothing to decode";
}

TEST(CPImageCompositing, RemovingTheBackgroundOfTheDiscAndOfItsFile) {
  QFile::remove(maskFile());
  vptest::CapturedOutput out;
  const std::optional<CPImage> cut = CPImage(discPicture(false)).applyFilter1NoBG();
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->image().size(), QSize(200, 160));
  EXPECT_EQ(qAlpha(cut->image().pixel(kDiscCentre)), 255);
  EXPECT_EQ(qAlpha(cut->image().pixel(5, 5)), 0);
  // The mask was copied before compositing started.
  const QStringList lines = out.lines();
  qsizetype copied = -1;
  // Matches by prefix and keeps the last hit. If the line is missing, copied stays -1 and the
  // assertion below fails; a missing compositing line gives -1 too and fails the comparison.
  for (qsizetype i = 0; i < lines.size(); ++i)
    if (lines[i].startsWith("myciimage = <QImage")) copied = i;
  const qsizetype compositing = lines.indexOf("Inside CPImage->applyBackgroundMask(maskCIImage:bgImage:) .......");
  ASSERT_GE(copied, 0);
  EXPECT_GT(compositing, copied);
  EXPECT_TRUE(QFileInfo::exists(maskFile()));

  // The same through the image operations of image files, and by message.
  vp::registerCPImageOperations();
  // PNG is lossless, so the file holds the same pixels as the picture in memory.
  const QString file = vptest::freshFolder("disc") + "/disc.png";
  ASSERT_TRUE(discPicture(false).save(file));
  const std::optional<QImage> fromFile = vp::applyImageFilter(QUrl::fromLocalFile(file));
  ASSERT_TRUE(fromFile);
  EXPECT_EQ(qAlpha(fromFile->pixel(kDiscCentre)), 255);
  EXPECT_EQ(qAlpha(fromFile->pixel(195, 155)), 0);
  const QVariant byMessage = CPImage(discPicture(false)).perform("applyFilter1NoBG");
  ASSERT_TRUE(byMessage.canConvert<CPImage>());
  // The disc is drawn afresh for this call, so equality also requires the whole operation to be
  // repeatable.
  EXPECT_EQ(byMessage.value<CPImage>().image(), cut->image());
  EXPECT_FALSE(CPImage(discPicture(false)).perform("noSuchSelector").isValid());
}

}  // namespace
