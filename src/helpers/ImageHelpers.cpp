#include "helpers/ImageHelpers.h"

#include "helpers/FileHelpers.h"
#include "platform/Bundle.h"
#include "platform/Folders.h"
#include "platform/Print.h"
#include "vntksl/ImageSource.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QTextLayout>

#include <cmath>

namespace vp {

namespace {

// The picture in the file, upright, its longer side at most `maxSide`
// (0: any size).
QImage readImage(const QString& path, int maxSide = 0) {
  const vntksl::ImageSourceRef source = vntksl::ImageSource::fromFile(path);
  return source ? source->thumbnail(0, maxSide, true) : QImage();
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
  const vntksl::ImageSourceRef source =
      !path.isEmpty() && QFileInfo(path).isFile() ? vntksl::ImageSource::fromFile(path) : nullptr;
  if (!source) {
    print(QStringLiteral("unable to open URL??"));
    return;
  }
  const QImage image = source->thumbnail(0, 0, true);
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
