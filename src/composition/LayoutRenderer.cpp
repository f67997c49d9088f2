/*
 * Renders a page described in XML to a JPEG file. During parsing, LayoutRenderer gathers the page
 * size and a list of items in document order; RenderLayoutToJPG_multi() then scales them by the
 * resolution, paints them in that order and writes the result. A problem with the page as a whole
 * ends the run with false, while an item that cannot be drawn or whose file is not found is passed
 * over. testSampleLayoutMulti() runs this on a sample layout and passes the finished file to a
 * replaceable opener.
 */
#include "composition/LayoutRenderer.h"

#include "composition/NumberText.h"
#include "helpers/ImageHelpers.h"
#include "platform/Folders.h"
#include "platform/AtomicWrite.h"
#include "platform/DomainError.h"
#include "platform/MainQueue.h"
#include "platform/Print.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QStringDecoder>

#include <cmath>

namespace vp {
namespace {

QString num(double v) { return shortestDoubleText(v); }

QString rectText(const QRectF& r) {
  return QLatin1Char('(') + num(r.x()) + QStringLiteral(", ") + num(r.y()) + QStringLiteral(", ") + num(r.width()) +
         QStringLiteral(", ") + num(r.height()) + QLatin1Char(')');
}

// The fallback serves both an absent attribute and one that does not parse.
double numberOr(const XmlAttributes& attributes, const QString& name, double fallback) {
  const auto it = attributes.constFind(name);
  if (it == attributes.constEnd()) return fallback;
  return parseWholeDouble(*it).value_or(fallback);
}

// A file the layout names: the desktop folder first, then the application's
// resources (name and extension split at the last dot). Names that climb out
// of the desktop folder or are absolute are never found.
std::optional<QString> resolveLayoutFile(const QString& name) {
  if (name.isEmpty() || QDir::isAbsolutePath(name) || name.startsWith(QLatin1Char('~'))) return std::nullopt;
  // Only a whole part equal to two dots is refused: "a/../b.jpg" stops here, while "a..b.jpg" goes
  // on to the lookup.
  const QStringList parts = name.split(QLatin1Char('/'));
  if (parts.contains(QStringLiteral(".."))) return std::nullopt;
  return formFullDefaultPath(name, true, true);
}

// Created on first use and returned by reference, so that setLayoutFileOpener() can replace the
// stored function.
FileOpener& opener() {
  static FileOpener o = [](const QUrl& url) { QDesktopServices::openUrl(url); };
  return o;
}

}  // namespace

// ---- LayoutRenderer ----

QString LayoutRenderer::LayoutItem::description() const {
  if (kind == Kind::Image)
    return QStringLiteral("LayoutItem.image(src: ") + quotedText(src) + QStringLiteral(", rect: ") + rectText(rect) +
           QLatin1Char(')');
  return QStringLiteral("LayoutItem.text(string: ") + quotedText(string) + QStringLiteral(", rect: ") + rectText(rect) +
         QStringLiteral(", fontSize: ") + QString::number(fontSize) + QLatin1Char(')');
}

// A value is returned in each case, since the four numbers fall back to 0; startElement() relies
// on this when it dereferences the result unchecked.
std::optional<LayoutRenderer::RectAttributes> LayoutRenderer::parseRectAttributes(const XmlAttributes& a) const {
  return RectAttributes{numberOr(a, QStringLiteral("x"), 0), numberOr(a, QStringLiteral("y"), 0),
                        numberOr(a, QStringLiteral("width"), 0), numberOr(a, QStringLiteral("height"), 0)};
}

void LayoutRenderer::startElement(const QString& name, const XmlAttributes& attributes) {
  currentElement = name;
  currentAttributes = attributes;
  if (name == QLatin1String("layout")) {
    // A later layout element overwrites the page size, with defaults for what it lacks, but the
    // items collected so far stay.
    width = numberOr(attributes, QStringLiteral("width"), kDefaultWidth);
    height = numberOr(attributes, QStringLiteral("height"), kDefaultHeight);
    dpi = numberOr(attributes, QStringLiteral("dpi"), kDefaultDpi);
    return;
  }
  const bool image = name == QLatin1String("image");
  const bool text = name == QLatin1String("text");
  if ((!image && !text) || attributes.isEmpty()) return;
  const QString key = image ? QStringLiteral("src") : QStringLiteral("string");
  // Without its src or string an item has nothing to show and is dropped.
  if (!attributes.contains(key)) return;
  const RectAttributes r = *parseRectAttributes(attributes);
  LayoutItem item;
  item.rect = QRectF(r.x, r.y, r.width, r.height);
  if (image) {
    item.kind = LayoutItem::Kind::Image;
    item.src = attributes.value(key);
  } else {
    item.kind = LayoutItem::Kind::Text;
    item.string = attributes.value(key);
    // A missing fontSize means 12, but one that does not read as an integer drops the whole text,
    // unlike the rectangle's numbers, which become 0. Zero and negative sizes are kept here and
    // passed over when drawing.
    const std::optional<qint64> size = parseWholeInteger(attributes.value(QStringLiteral("fontSize"), QStringLiteral("12")));
    if (!size) return;
    item.fontSize = *size;
  }
  // The order of this list is the painting order, so later items cover earlier ones.
  items.append(item);
}

void LayoutRenderer::endElement(const QString&) {
  // Also cleared when a nested element ends, so a dump taken after a complete parse shows no
  // current element and no attributes.
  currentElement.reset();
  currentAttributes.clear();
}

// Only logs the problem; rendering stops because of the result of parseXml().
void LayoutRenderer::parseError(const QString& description) {
  print(QStringLiteral("XML Parser Error: ") + description);
}

DumpValue LayoutRenderer::dump() const {
  QStringList itemTexts;
  for (const LayoutItem& i : items) itemTexts << i.description();
  QStringList attributeTexts;
  for (auto it = currentAttributes.cbegin(); it != currentAttributes.cend(); ++it)
    attributeTexts << quotedText(it.key()) + QStringLiteral(": ") + quotedText(it.value());
  return DumpValue::classInstance(
      QStringLiteral("LayoutRenderer"),
      {{QStringLiteral("width"), dumpValue(width)},
       {QStringLiteral("height"), dumpValue(height)},
       {QStringLiteral("dpi"), dumpValue(dpi)},
       {QStringLiteral("items"),
        DumpValue::collection(items.size(), QLatin1Char('[') + itemTexts.join(QStringLiteral(", ")) + QLatin1Char(']'))},
       {QStringLiteral("currentElement"),
        DumpValue::optional(currentElement ? std::optional<DumpValue>(dumpValue(*currentElement)) : std::nullopt)},
       {QStringLiteral("currentAttributes"),
        DumpValue::collection(currentAttributes.size(), attributeTexts.isEmpty()
                                                            ? QStringLiteral("[:]")
                                                            : QLatin1Char('[') + attributeTexts.join(QStringLiteral(", ")) +
                                                                  QLatin1Char(']'))}});
}

// ---- Rendering ----

bool RenderLayoutToJPG_multi(const QString& xmlString, const QString& outputFilePath) {
  print(QStringLiteral("Inside RenderLayoutToJPG_multi(xmlString:outputFilePath:) ......."));
  const QByteArray document = xmlString.toUtf8();
  LayoutRenderer renderer;
  // A failed parse ends the run before a page exists, so items gathered up to the error are not
  // drawn.
  if (!parseXml(document, renderer)) return false;
  prettyPrintDeep(renderer.dump(), 0);

  // Lengths times dots per inch give pixels, so the layout measures in inches: a width of 8.5 at
  // 300 dpi is 2550 pixels.
  const double W = renderer.width * renderer.dpi;
  const double H = renderer.height * renderer.dpi;
  print(QStringLiteral("pageSize = (") + num(W) + QStringLiteral(", ") + num(H) + QLatin1Char(')'));
  print(QStringLiteral("pageRect = ") + rectText(QRectF(0, 0, W, H)));

  // The page must have a finite, positive size that fits in memory.
  const bool finitePositive = std::isfinite(renderer.width) && std::isfinite(renderer.height) &&
                              std::isfinite(renderer.dpi) && renderer.width > 0 && renderer.height > 0 &&
                              renderer.dpi > 0 && std::isfinite(W) && std::isfinite(H);
  // An unusable size becomes 0 and fails the test below. The arithmetic stays in double, so the
  // product of both sides and 4 bytes per pixel cannot overflow an integer, and the later casts to
  // int happen only after the limits have passed. A side of 0.9 pixels floors to 0 and is refused.
  const double wFloor = finitePositive ? std::floor(W) : 0;
  const double hFloor = finitePositive ? std::floor(H) : 0;
  if (!finitePositive || wFloor < 1 || hFloor < 1 || wFloor > LayoutRenderer::kMaxSide ||
      hFloor > LayoutRenderer::kMaxSide || wFloor * hFloor * 4 > double(LayoutRenderer::kMaxBytes)) {
    print(QStringLiteral("Cannot render a page of ") + num(W) + QStringLiteral(" x ") + num(H) +
          QStringLiteral(" pixels: each side must be 1 to %1 pixels and the page at most %2 bytes; nothing written.")
              .arg(LayoutRenderer::kMaxSide)
              .arg(LayoutRenderer::kMaxBytes));
    return false;
  }
  const int wi = static_cast<int>(wFloor);
  const int hi = static_cast<int>(hFloor);
  QImage page(wi, hi, QImage::Format_ARGB32_Premultiplied);
  // A size within the limits can still fail to allocate, which leaves a null image that cannot be
  // painted on.
  if (page.isNull()) {
    print(QStringLiteral("Cannot allocate a page of %1 x %2 pixels; nothing written.").arg(wi).arg(hi));
    return false;
  }
  page.fill(Qt::transparent);  // every component zero

  QPainter painter(&page);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::TextAntialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  const double dpi = renderer.dpi;
  for (const LayoutRenderer::LayoutItem& item : renderer.items) {
    const double x = item.rect.x() * dpi;
    const double w = item.rect.width() * dpi;
    const double h = item.rect.height() * dpi;
    // Measured from the bottom edge as on a page whose y grows upwards, then
    // turned into this image's top-down rows.
    const double yUp = H - std::abs(h) - item.rect.y() * dpi;
    // Finite attributes can still overflow when multiplied by the resolution, so the products are
    // tested and only this item is left out.
    if (!std::isfinite(x) || !std::isfinite(w) || !std::isfinite(h) || !std::isfinite(yUp)) {
      print(QStringLiteral("Skipping an item whose rectangle is not finite: ") + item.description());
      continue;
    }
    // A negative width or height is turned into a positive one with the origin moved: x 100 with
    // width -50 becomes x 50 with width 50.
    const QRectF up = QRectF(x, yUp, w, h).normalized();
    // With a page 1000 high at 100 dpi, an item at y 1 and height 2 has yUp 1000 - 200 - 100 = 700
    // and lands at 1000 - (700 + 200) = 100 from the top. If the exact height were 1000.5, yUp
    // would be 700.5 and the item would land at 99.5, higher by the fraction that the floor
    // removed.
    const QRectF target(up.x(), hi - (up.y() + up.height()), up.width(), up.height());
    if (item.kind == LayoutRenderer::LayoutItem::Kind::Text) {
      // Font sizes are in points, 72 to the inch: 12 points at 300 dpi are 50 pixels.
      const double pixels = dpi * double(item.fontSize) / 72.0;
      // The upper limit also keeps the rounded value within the range of int.
      if (!std::isfinite(pixels) || pixels > 100000) {
        print(QStringLiteral("Skipping a text whose font size cannot be drawn: ") + item.description());
        continue;
      }
      if (pixels <= 0) continue;  // a font of no size draws nothing
      QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
      // Qt accepts only pixel sizes above zero, so a size such as 0.3, which rounds to 0, is
      // raised to 1.
      font.setPixelSize(std::max(1, static_cast<int>(std::lround(pixels))));
      QTextCharFormat format;
      format.setFont(font);
      format.setForeground(QColor(255, 0, 0));
      drawInto(AttributedString(item.string, format), painter, target);
    } else {
      const std::optional<QString> path = resolveLayoutFile(item.src);
      // An image that is not found leaves its place empty without a message, and the page is still
      // written.
      if (!path) continue;
      drawInto(QUrl::fromLocalFile(*path), painter, target);
    }
  }
  // Painting must be finished before the page's pixels are converted and encoded.
  painter.end();

  // JPEG stores no transparency, so the alpha channel is dropped and places where nothing was
  // painted come out black. Encoding happens in memory, so a failure here leaves the output path
  // untouched.
  const QByteArray jpeg = encodeImage(page.convertToFormat(QImage::Format_RGB32), "jpeg");
  if (jpeg.isEmpty()) {
    print(QStringLiteral("Failed to write ") + outputFilePath + QStringLiteral(": the page could not be encoded"));
    return false;
  }
  try {
    writeFileAtomically(outputFilePath, jpeg);
  } catch (const DomainError& e) {
    print(QStringLiteral("Failed to write ") + outputFilePath + QStringLiteral(": ") + e.localizedDescription());
    return false;
  }
  return true;
}

// Returns the former opener so that the caller can put it back. An empty function is allowed and
// turns opening off, since both calls test for it first.
FileOpener setLayoutFileOpener(FileOpener o) {
  FileOpener previous = std::move(opener());
  opener() = std::move(o);
  return previous;
}

void testSampleLayoutMulti() {
  print(QStringLiteral("Inside YourPlatformViewController->testSampleLayoutMulti() ......."));
  const std::optional<QString> layoutPath = resolveLayoutFile(QStringLiteral("MyLayout.xml"));
  if (!layoutPath) {
    print(QStringLiteral("Failed to find MyLayout.xml."));
    return;
  }
  QFile file(*layoutPath);
  // Stateless makes an incomplete character at the end of the data count as an error instead of
  // being held back for a next call.
  QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
  QString text;
  if (file.open(QIODevice::ReadOnly)) text = utf8.decode(file.readAll());
  // Both tests are needed: when the file does not open nothing is decoded, so the decoder reports
  // no error. An empty file passes here and is left to the parser.
  if (!file.isOpen() || utf8.hasError()) {
    print(QStringLiteral("Failed to READ contents MyLayout.xml."));
    return;
  }
  const std::optional<QString> imagePath = resolveLayoutFile(QStringLiteral("pelna.jpg"));
  // This lookup only requires the picture to be present and prints its path; the renderer finds
  // images by the src names in the layout.
  if (!imagePath) {
    print(QStringLiteral("Failed to find pelna.jpg."));
    return;
  }
  const QString output = Folders::desktop() + QStringLiteral("/rendered_layout.jpg");
  print(QStringLiteral("imagePath = ") + *imagePath);
  print(QStringLiteral("outputJPGPath = ") + output);
  // Stopping here keeps a file left by an earlier run from being opened as if it were new.
  if (!RenderLayoutToJPG_multi(text, output)) {
    print(QStringLiteral("rendered_layout.jpg was not written; nothing to open."));
    return;
  }
  // The desktop is asked on the application's thread.
  const QUrl url = QUrl::fromLocalFile(output);
  // Opened directly on the main thread, and also when there is no application object to run a
  // queued call.
  if (MainQueue::isMainThread() || !QCoreApplication::instance()) {
    if (opener()) opener()(url);
    return;
  }
  // The address is captured by value because this function returns before the call runs. The
  // opener is looked up at that later moment, so one installed in between is the one used.
  MainQueue::async([url] {
    if (opener()) opener()(url);
  });
}

}  // namespace vp
