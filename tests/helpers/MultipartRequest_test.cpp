#include "helpers/MultipartRequest.h"

#include "platform/Folders.h"
#include "TestFiles.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

using namespace vp;
using helperstest::readFile;
using helperstest::writeFile;

namespace {

// Spells out one file part with the fixed boundary that formPostData uses, so both have to change
// together. The part ends in a line break, which lets the next boundary be appended directly.
QByteArray filePart(const char* key, const char* name, const char* mime, const QByteArray& bytes) {
  return QByteArray("--0xKhTmLbOuNdArY\r\nContent-Disposition: form-data; name=\"") + key + "\"; filename=\"" + name +
         "\"\r\nContent-Type: " + mime + "\r\n\r\n" + bytes + "\r\n";
}

}  // namespace

TEST(MultipartRequest, BuildsExactBytes) {
  MultipartRequest empty("B0");
  EXPECT_EQ(empty.httpBody(), QByteArray("--B0--"));
  EXPECT_EQ(empty.httpContentTypeHeadeValue(), "multipart/form-data; boundary=B0");

  MultipartRequest r("B1");
  r.add("field", "value");
  const QByteArray text = "--B1\r\nContent-Disposition: form-data; name=\"field\"\r\n\r\nvalue\r\n";
  EXPECT_EQ(r.data, text);
  // The length is given because the data starts with a zero byte; taken as a C string it would be
  // empty.
  r.add("file", "a.bin", "application/octet-stream", QByteArray("\0\r\n", 3));
  EXPECT_EQ(r.httpBody(), text +
                              "--B1\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.bin\"\r\n"
                              "Content-Type: application/octet-stream\r\n\r\n" +
                              QByteArray("\0\r\n", 3) + "\r\n--B1--");
  // The difference of 6 is the closing "--B1--".
  EXPECT_EQ(r.data.size(), r.httpBody().size() - 6);  // reading the body leaves the data as it was
}

TEST(MultipartRequest, NamesAndFileNamesStayInsideTheirHeaderLine) {
  MultipartRequest r("B");
  // Quotes and line breaks in names come out as %22, %0D and %0A, so a name cannot close its
  // quotes or begin another header line. The value belongs to the body, where its line break is
  // kept.
  r.add("na\"me\r\nX-Evil: 1", "value\r\nkept");
  r.add("k", "file\"\r\nContent-Type: text/html.jpg", "image/jpeg", "x");
  EXPECT_EQ(r.data,
            "--B\r\nContent-Disposition: form-data; name=\"na%22me%0D%0AX-Evil: 1\"\r\n\r\nvalue\r\nkept\r\n"
            "--B\r\nContent-Disposition: form-data; name=\"k\"; filename=\"file%22%0D%0AContent-Type: text/html.jpg\"\r\n"
            "Content-Type: image/jpeg\r\n\r\nx\r\n");
}

TEST(MultipartRequest, MimeTypeByExactExtension) {
  // The match is case-sensitive: a.PNG is not taken for a PNG. Whatever is not recognised falls
  // back to image/jpeg.
  const std::pair<const char*, const char*> cases[] = {
      {"a.png", "image/png"},  {"a.jpg", "image/jpeg"},      {"a.jpeg", "image/jpeg"}, {"a.mov", "video/quicktime"},
      {"a.mp4", "video/mp4"},  {"a.PNG", "image/jpeg"},      {"a.gif", "image/jpeg"},  {"noext", "image/jpeg"},
  };
  for (const auto& [name, mime] : cases)
    EXPECT_EQ(getMIMEType(QUrl::fromLocalFile("/x/" + QString(name))), mime) << name;
}

TEST(MultipartRequest, FormPostDataWritesTheBodyToTheDesktop) {
  const QString dir = vptest::freshFolder("multipart");
  const QString desktop = Folders::desktop();
  // A movie and its thumbnail are paired by name, the thumbnail adding .jpg to the full movie
  // name. Either of the two leads to the same body, with the thumbnail first.
  writeFile(dir + "/clip.mp4", "MOVIE");
  writeFile(dir + "/clip.mp4.jpg", "THUMB");
  writeFile(dir + "/photo.PNG", "PNGDATA");
  writeFile(dir + "/lone.mp4", "LONE");
  const QByteArray videoBody = filePart("imgfile", "clip.mp4.jpg", "image/jpeg", "THUMB") +
                               filePart("videofile", "clip.mp4", "video/mp4", "MOVIE") + "--0xKhTmLbOuNdArY--";
  struct Case {
    const char* file;
    const char* written;
    QByteArray body;
    // Text the output has to contain, or null where the output is not checked.
    const char* printed;
  } cases[] = {
      {"clip.mp4", "videoPostDataForUpload.txt", videoBody, nullptr},
      {"clip.mp4.jpg", "videoPostDataForUpload.txt", videoBody, nullptr},
      {"photo.PNG", "imagePostDataForUpload.txt",
       filePart("imgfile", "photo.PNG", "image/jpeg", "PNGDATA") + "--0xKhTmLbOuNdArY--", nullptr},
      {"lone.mp4", "imagePostDataForUpload.txt",
       filePart("imgfile", "lone.mp4", "video/mp4", "LONE") + "--0xKhTmLbOuNdArY--",
       "missing the thumbnail file for lone.mp4..."},
      {"gone.jpg", "imagePostDataForUpload.txt", "--0xKhTmLbOuNdArY--", "why here?????"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // Several cases write to the same file name, so a body left by an earlier case could otherwise
    // pass for this one's.
    QFile::remove(desktop + "/" + c.written);
    vptest::CapturedOutput out;
    const std::optional<QUrl> written = formPostData(QUrl::fromLocalFile(dir + "/" + c.file));
    // Even gone.jpg, which does not exist, yields a file; its body is just the closing boundary.
    ASSERT_TRUE(written);
    EXPECT_EQ(written->toLocalFile(), desktop + "/" + c.written);
    EXPECT_EQ(readFile(desktop + "/" + c.written), c.body);
    if (c.printed) {
      EXPECT_TRUE(out.contains(c.printed));
    }
  }
  EXPECT_FALSE(formXmlDataFile(QUrl::fromLocalFile(dir + "/photo.PNG")));
}

TEST(MultipartRequest, FormPostDataWithoutAWritableDesktopGivesNothing) {
  const QString dir = vptest::freshFolder("multipart-nodesk");
  writeFile(dir + "/p.jpg", "P");
  const QString target = Folders::desktop() + "/imagePostDataForUpload.txt";
  QFile::remove(target);
  // A folder cannot be opened for writing as a file, even by root, whom file permissions would not
  // stop. Any old file was removed first, because mkpath fails on one.
  QDir().mkpath(target);  // a folder where the file should go
  vptest::CapturedOutput out;
  EXPECT_FALSE(formPostData(QUrl::fromLocalFile(dir + "/p.jpg")));
  EXPECT_TRUE(out.contains("multipart.data.write failed => "));
  // Left in place, this folder would make later writes of the same file fail.
  QDir(target).removeRecursively();
}
