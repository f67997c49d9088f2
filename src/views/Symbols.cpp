#include "Symbols.h"

#include "platform/Bundle.h"

#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QPainter>

namespace vp {

QPixmap symbolImage(const QString& name, const QColor& color, int side) {
  const QString path = Bundle::main().pathForResource(name, QStringLiteral("svg"), QStringLiteral("symbols"));
  const qreal dpr = qApp ? qApp->devicePixelRatio() : 1.0;
  const QPixmap drawing = path.isEmpty() ? QPixmap() : QIcon(path).pixmap(QSize(side, side), dpr);
  if (drawing.isNull()) {
    QPixmap square(QSize(side, side) * dpr);
    square.setDevicePixelRatio(dpr);
    square.fill(color);
    return square;
  }
  // Coverage of the tint at each pixel: the drawing's opacity times its
  // darkness, so a white mark on a black disc becomes a hole in the disc.
  QImage image = drawing.toImage().convertToFormat(QImage::Format_ARGB32);
  const QRgb tint = color.rgb();
  const int tintAlpha = color.alpha();
  for (int y = 0; y < image.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      const QRgb px = line[x];
      const int coverage = qAlpha(px) * (255 - qGray(px)) / 255;
      line[x] = qRgba(qRed(tint), qGreen(tint), qBlue(tint), coverage * tintAlpha / 255);
    }
  }
  QPixmap out = QPixmap::fromImage(image);
  out.setDevicePixelRatio(drawing.devicePixelRatio());
  return out;
}

}  // namespace vp
