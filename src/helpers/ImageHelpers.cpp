#include "helpers/ImageHelpers.h"

#include "helpers/FileHelpers.h"
#include "platform/Bundle.h"
#include "platform/Folders.h"
#include "platform/Print.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImageReader>
#include <QTextLayout>

#include <libheif/heif.h>

#include <cmath>

namespace vp {

namespace {

bool isHeif(const QString& path) {
  const QString suffix = QFileInfo(path).suffix().toLower();
  return suffix == QLatin1String("heic") || suffix == QLatin1String("heif");
}

// The primary image of a HEIF file, decoded with its rotation and mirroring
// applied. Null when it cannot be read.
QImage readHeif(const QString& path) {
  heif_context* context = heif_context_alloc();
  if (!context) return {};
  std::unique_ptr<heif_context, void (*)(heif_context*)> contextGuard(context, heif_context_free);
  if (heif_context_read_from_file(context, QFile::encodeName(path).constData(), nullptr).code != heif_error_Ok) return {};
  heif_image_handle* handle = nullptr;
  if (heif_context_get_primary_image_handle(context, &handle).code != heif_error_Ok) return {};
  std::unique_ptr<heif_image_handle, void (*)(const heif_image_handle*)> handleGuard(handle, heif_image_handle_release);
  heif_image* decoded = nullptr;
  if (heif_decode_image(handle, &decoded, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, nullptr).code !=
      heif_error_Ok)
    return {};
  std::unique_ptr<heif_image, void (*)(const heif_image*)> imageGuard(decoded, heif_image_release);
  int stride = 0;
  const uint8_t* data = heif_image_get_plane_readonly(decoded, heif_channel_interleaved, &stride);
  const int width = heif_image_get_width(decoded, heif_channel_interleaved);
  const int height = heif_image_get_height(decoded, heif_channel_interleaved);
  if (!data || width <= 0 || height <= 0) return {};
  return QImage(data, width, height, stride, QImage::Format_RGBA8888).copy();
}

// Reads an image upright; when `maxSide` is given, decodes it at most that
// large (JPEG decodes at a reduced scale straight away).
QImage readImage(const QString& path, int maxSide = 0) {
  if (isHeif(path)) {
    QImage image = readHeif(path);
    if (!image.isNull() && maxSide > 0 && std::max(image.width(), image.height()) > maxSide)
      image = image.scaled(maxSide, maxSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image;
  }
  QImageReader reader(path);
  reader.setAutoTransform(true);
  if (maxSide > 0) {
    const QSize size = reader.size();
    if (size.isValid() && std::max(size.width(), size.height()) > maxSide) {
      reader.setScaledSize(size.scaled(maxSide, maxSide, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));
      reader.setQuality(75);  // smooth scaling of what the decoder leaves
    }
  }
  QImage image = reader.read();
  if (!image.isNull() && maxSide > 0 && std::max(image.width(), image.height()) > maxSide)
    image = image.scaled(maxSide, maxSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  return image;
}

}  // namespace

std::optional<QString> formFullDefaultPath(const QString& name, bool mustExist, bool bundleFallback) {
  const QString path = QDir(Folders::desktop()).filePath(name);
  if (!mustExist) return path;
  if (QFileInfo(path).isFile()) return path;
  if (bundleFallback) {
    const QFileInfo info(name);
    const QString resource = Bundle::main().pathForResource(info.completeBaseName(), info.suffix());
    if (!resource.isEmpty()) return resource;
  }
  return std::nullopt;
}

void drawInto(const QUrl& imageURL, QPainter& painter, const QRectF& rect) {
  const QString path = imageURL.isLocalFile() ? imageURL.toLocalFile() : QString();
  const bool recognised = !path.isEmpty() && QFileInfo(path).isFile() &&
                          (isHeif(path) || !QImageReader::imageFormat(path).isEmpty());
  if (!recognised) {
    print(QStringLiteral("unable to open URL??"));
    return;
  }
  const QImage image = readImage(path);
  if (image.isNull()) {
    print(QStringLiteral("unable to get cgimage from iamge"));
    return;
  }
  painter.drawImage(rect, image);
}

void drawInto(const AttributedString& text, QPainter& painter, const QRectF& textRect) {
  print(QStringLiteral("Inside NSAttributedString->drawInto(context:textrect:)........"));
  QFont base = QGuiApplication::font();
  base.setPointSizeF(12.0);

  painter.save();
  qreal y = 0;
  bool full = false;
  qsizetype start = 0;
  const QString& s = text.string;
  while (!full && start <= s.size()) {
    qsizetype end = start;
    while (end < s.size() && s[end] != QLatin1Char('\n') && s[end] != QChar::ParagraphSeparator) ++end;
    QTextLayout layout(s.mid(start, end - start), base, painter.device());
    QList<QTextLayout::FormatRange> formats;
    for (const QTextLayout::FormatRange& range : text.attributes) {
      const qsizetype from = std::max<qsizetype>(range.start, start);
      const qsizetype to = std::min<qsizetype>(range.start + range.length, end);
      if (from >= to) continue;
      QTextLayout::FormatRange r = range;
      r.start = int(from - start);
      r.length = int(to - from);
      formats.append(r);
    }
    layout.setFormats(formats);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    QList<QTextLine> lines;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
      line.setLineWidth(textRect.width());
      if (y + line.height() > textRect.height() + 0.01) {
        full = true;
        break;
      }
      line.setPosition(QPointF(0, y));
      y += line.height();
      lines.append(line);
    }
    layout.endLayout();
    for (const QTextLine& line : lines) line.draw(&painter, textRect.topLeft());
    if (end >= s.size()) break;
    start = end + 1;
  }
  painter.restore();
}

QImage thumbnail(const QUrl& url, double maxDimension, std::optional<double>) {
  if (!url.isLocalFile() || !std::isfinite(maxDimension) || maxDimension < 1.0) return {};
  const QString path = url.toLocalFile();
  if (!QFileInfo(path).isFile()) return {};
  const int maxSide = maxDimension >= 1e6 ? 1000000 : int(std::floor(maxDimension));
  return readImage(path, maxSide);
}

QImage getImageFromPath(const QString& path) {
  QImage image = QFileInfo(path).isFile() ? readImage(path) : QImage();
  if (image.isNull()) print(QStringLiteral("Unable to get uiimage from contentsOfFile = ") + path);
  return image;
}

bool createDirectoryIfNeeded(const QString& path) { return myCreateDirectoryAt(path); }

}  // namespace vp
