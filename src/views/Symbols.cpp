#include "Symbols.h"

#include "platform/Bundle.h"

#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QPainter>

#include <QHash>

#include <mutex>

namespace vp {
namespace {

// Each symbol is drawn once for each colour, size and pixel ratio, and kept:
// an indicator that turns asks for its picture at every frame, and every
// drawing makes an icon whose renderings Qt keeps, so that memory grew for
// as long as the indicator turned. Few are ever asked for; past this many
// the kept ones are let go and drawn again when asked for.
constexpr qsizetype kKeptSymbols = 256;

std::mutex& keptMutex() {
  static auto* m = new std::mutex;
  return *m;
}

QHash<QString, QPixmap>& kept() {
  static auto* pictures = new QHash<QString, QPixmap>;
  return *pictures;
}

QPixmap drawSymbol(const QString& name, const QColor& color, int side, qreal dpr) {
  const QString path = Bundle::main().pathForResource(name, QStringLiteral("svg"), QStringLiteral("symbols"));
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

}  // namespace

QPixmap symbolImage(const QString& name, const QColor& color, int side) {
  const qreal dpr = qApp ? qApp->devicePixelRatio() : 1.0;
  const QString key = QStringLiteral("%1|%2|%3|%4").arg(name).arg(color.rgba(), 8, 16, QLatin1Char('0')).arg(side).arg(dpr);
  {
    std::lock_guard lock(keptMutex());
    const auto it = kept().constFind(key);
    if (it != kept().constEnd()) return *it;
  }
  const QPixmap drawn = drawSymbol(name, color, side, dpr);
  std::lock_guard lock(keptMutex());
  if (kept().size() >= kKeptSymbols) kept().clear();
  kept().insert(key, drawn);
  return drawn;
}

qsizetype keptSymbolImages() {
  std::lock_guard lock(keptMutex());
  return kept().size();
}

}  // namespace vp
