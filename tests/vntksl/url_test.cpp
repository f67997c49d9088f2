#include "vntksl/VNTKSL_URL.h"

#include "LogCapture.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>

#include <mutex>
#include <sys/resource.h>

using namespace vntksl;

namespace {

QUrl fileUrl(const QString& path) { return QUrl::fromLocalFile(path); }

void writeFile(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(bytes);
}

QByteArray readFile(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A JPEG of `size` carrying an EXIF artist and an XMP title.
QString writeJpegWithMetadata(const QString& path, QSize size = QSize(40, 20)) {
  QImage image(size, QImage::Format_RGB32);
  image.fill(Qt::darkCyan);
  EXPECT_TRUE(image.save(path, "JPEG"));
  EXPECT_EQ(QProcess::execute("exiv2", {"-M", "set Exif.Image.Artist Tester", "-M", "set Xmp.dc.title Kept title", path}), 0);
  return path;
}

QString exiv2Print(const QString& flags, const QString& path) {
  QProcess p;
  p.start("exiv2", {flags, path});
  p.waitForFinished(-1);
  return QString::fromUtf8(p.readAllStandardOutput());
}

}  // namespace

TEST(URLExtras, RelativePaths) {
  struct Case {
    const char* path;
    const char* base;
    bool under;
    const char* relative;
  };
  const Case cases[] = {
      {"/a/b", "/a/b", false, ""}, {"/a/b", "/a", true, "b"}, {"/a/b", "/a/", true, "b"},
      {"/ab", "/a", false, ""},    {"/a/b/c", "/a", true, "b/c"}, {"/a", "", false, ""},
  };
  for (const Case& c : cases) {
    QString relative;
    EXPECT_EQ(hasParentDirectory(fileUrl(c.path), QUrl(c.base[0] ? fileUrl(c.base) : QUrl()), &relative), c.under) << c.path << " " << c.base;
    if (c.under) EXPECT_EQ(relative, c.relative);
    EXPECT_EQ(relativePathFromBase(fileUrl(c.path), c.base[0] ? fileUrl(c.base) : QUrl()), c.under ? c.relative : c.path);
  }
}

TEST(URLExtras, CopiesNeverLoseAFile) {
  const QString dir = vptest::freshFolder("copies");
  const QString source = dir + "/src/photo.jpg";
  writeFile(source, "new contents");
  const QString out = dir + "/out";
  QDir().mkpath(out);

  // Into a folder, under the source's name.
  auto copied = copyTo(fileUrl(source), fileUrl(out), false, false);
  ASSERT_TRUE(copied);
  EXPECT_EQ(copied->toLocalFile(), out + "/photo.jpg");

  // Neither flag: the existing target stays, the copy fails with its error.
  writeFile(out + "/photo.jpg", "old contents");
  QString error;
  EXPECT_FALSE(copyTo(fileUrl(source), fileUrl(out), false, false, &error));
  EXPECT_FALSE(error.isEmpty());
  EXPECT_EQ(readFile(out + "/photo.jpg"), "old contents");

  // Numbered copies continue from the number a name already has.
  writeFile(out + "/photo 1.jpg", "one");
  EXPECT_EQ(copyTo(fileUrl(source), fileUrl(out), false, true)->fileName(), "photo 2.jpg");
  writeFile(out + "/IMG 2024.jpg", "x");
  EXPECT_EQ(copyTo(fileUrl(source), fileUrl(out + "/IMG 2024.jpg"), false, true)->fileName(), "IMG 2025.jpg");
  for (const char* name : {"photo.jpg", "photo 1.jpg", "IMG 2024.jpg"}) EXPECT_NE(readFile(out + "/" + name), "new contents") << name;

  // Overwriting replaces; a copy that fails part-way keeps the old file.
  EXPECT_TRUE(copyTo(fileUrl(source), fileUrl(out + "/photo 1.jpg"), true, false));
  EXPECT_EQ(readFile(out + "/photo 1.jpg"), "new contents");
  // (A folder cannot be read as a file: the copy fails after the target was found.)
  EXPECT_FALSE(copyTo(fileUrl(dir + "/src"), fileUrl(out + "/photo.jpg"), true, false, &error));
  EXPECT_EQ(readFile(out + "/photo.jpg"), "old contents");
  EXPECT_EQ(QDir(out).entryList(QDir::Files | QDir::Hidden).size(), 5);  // nothing left aside

  // Moves into a folder never replace either.
  writeFile(dir + "/elsewhere/photo.jpg", "other");
  EXPECT_TRUE(moveItemToDirectory(fileUrl(dir + "/elsewhere/photo.jpg"), fileUrl(out)));
  EXPECT_EQ(readFile(dir + "/elsewhere/photo.jpg"), "other");
  EXPECT_FALSE(moveItemToDirectory(fileUrl(dir + "/elsewhere/photo.jpg"), fileUrl(dir + "/made/for/it")));
  EXPECT_EQ(readFile(dir + "/made/for/it/photo.jpg"), "other");
}

TEST(URLExtras, TypesAndEnumeration) {
  const QString dir = vptest::freshFolder("types");
  QImage(4, 4, QImage::Format_RGB32).save(dir + "/a.jpg", "JPEG");
  QImage(4, 4, QImage::Format_RGB32).save(dir + "/sub/b.png");  // no folder: not written
  QDir().mkpath(dir + "/sub");
  QImage(4, 4, QImage::Format_RGB32).save(dir + "/sub/b.png", "PNG");
  QImage(4, 4, QImage::Format_RGB32).save(dir + "/.hidden.jpg", "JPEG");
  writeFile(dir + "/c.txt", "text");

  struct Case {
    QString path;
    const char* type;
    bool conforms;
  };
  const Case cases[] = {
      {dir, "public.folder", true},          {dir, "public.item", true},        {dir, "public.data", false},
      {dir + "/a.jpg", "public.image", true}, {dir + "/a.jpg", "public.jpeg", true}, {dir + "/a.jpg", "public.data", true},
      {dir + "/c.txt", "public.image", false}, {dir + "/c.txt", "public.text", true}, {dir + "/missing", "public.item", false},
  };
  for (const Case& c : cases) EXPECT_EQ(conformsToUTType(fileUrl(c.path), c.type), c.conforms) << c.path.toStdString() << " " << c.type;
  EXPECT_EQ(UTI(fileUrl(dir + "/sub/b.png")), "public.png");
  EXPECT_FALSE(thumbnail(fileUrl(dir + "/c.txt")).isNull());
  EXPECT_EQ(UTTypeForPathExtension("jpg"), "public.jpeg");
  EXPECT_EQ(pathExtensionForUTType("public.png"), "png");
  EXPECT_FALSE(pathExtensionForUTType("public.image"));
  EXPECT_EQ(URLByAppendingPathExtensionForUTType(fileUrl("/x/y"), "public.png"), fileUrl("/x/y.png"));

  QStringList images;
  enumerateContentImageItems(fileUrl(dir), [&](const QUrl& u) { images << u.toLocalFile().mid(dir.size() + 1); });
  images.sort();
  EXPECT_EQ(images, (QStringList{"a.jpg", "sub/b.png"}));
}

TEST(URLExtras, DatesSizesAndJpegEnds) {
  const QString dir = vptest::freshFolder("dates");
  const QString path = dir + "/f.bin";
  writeFile(path, "12345");
  EXPECT_EQ(fileSize(fileUrl(path)), 5);
  EXPECT_EQ(fileSize(fileUrl(dir + "/missing")), -1);

  const QDateTime when = QDateTime::fromString("2020-02-03T04:05:06.789Z", Qt::ISODateWithMs);
  EXPECT_TRUE(setDateModified(fileUrl(path), when));
  EXPECT_EQ(dateModified(fileUrl(path)), when);
  EXPECT_TRUE(touch(fileUrl(path)));
  EXPECT_GT(*dateModified(fileUrl(path)), when);
  {
    LogCapture log;
    EXPECT_FALSE(setDateCreated(fileUrl(path), when));
    EXPECT_TRUE(log.contains("Failed -[QUrl(VNTKSL_Extras_NSURL) setDateCreated:] with error :"));
  }

  struct Case {
    QByteArray bytes;
    bool valid;
  };
  const Case cases[] = {{"", false}, {"\xD9", false}, {"\xFF\xD9", true}, {"abc\xFF\xD9", true}, {"abc\xFF\xD9\n", false}};
  for (const Case& c : cases) {
    writeFile(path, c.bytes);
    EXPECT_EQ(isValidJPEGFile(fileUrl(path)), c.valid) << c.bytes.toHex().constData();
    EXPECT_EQ(isValidJPEGFileFaster(fileUrl(path)), c.valid) << c.bytes.toHex().constData();
  }

  const auto size = getFileDescriptorTableSize();
  ASSERT_TRUE(size);
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  EXPECT_EQ(*size, limit.rlim_cur);
}

TEST(URLExtras, VolumesFromMountInfo) {
  const QByteArray fixture =
      "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
      "40 22 0:50 / /mnt/share\\040one rw,relatime shared:9 - cifs //host/share\\040name rw,vers=3.0\n"
      "41 22 0:51 / /mnt/new rw - smb3 //nas/photos rw\n"
      "42 22 0:52 / /mnt/nfs rw - nfs4 server:/export rw\n";
  const auto table = parseMountInfo(fixture);
  ASSERT_EQ(table.size(), 4);
  EXPECT_EQ(table[1].mountPoint, "/mnt/share one");
  EXPECT_EQ(table[1].deviceId, "0:50");
  struct Case {
    const char* path;
    std::optional<QString> smb;
  };
  const Case cases[] = {
      {"/mnt/share one/a/b.jpg", QString("smb://host/share%20name")},
      {"/mnt/new/x", QString("smb://nas/photos")},
      {"/mnt/nfs/x", std::nullopt},
      {"/mnt/share onea/x", std::nullopt},  // only the root holds it
      {"/home/x", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto got = mountInfoSMB(fileUrl(c.path), table);
    EXPECT_EQ(got ? std::optional<QString>(got->toString(QUrl::FullyEncoded)) : std::nullopt, c.smb) << c.path;
  }
  EXPECT_FALSE(mountInfoSMB(QUrl("https://host/x"), table));
  EXPECT_EQ(localVolumeURL(), fileUrl("/"));
}

TEST(URLExtras, KovoXmpRewritesInPlaceKeepingTheRest) {
  const QString dir = vptest::freshFolder("xmp");
  const QString path = writeJpegWithMetadata(dir + "/photo.jpg");
  const QUrl url = fileUrl(path);
  const QDateTime stamp = QDateTime::fromString("2021-05-06T07:08:09Z", Qt::ISODate);
  ASSERT_TRUE(setDateModified(url, stamp));
  EXPECT_FALSE(kovoXMP(url));

  const QVariantMap dict{{"rating", 4}, {"label", "best shot"}};
  setKovoXMP(url, dict);
  EXPECT_EQ(kovoXMP(url), dict);
  EXPECT_EQ(dateModified(url), stamp);
  const QString xmp = exiv2Print("-px", path);
  EXPECT_TRUE(xmp.contains("Xmp.kovo.image_attr")) << xmp.toStdString();
  EXPECT_TRUE(xmp.contains("Kept title")) << xmp.toStdString();
  EXPECT_TRUE(exiv2Print("-pe", path).contains("Tester"));
  EXPECT_TRUE(exiv2Print("-pX", path).contains("https://voidpane.org/kovo/1.0/"));

  // Metadata read from one file merges into another, which keeps its own.
  const QString other = writeJpegWithMetadata(dir + "/other.jpg");
  QProcess::execute("exiv2", {"-M", "set Xmp.dc.title Other title", other});
  const auto metadata = imageMetadata(url);
  ASSERT_TRUE(metadata);
  Exiv2::XmpData kovoOnly;
  for (const auto& d : *metadata)
    if (d.key() == "Xmp.kovo.image_attr") kovoOnly.add(d);
  mergeImageMetadata(fileUrl(other), &kovoOnly);
  EXPECT_EQ(kovoXMP(fileUrl(other)), dict);
  EXPECT_TRUE(exiv2Print("-px", other).contains("Other title"));

  setKovoXMP(url, std::nullopt);
  EXPECT_EQ(kovoXMP(url), QVariantMap());

  // Orientation: 1 to 8 is written; 0 and 9 only touch the file.
  setImageOrientation(url, 6);
  EXPECT_EQ(imageOrientation(url), 6);
  EXPECT_EQ(imageOrientedSize(url), QSizeF(20, 40));
  EXPECT_FALSE(imageIsLandscape(url));
  for (int bad : {0, 9}) {
    ASSERT_TRUE(setDateModified(url, stamp));
    const QByteArray before = readFile(path);
    setImageOrientation(url, bad);
    EXPECT_EQ(readFile(path), before);
    EXPECT_GT(*dateModified(url), stamp);
  }
  const QDateTime taken = QDateTime::fromString("2019-01-02T03:04:05", Qt::ISODate);
  setImageDate(url, taken);
  EXPECT_EQ(imageDateAndTime(url), taken);

  // A failed rewrite is logged and changes nothing.
  const QByteArray before = readFile(path);
  {
    LogCapture log;
    setImageOrientation(url, 3, fileUrl(dir + "/no/such/folder/out.jpg"));
    EXPECT_TRUE(log.contains("Failed to write image at"));
  }
  EXPECT_EQ(readFile(path).size(), before.size());
  EXPECT_EQ(imageOrientation(url), 6);

  // Not an image: logged, nothing changed.
  writeFile(dir + "/note.txt", "text");
  LogCapture log;
  setKovoXMP(fileUrl(dir + "/note.txt"), dict);
  EXPECT_TRUE(log.contains("is not recognized as an image type"));
  EXPECT_EQ(readFile(dir + "/note.txt"), "text");
  EXPECT_TRUE(imageIsLandscapeOrSquare(fileUrl(dir + "/note.txt")));
}

TEST(URLExtras, ApplicationsGetTheFileAsOneArgument) {
  const QString dir = vptest::freshFolder("apps");
  const QString record = dir + "/args.txt";
  const QString script = dir + "/record.sh";
  writeFile(script, QString("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + record + ".tmp'\nmv '" +
                            record + ".tmp' '" + record + "'\n").toUtf8());
  QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  const QString applications = qEnvironmentVariable("XDG_DATA_HOME") + "/applications";
  const QString desktop = applications + "/vp-record.desktop";
  writeFile(desktop, QString("[Desktop Entry]\nType=Application\nName=Record\nExec=" + script + " %f\n").toUtf8());

  const QString name = dir + "/a b \"quoted\" $(touch " + dir + "/pwned) 'x'.txt";
  writeFile(name, "x");
  ASSERT_TRUE(openInAppAtURL(fileUrl(name), fileUrl(desktop)));
  ASSERT_TRUE(vptest::waitUntil([&] { return QFileInfo::exists(record); }, 10000));
  EXPECT_EQ(readFile(record), name.toUtf8() + "\n");
  EXPECT_FALSE(QFileInfo::exists(dir + "/pwned"));

  EXPECT_EQ(allURLsForBundleIdentifier("vp-record"), QList<QUrl>{fileUrl(desktop)});
  EXPECT_TRUE(allURLsForBundleIdentifier("no-such-application").isEmpty());
  LogCapture log;
  EXPECT_FALSE(openInAppAtURL(fileUrl(name), fileUrl(dir + "/missing.desktop")));
  EXPECT_TRUE(log.contains("Failed to launch file"));
}

TEST(URLExtras, ObserversMadeFromURLs) {
  const QString path = vptest::freshFolder("url-observers") + "/f.txt";
  writeFile(path, "x");
  std::mutex mutex;
  QList<quint64> calls;
  auto record = [&](quint64 bits) {
    std::lock_guard lock(mutex);
    calls << bits;
  };
  auto count = [&] {
    std::lock_guard lock(mutex);
    return calls.size();
  };
  auto waiting = waitForMove(fileUrl(path), 0.05);
  ASSERT_TRUE(waiting);
  waiting->setHandler(record);
  ASSERT_TRUE(vptest::waitUntil([&] { return count() > 0; }));
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(calls, QList<quint64>{0});
  }
  auto released = waitForMove(fileUrl(path), 0.1);
  released->setHandler(record);
  released.reset();
  vptest::spinFor(400);
  EXPECT_EQ(count(), 1);

  std::atomic<int> modified{0};
  auto after = afterContentsModified(fileUrl(path), [&] { ++modified; });
  writeFile(path, "changed");
  EXPECT_TRUE(vptest::waitUntil([&] { return modified.load() > 0; }));
}
