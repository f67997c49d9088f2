// Pictures made from other material: PDF pages, raw 16-bit bitmaps and
// check-box marks.
#include "vntksl/VNTKSL_Image.h"

#include "vntksl/Logger.h"
#include "vntksl/VNTKSL_color.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QFont>
#include <QLabel>
#include <QPainter>
#include <QPdfDocument>

#include <cmath>
#include <memory>

namespace vntksl {
namespace {

const char* const kPdfName = "+[VNTKSL_Image imageWithPDFObject:size:alpha:backgroundColorCode:index:error:]";

void reportAndLog(std::optional<vp::DomainError>* error, const QString& message) {
  // The error pointer is optional, but the message reaches the log either way.
  if (error) *error = vp::DomainError(VNTKSL_Image::kCocoaErrorDomain, 0, message);
  Logger::setError(message);
}

QString sizeText(const QSizeF& size) {
  return QStringLiteral("{%1, %2}").arg(size.width()).arg(size.height());
}

// Rounding as single precision, halves away from zero.
int pixels(double v) { return int(std::lround(float(v))); }

// The pixel formats of raw bitmaps by bits per component and alpha info.
struct BitmapLayout {
  int bits;
  AlphaInfo alpha;
  QImage::Format format;
};
// Searched by bits and alpha together in imageFromBitmapData, which returns a null image for a
// pair not listed here. A new format needs both its row here and a matching pixel size there.
const BitmapLayout kBitmapLayouts[] = {
    {16, AlphaInfo::PremultipliedLast, QImage::Format_RGBA64_Premultiplied},
    {16, AlphaInfo::Last, QImage::Format_RGBA64},
    {16, AlphaInfo::NoneSkipLast, QImage::Format_RGBX64},
    {8, AlphaInfo::PremultipliedLast, QImage::Format_RGBA8888_Premultiplied},
    {8, AlphaInfo::Last, QImage::Format_RGBA8888},
    {8, AlphaInfo::NoneSkipLast, QImage::Format_RGBX8888},
    {8, AlphaInfo::Only, QImage::Format_Alpha8},
};

// A widget drawn as it is at its own fitting size, into a device at `at`.
void renderControl(QWidget& widget, QPainter& painter, const QPoint& at) {
  widget.setAttribute(Qt::WA_DontShowOnScreen);
  // The size has to be settled before rendering, since an unshown widget has not been laid out.
  // Passing DrawChildren alone leaves out the window background, so the target's transparent
  // pixels show around the mark.
  widget.adjustSize();
  widget.render(&painter, at, QRegion(), QWidget::DrawChildren);
}

std::unique_ptr<QCheckBox> checkBox(int state) {
  auto box = std::make_unique<QCheckBox>();
  box->setTristate(true);
  // 1 is checked and -1 partly checked; other numbers count as unchecked.
  box->setCheckState(state == 1 ? Qt::Checked : state == -1 ? Qt::PartiallyChecked : Qt::Unchecked);
  QFont small = box->font();
  small.setPixelSize(9);
  box->setFont(small);
  return box;
}

}  // namespace

VNTKSL_ImageRef VNTKSL_Image::imageWithPDFObject(const QVariant& object, const QSizeF& size,
                                                 std::optional<vp::DomainError>* error) {
  // The shorter overloads end in the full one. Its defaults are an alpha of 1, no background fill
  // and, for an invalid index, no label.
  return imageWithPDFObject(object, size, std::nullopt, std::nullopt, QVariant(), error);
}

VNTKSL_ImageRef VNTKSL_Image::imageWithPDFObject(const QVariant& object, const QSizeF& size, std::optional<double> alpha,
                                                 std::optional<vp::DomainError>* error) {
  return imageWithPDFObject(object, size, alpha, std::nullopt, QVariant(), error);
}

VNTKSL_ImageRef VNTKSL_Image::imageWithPDFObject(const QVariant& object, const QSizeF& size, std::optional<double> alpha,
                                                 const std::optional<QString>& backgroundColorCode,
                                                 std::optional<vp::DomainError>* error) {
  return imageWithPDFObject(object, size, alpha, backgroundColorCode, QVariant(), error);
}

VNTKSL_ImageRef VNTKSL_Image::imageWithPDFObject(const QVariant& object, const QSizeF& size, std::optional<double> alpha,
                                                 const std::optional<QString>& backgroundColorCode,
                                                 const QVariant& index, std::optional<vp::DomainError>* error) {
  // An error left from an earlier call is cleared first, so after success the caller does not find
  // an old one.
  if (error) error->reset();
  const double opacity = alpha.value_or(1.0);
  // The tests below are written as !(w > 0) so that NaN is refused as well. The rounded size is
  // checked because the bitmap is made with it: a width of 0.4 is positive but rounds to 0 pixels.
  const double w = size.width(), h = size.height();
  // Sizes that no bitmap can have get the same answer as an empty one.
  if (!(w > 0) || !(h > 0) || !vp::BitmapContext::isDrawableSize(QSizeF(pixels(w), pixels(h)))) {
    reportAndLog(error, QStringLiteral("%1: Passed a NULL drawing size %2").arg(QLatin1String(kPdfName), sizeText(size)));
    return nullptr;
  }
  QString path;
  if (object.typeId() == QMetaType::QString)
    path = object.toString();
  else if (object.typeId() == QMetaType::QUrl && object.toUrl().isLocalFile())
    path = object.toUrl().toLocalFile();
  // Other types and URLs that are not local files leave the path empty and end here, together with
  // empty strings.
  if (path.isEmpty()) {
    reportAndLog(error, QStringLiteral("Passed parameter to %1 not a path or URL").arg(QLatin1String(kPdfName)));
    return nullptr;
  }

  QPdfDocument document;
  if (document.load(path) != QPdfDocument::Error::None || document.pageCount() < 1) {
    reportAndLog(error, QStringLiteral("%1: %2 is not a PDF document with a page").arg(QLatin1String(kPdfName), path));
    return nullptr;
  }
  // The page's box as shown: crop box turned by the page's rotation.
  const QSizeF box = document.pagePointSize(0);
  // The box sides are divisors in the scaling below, so a page without extent has to be refused
  // here.
  if (!(box.width() > 0) || !(box.height() > 0)) {
    reportAndLog(error, QStringLiteral("%1: %2 is not a PDF document with a page").arg(QLatin1String(kPdfName), path));
    return nullptr;
  }

  const int pw = pixels(w), ph = pixels(h);
  const vp::BitmapContextRef context = vp::BitmapContext::create(QSizeF(pw, ph));
  if (!context) {
    // This failure is logged but not put into error. Callers should therefore test the returned
    // pointer, not the error.
    Logger::setError(QStringLiteral("Failed to get a context %1 %2").arg(QLatin1String(kPdfName)).arg(__LINE__));
    return nullptr;
  }
  // Set before the background and the page are drawn, so that it applies to both.
  context->setAlpha(opacity);
  if (backgroundColorCode)
    context->fillRect(QRectF(0, 0, pw, ph), VNTKSL_color::colorForHexcode(*backgroundColorCode).toQColor());

  // Fitted and centred without enlarging; a page smaller than the height
  // asked for is first scaled up to it.
  const double s = h / box.height();
  // The fit alone does not exceed 1; enlarging comes from s in the next line. A 600 x 800 page for
  // 300 x 400 gives a fit of 0.5 and fills the area. A 100 x 200 page gives a fit of 1 and s = 2,
  // so it is drawn 200 x 400 with 50 free on each side.
  const double fit = std::min({1.0, w / box.width(), h / box.height()});
  const double k = (s > 1 ? s : 1.0) * fit;
  const QSizeF drawn(box.width() * k, box.height() * k);
  const QRectF placed((w - drawn.width()) / 2, (h - drawn.height()) / 2, drawn.width(), drawn.height());
  // Rounded up and at least 1, so that a very narrow page still renders to a pixel. The result is
  // then drawn into the exact, possibly fractional rectangle.
  const QSize renderSize(std::max(1, int(std::ceil(drawn.width()))), std::max(1, int(std::ceil(drawn.height()))));
  // If the page cannot be rendered at this size it is left out, and the background and label are
  // still returned.
  if (vp::BitmapContext::isDrawableSize(QSizeF(renderSize))) {
    const QImage page = document.render(0, renderSize);
    context->saveGState();
    context->clipToRect(placed);
    context->drawImage(placed, page);
    context->restoreGState();
  }

  if (index.isValid() && !index.isNull()) {
    // The label takes a quarter of each side at the bottom right, with the quarters cut to whole
    // pixels by integer division. For 300 x 400 it starts at x = 225, is 75 x 100 in size and
    // begins with a 90 point font.
    const QRectF label(w - pw / 4, 0, pw / 4, ph / 4);
    vp::TextAttributes attributes;
    QFont font(QStringLiteral("Helvetica"));
    font.setPointSizeF(std::max(1.0, 0.9 * label.height()));
    attributes.format.setFont(font);
    attributes.alignment = Qt::AlignHCenter;
    // The label is an image object of its own that paints into the page's context. Its draw() can
    // reduce the font further when the index does not fit, and the context must be set before that
    // call.
    if (const VNTKSL_ImageRef text = imageWithDrawingString(index.toString(), attributes)) {
      text->setDrawingContext(context);
      text->setDestinationRect(label);
      text->draw();
    }
  }
  return std::make_shared<VNTKSL_Image>(context->makeImage(), std::nullopt);
}

std::optional<QByteArray> VNTKSL_Image::rgbaBitmapDataWithObject(const QVariant& object, QVariantMap* properties) {
  ImageSourceRef source;
  if (object.typeId() == QMetaType::QString) {
    if (!QFileInfo(object.toString()).isDir()) source = ImageSource::fromFile(object.toString());
  } else if (object.typeId() == QMetaType::QUrl) {
    if (object.toUrl().isLocalFile()) source = ImageSource::fromFile(object.toUrl().toLocalFile());
  } else if (object.typeId() == QMetaType::QByteArray) {
    source = ImageSource::fromData(object.toByteArray());
  }
  // Three outcomes are kept apart: no value when the source cannot be opened, an empty array when
  // it holds no readable picture, and otherwise the pixels. The properties are filled only in the
  // last case.
  if (!source) return std::nullopt;
  const int orientation = source->properties(0).value(QStringLiteral("Orientation"), 1).toInt();
  const QImage image = source->image(0);
  source.reset();

  // Upright by turning only: 5 and 7 turn like 6 and 8, 2 and 4 stay mirrored.
  int degrees = 0;
  if (orientation == 5 || orientation == 6) degrees = 90;
  if (orientation == 7 || orientation == 8) degrees = 270;
  if (orientation == 3) degrees = 180;
  const QSize stored = image.isNull() ? QSize(0, 0) : image.size();
  // 90 and 270 leave a remainder when divided by 180, and these are the turns that swap width and
  // height.
  const QSize canvas = degrees % 180 ? stored.transposed() : stored;
  if (image.isNull()) return QByteArray();

  QImage upright = image.convertToFormat(QImage::Format_RGBA64_Premultiplied);
  if (degrees) upright = upright.transformed(QTransform().rotate(degrees));
  upright.setColorSpace(QColorSpace(QColorSpace::SRgb));
  // Replaces the whole map. The keys are those that imageFromBitmapData reads, so data and map can
  // be passed to it unchanged.
  if (properties)
    *properties = {{QStringLiteral("width"), canvas.width()},
                   {QStringLiteral("height"), canvas.height()},
                   {QStringLiteral("bitsPerComponent"), 16},
                   {QStringLiteral("alphaInfo"), int(AlphaInfo::PremultipliedLast)},
                   {QStringLiteral("colorSpace"), QVariant::fromValue(QColorSpace(QColorSpace::SRgb))}};
  // Rows are packed without padding at 8 bytes a pixel, so 100 x 50 takes 40000 bytes. The width
  // is widened before multiplying so that large pictures do not overflow an int.
  QByteArray data(qsizetype(canvas.width()) * 8 * canvas.height(), '\0');
  // Copied row by row because the two row lengths need not agree. The smaller width and height
  // limit the copy, and pixels not covered stay zero.
  for (int y = 0; y < canvas.height() && y < upright.height(); ++y)
    memcpy(data.data() + qsizetype(y) * canvas.width() * 8, upright.constScanLine(y),
           size_t(std::min(canvas.width(), upright.width())) * 8);
  return data;
}

QImage VNTKSL_Image::imageFromBitmapData(const QByteArray& data, const QVariantMap& properties) {
  // Read as 64-bit numbers so that an oversized value reaches the size check whole. The casts to
  // int come only after that check. A missing width or height counts as 0 and gives a null image.
  const qint64 width = properties.value(QStringLiteral("width"), 0).toLongLong();
  const qint64 height = properties.value(QStringLiteral("height"), 0).toLongLong();
  const int bits = properties.value(QStringLiteral("bitsPerComponent"), 16).toInt();
  const auto alpha = AlphaInfo(properties.value(QStringLiteral("alphaInfo"), 1).toInt());
  if (data.isEmpty() || height <= 0 || width <= 0) return {};
  if (!vp::BitmapContext::isDrawableSize(QSizeF(width, height))) return {};
  const BitmapLayout* layout = nullptr;
  for (const BitmapLayout& l : kBitmapLayouts)
    if (l.bits == bits && l.alpha == alpha) layout = &l;
  if (!layout) return {};
  // The row length comes from the data itself, so padded rows are accepted. 40000 bytes at a
  // height of 50 give 800 a row, exactly enough for 100 pixels of 16 bits per component.
  const qsizetype rowSize = data.size() / height;
  // Four components of 16 bits make 8 bytes and of 8 bits 4 bytes, while the alpha-only format has
  // a single byte a pixel.
  const int pixelBytes = layout->format == QImage::Format_Alpha8 ? 1 : 4 * bits / 8;
  // Rows shorter than the width would be read past the end of the data.
  if (rowSize < width * pixelBytes) return {};
  QColorSpace space(QColorSpace::SRgb);
  const QVariant given = properties.value(QStringLiteral("colorSpace"));
  // Every colour space Qt 6.4 describes is an RGB one.
  if (given.canConvert<QColorSpace>() && given.value<QColorSpace>().isValid())
    space = given.value<QColorSpace>();
  // This image only borrows the bytes of data and is valid no longer than they are. The copy owns
  // its pixels, so it is the one that may be returned.
  QImage view(reinterpret_cast<const uchar*>(data.constData()), int(width), int(height), rowSize, layout->format);
  QImage copy = view.copy();
  copy.setColorSpace(space);
  return copy;
}

QPixmap VNTKSL_Image::imageFromCGImage(const QImage& image) { return QPixmap::fromImage(image); }

QImage VNTKSL_Image::checkBoxImage(int state) {
  // Qt allows widgets to be created and rendered only on the GUI thread, which holds for
  // iconMarkImages as well.
  const std::unique_ptr<QCheckBox> box = checkBox(state);
  box->adjustSize();
  QImage image(box->size(), QImage::Format_ARGB32_Premultiplied);
  // A new QImage has uninitialised pixels, and the widget does not paint its whole area, so the
  // canvas is cleared first.
  image.fill(Qt::transparent);
  QPainter painter(&image);
  renderControl(*box, painter, QPoint(0, 0));
  return image;
}

QImage VNTKSL_Image::iconMarkImages(int state, int maxImages) {
  std::vector<std::unique_ptr<QWidget>> items;
  auto ellipsis = [] {
    auto label = std::make_unique<QLabel>(QStringLiteral("\u2026"));
    QFont small = label->font();
    small.setPixelSize(11);
    label->setFont(small);
    return label;
  };
  // A mixed state shows unchecked and checked boxes on both sides of an ellipsis. Other states
  // repeat the same box four times and put the ellipsis last.
  if (state == -1) {
    items.push_back(checkBox(0));
    items.push_back(checkBox(1));
    items.push_back(ellipsis());
    items.push_back(checkBox(1));
    items.push_back(checkBox(0));
  } else {
    for (int i = 0; i < 4; ++i) items.push_back(checkBox(state));
    items.push_back(ellipsis());
  }
  const int n = std::max(1, maxImages);
  // Below five marks the strip is 14 pixels a mark, from five on it stays at 72. Marks are placed
  // 13 apart, so three of them sit at 0, 13 and 26 on a strip of 42.
  QImage image(n < 5 ? 14 * n : 72, 16, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  // Stops at the requested number or at the end of the five items, whichever comes first. A
  // maximum below 1 was raised to 1 above, so one mark is drawn even then.
  for (int k = 0; k < int(items.size()) && k != n; ++k) renderControl(*items[k], painter, QPoint(13 * k, 0));
  return image;
}

}  // namespace vntksl
