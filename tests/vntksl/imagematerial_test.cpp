/*
 * Checks three kinds of drawing done by VNTKSL_Image: PDF pages rendered to a picture, raw bitmap
 * data taken from a picture and turned back into one, and small check-mark images. The PDF tests
 * write their own documents into a fresh folder, render them, and judge the result by the share of
 * pixels that pass a colour test, not by comparing it with a stored picture. Failures are expected
 * to give an empty result, and for PDFs also an error and a log line with the same text.
 */
#include "vntksl/VNTKSL_Image.h"

#include "ImageFixtures.h"
#include "LogCapture.h"
#include "TestSupport.h"

#include <QFile>
#include <QPainter>
#include <QPdfWriter>

#include <gtest/gtest.h>

using vntksl::VNTKSL_Image;

namespace {

// A one-page A4 PDF whose page is all red.
QString a4Pdf(const QString& path) {
  // Page size and margins are set before the painter starts the page. With no margins,
  // writer.width() and height() span the whole sheet, so the fill leaves no white border. The
  // painter is declared after the writer and so is destroyed first, which ends the document before
  // the caller reads the file.
  QPdfWriter writer(path);
  writer.setPageSize(QPageSize(QPageSize::A4));
  writer.setPageMargins(QMarginsF(0, 0, 0, 0));
  QPainter p(&writer);
  p.fillRect(QRect(QPoint(0, 0), QSize(writer.width(), writer.height())), QColor(255, 0, 0));
  return path;
}

// A page of 400 x 300 points whose crop box is (0, 0, 200, 100), filled blue
// inside the crop box and red outside it, shown turned a quarter.
QString rotatedCroppedPdf(const QString& path) {
  const QByteArray content = "1 0 0 rg 0 0 400 300 re f 0 0 1 rg 0 0 200 100 re f\n";
  // The order matters: object i is written with number i + 1, and the references "2 0 R", "3 0 R"
  // and "4 0 R" rely on it.
  QList<QByteArray> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 300] /CropBox [0 0 200 100] /Rotate 90 /Contents 4 0 R >>",
      "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "endstream",
  };
  QByteArray pdf = "%PDF-1.4\n";
  QList<qsizetype> offsets;
  for (int i = 0; i < objects.size(); ++i) {
    // The offset is taken before the object is appended, because the cross-reference table must
    // give the byte where "N 0 obj" begins.
    offsets << pdf.size();
    pdf += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const qsizetype xref = pdf.size();
  // The table has one entry more than there are objects, the free entry 0, so four objects give a
  // size of 5. Each entry must be exactly 20 bytes long: ten padded digits and the ten characters
  // after them.
  pdf += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (qsizetype o : offsets) pdf += QByteArray::number(o).rightJustified(10, '0') + " 00000 n \n";
  pdf += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         QByteArray::number(xref) + "\n%%EOF\n";
  QFile f(path);
  f.open(QIODevice::WriteOnly);
  f.write(pdf);
  return path;
}

// The share of the picture's pixels for which `test` holds.
double share(const QImage& image, const std::function<bool(QRgb)>& test, QRect area = {}) {
  // A null area means the whole picture; any other area must lie inside it. The loops include
  // bottom() and right(), which QRect gives as the last row and column. A null picture gives 0/0,
  // a NaN that fails every comparison made with it.
  if (area.isNull()) area = image.rect();
  int n = 0;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x) n += test(image.pixel(x, y));
  return double(n) / (area.width() * area.height());
}

// pixel() gives colour without the alpha multiplied in, so half-transparent red still reads as
// full red; only the alpha test rejects it.
bool red(QRgb c) { return qRed(c) > 200 && qGreen(c) < 60 && qBlue(c) < 60 && qAlpha(c) > 250; }

TEST(PdfPages, FirstPageFillsTheSizeScaledAndTurned) {
  const QString folder = vptest::freshFolder("pdf");
  const QString a4 = a4Pdf(folder + "/a4.pdf");
  std::optional<vp::DomainError> error;
  // The first size is A4 in points, the second twice that, so a page drawn without scaling would
  // fill only a quarter of the larger picture and miss 0.98.
  for (const QSizeF size : {QSizeF(595, 842), QSizeF(1190, 1684)}) {
    const auto image = VNTKSL_Image::imageWithPDFObject(a4, size, &error);
    ASSERT_TRUE(image);
    const QImage picture = image->cgImage();
    EXPECT_EQ(picture.size(), size.toSize());
    EXPECT_GT(share(picture, red), 0.98) << size.width();
  }

  // The crop box turned by the page's rotation: 100 x 200, all blue.
  const auto turned =
      VNTKSL_Image::imageWithPDFObject(QUrl::fromLocalFile(rotatedCroppedPdf(folder + "/r.pdf")), QSizeF(100, 200), &error);
  ASSERT_TRUE(turned);
  // Were the crop box ignored, blue would cover only 200 x 100 of 400 x 300 points, a sixth of the
  // page.
  EXPECT_GT(share(turned->cgImage(), [](QRgb c) { return qBlue(c) > 200 && qRed(c) < 60; }), 0.97);

  // Half opacity.
  const QImage half = VNTKSL_Image::imageWithPDFObject(a4, QSizeF(595, 842), 0.5, &error)->cgImage();
  // Half of 255 is 127.5; the tolerance of 3 allows for rounding.
  EXPECT_NEAR(qAlpha(half.pixel(300, 400)), 128, 3);
}

TEST(PdfPages, IndexLabelSitsInTheBottomRightQuarter) {
  // A white page: only the label's ink is dark.
  const QString path = vptest::freshFolder("label") + "/blank.pdf";
  {
    // The inner block ends the painter and then the writer, so the PDF is complete before it is
    // rendered.
    QPdfWriter writer(path);
    QPainter p(&writer);
    p.fillRect(0, 0, 10, 10, Qt::white);
  }
  std::optional<vp::DomainError> error;
  const auto image =
      VNTKSL_Image::imageWithPDFObject(path, QSizeF(400, 400), std::nullopt, QString("#FFFFFFFF"), 7, &error);
  ASSERT_TRUE(image);
  const QImage picture = image->cgImage();
  auto dark = [](QRgb c) { return qGray(c) < 100; };
  // The three areas together cover the 400 x 400 picture once. The label must put more than 200
  // dark pixels in the last 100 x 100, and not a single one elsewhere.
  EXPECT_GT(share(picture, dark, QRect(300, 300, 100, 100)), 0.02);
  EXPECT_EQ(share(picture, dark, QRect(0, 0, 400, 300)), 0.0);
  EXPECT_EQ(share(picture, dark, QRect(0, 300, 300, 100)), 0.0);
}

TEST(PdfPages, BadSizesObjectsAndFilesGiveNone) {
  const QString folder = vptest::freshFolder("badpdf");
  const QString a4 = a4Pdf(folder + "/a4.pdf");
  QFile junk(folder + "/junk.pdf");
  junk.open(QIODevice::WriteOnly);
  junk.write("not a pdf at all");
  junk.close();
  // Zero, NaN and huge widths share one message, as do a file that is no PDF and one that does not
  // exist.
  struct Case {
    QVariant object;
    QSizeF size;
    QString message;
  } cases[] = {
      {a4, {0, 100}, "Passed a NULL drawing size"},
      {a4, {qQNaN(), 100}, "Passed a NULL drawing size"},
      {a4, {1e9, 100}, "Passed a NULL drawing size"},
      {42, {100, 100}, "not a path or URL"},
      {folder + "/junk.pdf", {100, 100}, "is not a PDF document with a page"},
      {folder + "/missing.pdf", {100, 100}, "is not a PDF document with a page"},
  };
  for (const Case& c : cases) {
    // The log capture and the error are new for each case, so a message left by an earlier case
    // cannot satisfy a later one.
    LogCapture log;
    std::optional<vp::DomainError> error;
    EXPECT_FALSE(VNTKSL_Image::imageWithPDFObject(c.object, c.size, &error));
    ASSERT_TRUE(error) << c.message.toStdString();
    EXPECT_EQ(error->domain(), VNTKSL_Image::kCocoaErrorDomain);
    EXPECT_EQ(error->code(), 0);
    EXPECT_TRUE(error->localizedDescription().contains(c.message)) << error->localizedDescription().toStdString();
    EXPECT_TRUE(log.contains(c.message));
  }
}

TEST(RawBitmaps, RoundTripUpright) {
  const QString path =
      imagefixtures::orientedJpeg(vptest::freshFolder("raw") + "/six.jpg", imagefixtures::quadrants(30, 40), 6);
  QVariantMap properties;
  const std::optional<QByteArray> data = VNTKSL_Image::rgbaBitmapDataWithObject(path, &properties);
  ASSERT_TRUE(data);
  // 30 x 40 pixels of four 16-bit components: 1200 x 8 bytes.
  EXPECT_EQ(data->size(), 9600);
  EXPECT_EQ(properties.value("width").toInt(), 30);
  EXPECT_EQ(properties.value("height").toInt(), 40);
  EXPECT_EQ(properties.value("bitsPerComponent").toInt(), 16);
  EXPECT_EQ(properties.value("alphaInfo").toInt(), 1);
  const QImage back = VNTKSL_Image::imageFromBitmapData(*data, properties);
  ASSERT_EQ(back.size(), QSize(30, 40));
  EXPECT_EQ(imagefixtures::quadrantTones(back), imagefixtures::uprightTones());

  // Short rows and layouts without a pixel format give none; so do objects
  // that are no picture.
  QVariantMap wide = properties;
  // A row of 31 pixels needs 248 bytes, so 40 rows need 9920, more than the 9600 present.
  wide["width"] = 31;
  EXPECT_TRUE(VNTKSL_Image::imageFromBitmapData(*data, wide).isNull());
  QVariantMap first = properties;
  first["alphaInfo"] = 2;
  EXPECT_TRUE(VNTKSL_Image::imageFromBitmapData(*data, first).isNull());
  EXPECT_TRUE(VNTKSL_Image::imageFromBitmapData(QByteArray(), properties).isNull());
  EXPECT_TRUE(VNTKSL_Image::imageFromBitmapData(*data, {{"width", 30}}).isNull());
  EXPECT_FALSE(VNTKSL_Image::rgbaBitmapDataWithObject(42, nullptr));
  // 8-bit rows: 30 x 4 bytes each.
  const QImage eight = VNTKSL_Image::imageFromBitmapData(
      QByteArray(30 * 4 * 40, '\x7f'), {{"width", 30}, {"height", 40}, {"bitsPerComponent", 8}, {"alphaInfo", 3}});
  EXPECT_EQ(eight.size(), QSize(30, 40));
}

TEST(CheckMarks, SizesAndSpacing) {
  // Tells whether any pixel in columns x0 up to, but not including, x1 is not fully transparent;
  // columns past the right edge are skipped.
  auto inked = [](const QImage& image, int x0, int x1) {
    for (int y = 0; y < image.height(); ++y)
      for (int x = x0; x < x1 && x < image.width(); ++x)
        if (qAlpha(image.pixel(x, y)) > 0) return true;
    return false;
  };
  // A maximum of 0 still gives one mark, and 9 gives five.
  struct Case {
    int state, max;
    QSize size;
    int items;
  } cases[] = {{1, 3, {42, 16}, 3}, {1, 0, {14, 16}, 1}, {0, 9, {72, 16}, 5}, {-1, 2, {28, 16}, 2}};
  for (const Case& c : cases) {
    const QImage marks = VNTKSL_Image::iconMarkImages(c.state, c.max);
    EXPECT_EQ(marks.size(), c.size);
    // Marks start 13 pixels apart: the third is looked for in columns 27 to 36. State 0 must show
    // ink in every place too, so an unset mark is drawn, not left blank.
    for (int k = 0; k < c.items; ++k) EXPECT_TRUE(inked(marks, 13 * k + 1, 13 * k + 11)) << c.max << " item " << k;
  }
  const QImage on = VNTKSL_Image::checkBoxImage(1), off = VNTKSL_Image::checkBoxImage(0),
               mixed = VNTKSL_Image::checkBoxImage(-1);
  EXPECT_FALSE(on.isNull());
  // All three pairs are compared, so no two states may look alike.
  EXPECT_NE(on, off);
  EXPECT_NE(mixed, off);
  EXPECT_NE(mixed, on);
}

}  // namespace
