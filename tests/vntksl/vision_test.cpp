/*
 * Segments real pictures and checks both what comes back and when. Each test passes a picture and
 * an options map to imageWithOptions with a callback from Replies, which records image, mask flag,
 * error and thread for the assertions to read. Without mainQueue a reply has arrived by the time
 * the call returns; with it, a successful one waits until the main thread runs its events. A
 * picture in which nothing is found gives no reply, while a failure gives one carrying an error.
 * Results are judged by the share of pixels kept, so small differences along an outline pass.
 */
#include "vntksl/VNTKSL_NSURL_Image.h"
#include "vntksl/VNTKSL_VNImage.h"
#include "vntksl/Vision.h"

#include "LogCapture.h"
#include "TestSupport.h"
#include "platform/Assets.h"

#include <QCoreApplication>
#include <QFile>
#include <QPainter>
#include <QThread>

#include <gtest/gtest.h>

#include <thread>

namespace {

using namespace vntksl;

// A portrait shipped by python-matplotlib-data.
const QString portrait = QStringLiteral("/usr/share/matplotlib/mpl-data/sample_data/grace_hopper.jpg");

struct Reply {
  QImage image;
  bool isMask = false;
  std::optional<vp::DomainError> error;
  QThread* thread = nullptr;
};

// The callback holds a pointer to this object, so a Replies must stay in place until any queued
// reply has run. Appending takes no lock; the tests read the vector on the same thread that fills
// it.
struct Replies {
  std::vector<Reply> all;
  RemovingBackgroundReply reply() {
    return [this](const QImage& image, bool isMask, const std::optional<vp::DomainError>& error) {
      all.push_back({image, isMask, error, QThread::currentThread()});
    };
  }
};

// More than half transparent, or near white in all three channels: 240,240,240 counts as
// background, 240,240,230 does not because blue falls short.
bool isBackground(QRgb p) { return qAlpha(p) < 128 || (qRed(p) > 235 && qGreen(p) > 235 && qBlue(p) > 235); }

// Share of the sample figure kept, and of its white background kept, by a
// coverage picture (alpha for cut-outs, grey for masks).
struct Coverage {
  double figure = 0;
  double background = 0;
};

// Sorts each pixel by the sample, then asks whether the result kept it. The result must be at
// least as large as the sample, and the sample needs both figure and background pixels, since each
// count is a divisor. With 200 figure pixels of which 190 are kept, figure is 0.95.
Coverage coverageOf(const QImage& sample, const QImage& result, bool isMask) {
  int figure = 0, figureKept = 0, background = 0, backgroundKept = 0;
  for (int y = 0; y < sample.height(); ++y) {
    for (int x = 0; x < sample.width(); ++x) {
      const QRgb r = result.pixel(x, y);
      const bool kept = (isMask ? qGray(r) : qAlpha(r)) >= 128;
      if (isBackground(sample.pixel(x, y))) {
        ++background;
        backgroundKept += kept;
      } else {
        ++figure;
        figureKept += kept;
      }
    }
  }
  return {double(figureKept) / figure, double(backgroundKept) / background};
}

TEST(Vision, CutsTheFigureOutOfTheSamplePicture) {
  const QImage sample = vp::assetImage("bgremoval").convertToFormat(QImage::Format_ARGB32);
  ASSERT_EQ(sample.size(), QSize(400, 600));
  const vision::ImageRequestHandler handler(sample);

  // The head and the body stand apart: two instances, the larger first.
  auto request = std::make_shared<vision::GenerateForegroundInstanceMaskRequest>();
  ASSERT_TRUE(handler.performRequests({request}));
  ASSERT_EQ(request->results().size(), 1u);
  const auto* instances = dynamic_cast<const vision::InstanceMaskObservation*>(request->results()[0].get());
  ASSERT_NE(instances, nullptr);
  // Instances are numbered from 1, so {1} below picks the larger one, the body: the point at y 450
  // is lit and the one at y 160 is dark.
  EXPECT_EQ(instances->allInstances(), QList<int>({1, 2}));
  const QImage body = *instances->generateScaledMaskForImageForInstances({1}, handler);
  EXPECT_GE(qGray(body.pixel(200, 450)), 128);
  EXPECT_LT(qGray(body.pixel(200, 160)), 128);
  // An empty list, a number past the last instance, and 0 beside a valid 1 are all refused, so one
  // bad number spoils the whole list.
  for (const QList<int>& bad : {QList<int>{}, QList<int>{3}, QList<int>{0, 1}}) {
    std::optional<vp::DomainError> error;
    EXPECT_FALSE(instances->generateMaskedImageOfInstances(bad, handler, false, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), vision::invalidArgument);
  }

  // wantMask wins over wantCrop: with both set the mask keeps the full 400 x 600, and the crop
  // shows in the cut-out alone.
  struct Case {
    QVariantMap options;
    bool isMask;
    QSize size;
  } cases[] = {
      {{}, false, QSize(400, 600)},
      {{{"wantMask", true}, {"wantCrop", true}}, true, QSize(400, 600)},
      {{{"wantCrop", true}}, false, QSize(260, 560)},
  };
  for (const Case& c : cases) {
    Replies replies;
    imageWithOptions(handler, c.options, replies.reply());
    ASSERT_EQ(replies.all.size(), 1u) << c.isMask;
    const Reply& r = replies.all[0];
    EXPECT_FALSE(r.error);
    EXPECT_EQ(r.isMask, c.isMask);
    EXPECT_EQ(r.thread, QThread::currentThread());
    // The figure spans 70..330 x 40..600; the crop keeps it within a few pixels.
    EXPECT_NEAR(r.image.width(), c.size.width(), 8) << c.isMask;
    EXPECT_NEAR(r.image.height(), c.size.height(), 8) << c.isMask;
    // Coverage pairs pixels at equal coordinates, so it is taken for full-size results; a crop
    // moves the origin and would pair the wrong ones.
    if (r.image.size() == sample.size()) {
      const Coverage cover = coverageOf(sample, r.image, r.isMask);
      EXPECT_GE(cover.figure, 0.90);
      EXPECT_LE(cover.background, 0.05);
    }
  }
}

// QRect's bottom and right are the last row and column inside it, hence the inclusive loops; a 140
// x 130 area visits 18200 pixels. The area must lie within the mask.
double shareKept(const QImage& mask, const QRect& area) {
  int kept = 0;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x) kept += qGray(mask.pixel(x, y)) >= 128;
  return double(kept) / (area.width() * area.height());
}

TEST(Vision, FindsThePersonInAPortrait) {
  ASSERT_TRUE(QFile::exists(portrait)) << "scripts/setup installs python-matplotlib-data";
  for (const uint quality : {0u, 1u, 2u}) {
    Replies replies;
    // The URL form loads the picture itself and returns the handler it made, which is null when
    // loading fails.
    const vision::ImageRequestHandlerRef handler =
        imageWithOptions(QUrl::fromLocalFile(portrait),
                         {{"className", vision::GeneratePersonSegmentationRequest::name}, {"quality", quality}},
                         replies.reply());
    ASSERT_TRUE(handler);
    ASSERT_EQ(replies.all.size(), 1u) << quality;
    const Reply& r = replies.all[0];
    EXPECT_FALSE(r.error);
    EXPECT_TRUE(r.isMask);
    // A wrong size must end the test here, because the areas below use fixed coordinates: the sky
    // area reaches column 511, the last of 512.
    ASSERT_EQ(r.image.size(), QSize(512, 600));
    EXPECT_GE(shareKept(r.image, QRect(200, 170, 140, 130)), 0.9) << "face, quality " << quality;
    EXPECT_GE(shareKept(r.image, QRect(120, 420, 280, 150)), 0.8) << "jacket, quality " << quality;
    EXPECT_LE(shareKept(r.image, QRect(430, 0, 82, 200)), 0.05) << "sky, quality " << quality;
    EXPECT_LE(shareKept(r.image, QRect(0, 0, 110, 200)), 0.05) << "flag, quality " << quality;
  }
}

// Finding nothing is not treated as a failure: no callback comes, not even one with an error, so a
// caller waiting for one would wait in vain.
TEST(Vision, PicturesWithNothingInThemGetNoReply) {
  QImage flat(300, 200, QImage::Format_RGB32);
  flat.fill(QColor(90, 120, 200));
  const vision::ImageRequestHandler handler(flat);
  for (const QString& name : {QString(), vision::GeneratePersonSegmentationRequest::name}) {
    Replies replies;
    imageWithOptions(handler, {{"className", name}}, replies.reply());
    EXPECT_TRUE(replies.all.empty()) << name.toStdString();
  }
  // No person in a picture of shapes.
  QImage shapes(400, 300, QImage::Format_RGB32);
  shapes.fill(Qt::white);
  // The temporary painter is destroyed at the end of this statement, so drawing has finished
  // before the picture is read.
  QPainter(&shapes).fillRect(100, 80, 150, 120, Qt::darkGreen);
  Replies replies;
  imageWithOptions(vision::ImageRequestHandler(shapes), {{"className", vision::GeneratePersonSegmentationRequest::name}},
                   replies.reply());
  EXPECT_TRUE(replies.all.empty());
}

TEST(Vision, FailuresReplyAtOnceWithTheirError) {
  const QString folder = vptest::freshFolder("vision");
  QFile junk(folder + "/junk.png");
  ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
  junk.write("not a picture");
  junk.close();
  const QImage sample = vp::assetImage("bgremoval");

  struct Case {
    QString what;
    std::function<void(Replies&)> call;
    QString domain;
    int code;
    // Left empty where the text is not compared; domain and code still are.
    QString message;
  } cases[] = {
      {"unknown class",
       [&](Replies& r) {
         // mainQueue is set here and for the empty picture, yet the loop below finds the reply as
         // soon as the call returns: these errors skip the queue.
         imageWithOptions(vision::ImageRequestHandler(sample), {{"className", "NoSuchRequest"}, {"mainQueue", true}},
                          r.reply());
       },
       "VNErrorDomain", 11, "Failed to generate an image function request"},
      {"empty picture",
       [&](Replies& r) { imageWithOptions(vision::ImageRequestHandler(QImage()), {{"mainQueue", true}}, r.reply()); },
       "VNErrorDomain", vision::invalidImage, "The request handler holds no picture"},
      {"junk file",
       [&](Replies& r) { EXPECT_FALSE(imageWithOptions(QUrl::fromLocalFile(junk.fileName()), {}, r.reply())); },
       "NSURLErrorDomain", -1008,
       "Failed to generate an image handler from " + QUrl::fromLocalFile(junk.fileName()).toString() +
           " (is it an image in a supported format?)"},
      {"missing file",
       [&](Replies& r) { EXPECT_FALSE(imageWithOptions(QUrl::fromLocalFile(folder + "/none.jpg"), {}, r.reply())); },
       "NSURLErrorDomain", -1008, ""},
  };
  for (const Case& c : cases) {
    // Must exist before the call, since the error line is written while the call runs.
    LogCapture log;
    Replies replies;
    c.call(replies);
    ASSERT_EQ(replies.all.size(), 1u) << c.what.toStdString();
    const Reply& r = replies.all[0];
    EXPECT_TRUE(r.image.isNull());
    EXPECT_FALSE(r.isMask);
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->domain(), c.domain);
    EXPECT_EQ(r.error->code(), c.code);
    if (!c.message.isEmpty()) {
      EXPECT_EQ(r.error->localizedDescription(), c.message);
    }
    EXPECT_TRUE(log.contains("Error: " + r.error->description())) << c.what.toStdString();
  }
}

TEST(Vision, MainQueueRepliesComeLaterOnTheMainThread) {
  const vision::ImageRequestHandler handler(vp::assetImage("bgremoval"));
  Replies replies;
  imageWithOptions(handler, {{"mainQueue", true}, {"wantMask", true}}, replies.reply());
  // No events have run since the call, so a queued reply cannot have come yet.
  EXPECT_TRUE(replies.all.empty());
  ASSERT_TRUE(vptest::waitUntil([&] { return replies.all.size() == 1; }));
  EXPECT_EQ(replies.all[0].thread, qApp->thread());
  EXPECT_TRUE(replies.all[0].isMask);

  // From another thread: the work is done there, the reply still comes on
  // the main thread, once the main thread runs its events again.
  Replies fromWorker;
  QThread* worker = nullptr;
  std::thread t([&] {
    // Qt's object for a std::thread does not outlast that thread, so after the join this pointer
    // is compared by address and not followed.
    worker = QThread::currentThread();
    imageWithOptions(handler, {{"mainQueue", true}}, fromWorker.reply());
  });
  // Joining blocks the main thread without running its events, which keeps the reply queued. It
  // also makes the write to worker visible here.
  t.join();
  EXPECT_TRUE(fromWorker.all.empty());
  ASSERT_TRUE(vptest::waitUntil([&] { return fromWorker.all.size() == 1; }));
  EXPECT_EQ(fromWorker.all[0].thread, qApp->thread());
  EXPECT_NE(worker, qApp->thread());
  EXPECT_FALSE(fromWorker.all[0].isMask);
  EXPECT_EQ(fromWorker.all[0].image.size(), QSize(400, 600));
}

}  // namespace
