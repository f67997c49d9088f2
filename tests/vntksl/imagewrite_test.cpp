/*
 * Checks how VNTKSL_Image writes pictures and comments to files: the name a file ends up with, its
 * Exif data, size reduction, the errors reported and what stays on disk after a failure. Results
 * are mostly read back with exiftool, QImageReader or a byte comparison, so the writer is not
 * judged by its own reader alone. Within a test one optional error is often passed to several
 * calls, so a later check looks at its domain or code to tell a new error from an earlier one.
 */
#include "platform/AtomicWrite.h"
#include "vntksl/VNTKSL_Data.h"
#include "vntksl/VNTKSL_Dispatch.h"
#include "vntksl/VNTKSL_Image.h"
#include "vntksl/VNTKSL_URL.h"

#include "ImageFixtures.h"
#include "LogCapture.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <thread>

using vntksl::VNTKSL_Image;

namespace {

// What exiftool reads from a file: the tags asked for, by name.
QJsonObject exiftool(const QString& path, const QStringList& tags) {
  QProcess p;
  // JSON output is parsed below, and -n asks for plain numbers, so Orientation arrives as 1 and
  // not as a phrase.
  QStringList args{"-j", "-n"};
  for (const QString& t : tags) args << "-" + t;
  p.start("exiftool", args << path);
  // A program that does not start and one that runs beyond 60 seconds both give an empty object,
  // so the caller's tag comparisons fail instead of the test hanging.
  if (!p.waitForFinished(60000)) return {};
  // exiftool prints an array with one object per file; with a single path, the first element is
  // the whole answer.
  const QJsonArray all = QJsonDocument::fromJson(p.readAllStandardOutput()).array();
  return all.isEmpty() ? QJsonObject() : all.first().toObject();
}

// A file that cannot be opened gives the same empty array as an empty file, so a caller cannot
// tell the two apart from the result.
QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QSize sizeOf(const QString& path) { return QImageReader(path).size(); }

// The entropy-coded part of a JPEG file: everything from the start of scan.
QByteArray scanData(const QByteArray& jpeg) {
  // FF DA is the start-of-scan marker. Metadata segments sit before it, so a changed comment moves
  // this part without altering it; data without the marker gives an empty array.
  const qsizetype at = jpeg.indexOf("\xFF\xDA");
  return at < 0 ? QByteArray() : jpeg.mid(at);
}

QString local(const QUrl& url) { return url.toLocalFile(); }

TEST(ImageWrite, WritesJpegWithItsExifAndNumbersFreeNames) {
  const QString folder = vptest::freshFolder("write");
  const QImage picture = imagefixtures::quadrants(400, 300);
  std::optional<vp::DomainError> error;

  // The extension follows the type, the folder is made.
  const auto url = VNTKSL_Image::writeImage(picture, folder + "/out/photo.png", &error);
  ASSERT_TRUE(url) << (error ? error->description().toStdString() : "");
  EXPECT_EQ(local(*url), folder + "/out/photo.jpg");
  EXPECT_FALSE(error);
  // The content is checked too, since the extension alone would not show that JPEG was written
  // although the path asked for .png.
  EXPECT_EQ(QImageReader(local(*url)).format(), "jpeg");
  const QJsonObject exif =
      exiftool(local(*url), {"UserComment", "MakerNoteUnknownText", "MakerNote", "Orientation", "DateTimeOriginal",
                             "CreateDate"});
  EXPECT_EQ(exif["UserComment"].toString(), "KOVO comment");
  // exiftool may list the note under either name, depending on how it reads the content, so
  // whichever is present is taken.
  const QString note = exif.contains("MakerNoteUnknownText") ? exif["MakerNoteUnknownText"].toString()
                                                             : exif["MakerNote"].toString();
  EXPECT_EQ(note, "KOVO XML");
  EXPECT_EQ(exif["Orientation"].toInt(), 1);
  // A date in the form YYYY:MM:DD HH:MM:SS has 10 + 1 + 8 = 19 characters.
  EXPECT_EQ(exif["DateTimeOriginal"].toString().size(), 19);
  EXPECT_TRUE(QRegularExpression("^\\d{4}:\\d\\d:\\d\\d \\d\\d:\\d\\d:\\d\\d$")
                  .match(exif["CreateDate"].toString())
                  .hasMatch());

  // exiftool calls DateTimeDigitized "CreateDate".
  // Not overwriting: numbered names, and a number already there goes up.
  const QVariantMap keep{{VNTKSL_Image::kOverwriteExistingFile, false},
                         {VNTKSL_Image::kExifComment, QString::fromUtf8("caf\u00e9")},
                         {VNTKSL_Image::kLossyCompressionQuality, 0.3}};
  // photo.jpg is there from the first write, so this call gets "photo 1"; that name is then taken
  // too, and the same request gives "photo 2".
  EXPECT_EQ(local(*VNTKSL_Image::writeImage(picture, folder + "/out/photo.jpg", keep, nullptr)), folder + "/out/photo 1.jpg");
  EXPECT_EQ(local(*VNTKSL_Image::writeImage(picture, folder + "/out/photo.jpg", keep, nullptr)), folder + "/out/photo 2.jpg");
  // Written without the keep options, so it lands on exactly this name and gives the next call a
  // number to raise from 2023 to 2024.
  ASSERT_TRUE(VNTKSL_Image::writeImage(picture, folder + "/out/IMG 2023.jpg", &error));
  EXPECT_EQ(local(*VNTKSL_Image::writeImage(picture, folder + "/out/IMG 2023.jpg", keep, nullptr)),
            folder + "/out/IMG 2024.jpg");
  EXPECT_EQ(exiftool(folder + "/out/photo 1.jpg", {"UserComment"})["UserComment"].toString(), QString::fromUtf8("caf\u00e9"));
  // The picture is the same, so the smaller file shows that the quality of 0.3 was applied.
  EXPECT_LT(QFileInfo(folder + "/out/photo 1.jpg").size(), QFileInfo(folder + "/out/photo.jpg").size());
}

TEST(ImageWrite, URLWithoutOverwritingCountsAsText) {
  const QString folder = vptest::freshFolder("numbers");
  // A number counts only when a space separates it from the name: "b 9" becomes "b 10", while "x2"
  // gets a new number, "x2 1". The twenty nines exceed what 64 bits hold, so the addition has to
  // carry through the digits as text.
  struct Case {
    QString existing;
    QString expected;
  } cases[] = {
      {"a.jpg", "a 1.jpg"},
      {"IMG 2023.jpg", "IMG 2024.jpg"},
      {"b 9.jpg", "b 10.jpg"},
      {"huge 99999999999999999999.jpg", "huge 100000000000000000000.jpg"},
      {"noext", "noext 1"},
      {"x2.png", "x2 1.png"},
  };
  for (const Case& c : cases) {
    // An empty file is enough, since only its existence matters. The function under test just
    // answers a name and creates nothing, so the cases can share a folder.
    QFile(folder + "/" + c.existing).open(QIODevice::WriteOnly);
    EXPECT_EQ(local(VNTKSL_Image::URLWithoutOverwriting(QUrl::fromLocalFile(folder + "/" + c.existing))),
              folder + "/" + c.expected);
  }
  // A name that is still free comes back unchanged.
  EXPECT_EQ(local(VNTKSL_Image::URLWithoutOverwriting(QUrl::fromLocalFile(folder + "/free.jpg"))), folder + "/free.jpg");
}

TEST(ImageWrite, ReducesListsAndReportsBadArguments) {
  const QString folder = vptest::freshFolder("reduce");
  std::optional<vp::DomainError> error;
  // The limit applies to the longer side: 4000x3000 is divided by 4 to 1000x750, and 3000x4000 to
  // 750x1000. A picture of 800x600 is already within it and is not enlarged.
  const QVariantMap reduce{{VNTKSL_Image::kDownsample, true}, {VNTKSL_Image::kMaxPixelLength, 1000}};

  struct Case {
    QSize in;
    QSize out;
  } sizes[] = {{{4000, 3000}, {1000, 750}}, {{800, 600}, {800, 600}}, {{3000, 4000}, {750, 1000}}};
  for (const Case& c : sizes) {
    const auto url = VNTKSL_Image::writeImage(imagefixtures::quadrants(c.in.width(), c.in.height()),
                                              QString("%1/r%2.jpg").arg(folder).arg(c.in.width()), reduce, &error);
    ASSERT_TRUE(url);
    EXPECT_EQ(sizeOf(local(*url)), c.out);
  }

  // A list with a number: the URL is written, the number reported.
  {
    LogCapture log;
    // The result and the error are both set here, so a caller has to judge success by the returned
    // URL and not by an empty error.
    const QVariantList list{QUrl::fromLocalFile(folder + "/listed.jpg"), 42};
    const auto url = VNTKSL_Image::writeImage(imagefixtures::quadrants(40, 30), list, &error);
    ASSERT_TRUE(url);
    EXPECT_EQ(local(*url), folder + "/listed.jpg");
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), VNTKSL_Image::kCocoaErrorDomain);
    EXPECT_TRUE(log.contains("Passed parameter to +[VNTKSL_Image writeImage:toDestination:options:returningError:] "
                             "not a path or URL"));
  }

  // Missing arguments: POSIX 22, logged when there is no out-parameter.
  EXPECT_FALSE(VNTKSL_Image::writeImage(imagefixtures::quadrants(4, 4), QVariant(), &error));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain(), vp::DomainError::posixDomain);
  // 22 is EINVAL, the POSIX code for an invalid argument.
  EXPECT_EQ(error->code(), 22);
  {
    LogCapture log;
    EXPECT_FALSE(VNTKSL_Image::writeImage(QImage(), folder + "/x.jpg", nullptr));
    EXPECT_TRUE(log.contains("ERROR: Bad input arguments src:(null)"));
  }

  // Unknown type, and reductions that give no picture: nothing written.
  struct Failing {
    // The first two rows fail on the type, before there is a destination to write to; the others
    // have a valid type but a length of 0, NaN or -5, and fail when the image is finalized.
    QVariantMap options;
    QString message;
  } failing[] = {
      {{{VNTKSL_Image::kUTType, "com.example.none"}}, "Failed to create CGImageDestination for "},
      {{{VNTKSL_Image::kUTType, "com.compuserve.gif"}}, "Failed to create CGImageDestination for "},
      {{{VNTKSL_Image::kDownsample, true}, {VNTKSL_Image::kMaxPixelLength, 0}}, "Failed to finalize image to "},
      {{{VNTKSL_Image::kDownsample, true}, {VNTKSL_Image::kMaxPixelLength, qQNaN()}}, "Failed to finalize image to "},
      {{{VNTKSL_Image::kDownsample, true}, {VNTKSL_Image::kMaxPixelLength, -5}}, "Failed to finalize image to "},
  };
  const QString failFolder = folder + "/fail";
  for (const Failing& f : failing) {
    EXPECT_FALSE(VNTKSL_Image::writeImage(imagefixtures::quadrants(40, 30), failFolder + "/f.jpg", f.options, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), VNTKSL_Image::kCocoaErrorDomain);
    EXPECT_TRUE(error->localizedDescription().startsWith(f.message)) << error->localizedDescription().toStdString();
  }
  // Hidden files are listed as well, so a temporary file left behind would fail the test. A folder
  // that was not created gives an empty list too.
  EXPECT_EQ(QDir(failFolder).entryList(QDir::Files | QDir::Hidden), QStringList());
}

TEST(ImageWrite, OtherTypesCarryTheirExif) {
  const QString folder = vptest::freshFolder("types");
  for (const QString type : {"public.png", "public.tiff", "public.heic"}) {
    std::optional<vp::DomainError> error;
    const auto url = VNTKSL_Image::writeImage(imagefixtures::quadrants(64, 48), folder + "/t.jpeg",
                                              QVariantMap{{VNTKSL_Image::kUTType, type}}, &error);
    ASSERT_TRUE(url) << type.toStdString() << (error ? error->description().toStdString() : "");
    // The requested .jpeg gives way to the type's own extension, which also keeps the three files
    // apart.
    EXPECT_EQ(QFileInfo(local(*url)).suffix(), *vntksl::pathExtensionForUTType(type));
    // No comment was passed in the options, so this is the default one, which has to reach every
    // container format.
    EXPECT_EQ(exiftool(local(*url), {"UserComment"})["UserComment"].toString(), "KOVO comment") << type.toStdString();
  }
}

TEST(ImageWrite, FailedWriteKeepsThePreviousFile) {
  const QString folder = vptest::freshFolder("keep");
  const QString path = folder + "/kept.jpg";
  ASSERT_TRUE(VNTKSL_Image::writeImage(imagefixtures::quadrants(40, 30), path, nullptr));
  const QByteArray before = readAll(path);
  std::optional<vp::DomainError> error;
  // The path already holds a picture and overwriting is not turned off, so the old file survives
  // only if it is left alone until the new one is complete.
  EXPECT_FALSE(VNTKSL_Image::writeImage(imagefixtures::quadrants(40, 30), path,
                                        QVariantMap{{VNTKSL_Image::kDownsample, true}, {VNTKSL_Image::kMaxPixelLength, 0}},
                                        &error));
  EXPECT_EQ(readAll(path), before);
  // A folder in the way of the enclosing folder: the file manager's error.
  QFile(folder + "/blocker").open(QIODevice::WriteOnly);
  // The blocker is a plain file, so the folder needed for x.jpg cannot be made.
  EXPECT_FALSE(VNTKSL_Image::writeImage(imagefixtures::quadrants(4, 4), folder + "/blocker/x.jpg", &error));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain(), vp::DomainError::posixDomain);
  // The whole folder is listed, hidden entries included, so neither failure may leave a partial or
  // temporary file.
  EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList({"blocker", "kept.jpg"}));
}

TEST(ImageWrite, ParallelWritersGetDistinctNames) {
  const QString folder = vptest::freshFolder("parallel");
  const QVariantMap keep{{VNTKSL_Image::kOverwriteExistingFile, false}};
  std::vector<std::thread> threads;
  std::mutex mutex;
  QStringList names;
  for (int i = 0; i < 6; ++i)
    threads.emplace_back([&] {
      // The write runs outside the lock so that the threads really compete for the name. Looking
      // for a free name and claiming it must be one step; otherwise two writers could settle on
      // the same one and a picture would be lost.
      const auto url = VNTKSL_Image::writeImage(imagefixtures::quadrants(40, 30), folder + "/same.jpg", keep, nullptr);
      std::lock_guard lock(mutex);
      // A failed write adds an empty string, which then shows up in the comparison.
      names << (url ? local(*url) : QString());
    });
  for (auto& t : threads) t.join();
  names.sort();
  // The plain name sorts last because a space comes before a full stop: "same 1.jpg" is less than
  // "same.jpg".
  EXPECT_EQ(names, QStringList({folder + "/same 1.jpg", folder + "/same 2.jpg", folder + "/same 3.jpg",
                                folder + "/same 4.jpg", folder + "/same 5.jpg", folder + "/same.jpg"}));
}

TEST(ImageWrite, CommentingAJpegKeepsItsScanData) {
  const QString folder = vptest::freshFolder("comment");
  const QString path = folder + "/c.jpg";
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(vp::encodeImage(imagefixtures::quadrants(64, 48), "jpeg", 80));
  f.close();
  const QByteArray scan = vntksl::digest32(scanData(readAll(path)));

  std::optional<vp::DomainError> error;
  ASSERT_TRUE(VNTKSL_Image::setEXIFUserComment("a note", path, &error));
  // An equal digest means that the compressed pixels were carried over as they were; decoding and
  // encoding again would lose quality.
  EXPECT_EQ(vntksl::digest32(scanData(readAll(path))), scan);
  EXPECT_EQ(exiftool(path, {"UserComment"})["UserComment"].toString(), "a note");
  EXPECT_EQ(VNTKSL_Image::getEXIFUserCommentForImage(path).toString(), "a note");

  // Not overwriting: a numbered copy; from bytes too.
  ASSERT_TRUE(VNTKSL_Image::writeImageFile(readAll(path), path, "second", false, &error));
  EXPECT_EQ(exiftool(folder + "/c 1.jpg", {"UserComment"})["UserComment"].toString(), "second");

  // Only JPEG data can be copied; bad arguments are POSIX 22.
  const QString png = folder + "/p.png";
  ASSERT_TRUE(imagefixtures::quadrants(8, 8).save(png));
  const QByteArray pngBefore = readAll(png);
  EXPECT_FALSE(VNTKSL_Image::setEXIFUserComment("x", png, &error));
  ASSERT_TRUE(error);
  EXPECT_EQ(readAll(png), pngBefore);
  // The number 12 is neither a path nor a URL, so the destination is refused although the source
  // is a good JPEG.
  EXPECT_FALSE(VNTKSL_Image::writeImageFile(path, 12, "x", true, &error));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code(), 22);
  // With c.jpg and "c 1.jpg" taken, this is the next name a numbered copy would get, so its
  // absence shows that the refused calls made none.
  EXPECT_FALSE(QFile::exists(folder + "/c 2.jpg"));
}

}  // namespace
