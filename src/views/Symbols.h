// Symbol images: small monochrome pictures bundled as SVG files in the
// resources folder "symbols" ("hourglass", "play.circle.fill", ...), drawn in
// one colour at a given size.
#pragma once

#include <QColor>
#include <QPixmap>
#include <QString>

namespace vp {

// The symbol `name` drawn in `color` at `side` points. The dark parts of the
// drawing take the colour; its light parts (the mark inside a filled circle)
// are cut out and show what lies beneath. A plain square of `color` when the
// symbol is missing.
// Each is drawn once and kept (a bounded number of them): asked for again,
// it is the same picture.
QPixmap symbolImage(const QString& name, const QColor& color, int side);
// How many drawn symbols are kept (tests).
qsizetype keptSymbolImages();

}  // namespace vp
