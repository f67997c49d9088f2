/*
 * Converts photo effect names, vector components, rotations, colours, transforms and image filters
 * to and from forms fit for display or storage. The transformers work on QVariants and answer an
 * unsuitable type with a fallback instead of failing. Filters are written as a name followed by
 * key=value parts; reading starts from the filter's defaults and overrides them according to the
 * class each input declares. The library's own blur filter is registered before the first filter
 * text is looked up.
 */
#include "vntksl/VNTKSL_Transformers.h"

#include "vntksl/Logger.h"
#include "vntksl/VNTKSL_color.h"

#include <QColor>
#include <QHash>
#include <QImage>
#include <QLocale>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace vntksl {

namespace {

// Gives the fewest digits that read back as the same double, so 0.1 becomes "0.1". A float widened
// to double shows its own rounding: 0.1f becomes "0.10000000149011612".
QString shortest(double v) { return QString::number(v, 'g', QLocale::FloatingPointShortest); }

// One table serves both directions, name to label and label to name. That works because no name
// equals a label; a new row has to keep it so, or one entry would overwrite another.
const QHash<QString, QString>& photoEffects() {
  static const QHash<QString, QString> table = [] {
    const std::pair<const char*, const char*> rows[] = {
        {"chrome", "Vintage (Saturated)"},
        {"fade", "Vintage (Desaturated)"},
        {"instant", "Vintage (Instant)"},
        {"mono", "Black and White (Low Contrast)"},
        {"noir", "Black and White (High Contrast)"},
        {"none", "No Photo Effect"},
        {"oldtimephoto", "Old Time"},
        {"process", "Vintage (Cool)"},
        {"sepia", "Sepia Tone"},
        {"tonal", "Black and White"},
        {"transfer", "Vintage (Warm)"},
    };
    QHash<QString, QString> both;
    for (const auto& [name, label] : rows) {
      both.insert(QString::fromLatin1(name), QString::fromLatin1(label));
      both.insert(QString::fromLatin1(label), QString::fromLatin1(name));
    }
    return both;
  }();
  return table;
}

// Values that are not strings, and strings missing from the table, come back unchanged.
QVariant lookUp(const QVariant& value) {
  if (value.typeId() != QMetaType::QString) return value;
  return photoEffects().value(value.toString(), value.toString());
}

// Three box blurs come close to a Gaussian of standard deviation `sigma`.
QImage gaussianBlur(const QImage& input, double sigma) {
  // Premultiplied colours make transparent pixels weigh nothing in the averages, so their hidden
  // colour does not bleed into the edges. The pixel access below also relies on this format's 32
  // bits per pixel.
  QImage image = input.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  // Written as a negation so that NaN is caught along with zero and negative values.
  if (!(sigma > 0.0) || image.isNull()) return image;
  // A box of width w has variance (w*w - 1) / 12; three of them add up to sigma squared when w is
  // the root of 12 * sigma * sigma / 3 + 1. For sigma 10 that is the root of 401, rounded to 20,
  // so r is 10 and the window spans 21 pixels. For sigma 0.5 it rounds to 1, r is 0 and the pixels
  // stay as they are.
  const int box = std::max(1, int(std::lround(std::sqrt(12.0 * sigma * sigma / 3.0 + 1.0))));
  const int r = box / 2;
  const int w = image.width(), h = image.height();
  std::vector<QRgb> line;
  // Blurs along one axis. A box blur is separable, so a horizontal and a vertical pass together
  // make the square box at far less cost.
  auto pass = [&](bool horizontal) {
    const int n = horizontal ? w : h, lines = horizontal ? h : w;
    line.resize(size_t(n));
    for (int l = 0; l < lines; ++l) {
      auto px = [&](int i) -> QRgb& {
        return horizontal ? reinterpret_cast<QRgb*>(image.scanLine(l))[i] : reinterpret_cast<QRgb*>(image.scanLine(i))[l];
      };
      // The line is copied first because the results overwrite pixels that later positions still
      // need as input.
      for (int i = 0; i < n; ++i) line[size_t(i)] = px(i);
      for (int i = 0; i < n; ++i) {
        int sa = 0, sr = 0, sg = 0, sb = 0, count = 0;
        // The window is cut off at the borders and divided by the pixels really covered: with r =
        // 10, position 0 averages pixels 0 to 10, eleven in all. The pixel itself is always
        // inside, so `count` is never zero.
        for (int k = std::max(0, i - r); k <= std::min(n - 1, i + r); ++k, ++count) {
          const QRgb c = line[size_t(k)];
          sa += qAlpha(c), sr += qRed(c), sg += qGreen(c), sb += qBlue(c);
        }
        px(i) = qRgba(sr / count, sg / count, sb / count, sa / count);
      }
    }
  };
  for (int i = 0; i < 3; ++i) {
    pass(true);
    pass(false);
  }
  return image;
}

// The text form of a filter input, when it has one.
std::optional<QString> textOf(const QVariant& value) {
  switch (value.typeId()) {
    case QMetaType::QString: return value.toString();
    case QMetaType::Double:
    case QMetaType::Float: return shortest(value.toDouble());
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong: return value.toString();
    case QMetaType::Bool: return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    case QMetaType::QVector4D: {
      const QVector4D v = value.value<QVector4D>();
      return QStringLiteral("[%1 %2 %3 %4]").arg(shortest(v.x()), shortest(v.y()), shortest(v.z()), shortest(v.w()));
    }
    case QMetaType::QColor: {
      const QColor c = value.value<QColor>().toRgb();
      return QStringLiteral("%1 %2 %3 %4").arg(shortest(c.redF()), shortest(c.greenF()), shortest(c.blueF()), shortest(c.alphaF()));
    }
    case QMetaType::QTransform: return stringRepresentation(value.value<QTransform>());
    default: return std::nullopt;
  }
}

// Dropping the brackets lets the vector and the colour form share one reader. A part that is not a
// number counts as 0, so the numbers after it keep their positions.
QVector<double> numbersOf(QString text) {
  text.remove(QLatin1Char('[')).remove(QLatin1Char(']'));
  QVector<double> out;
  for (const QString& part : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) out << part.toDouble();
  return out;
}

// Meant for reading by people, not for parsing back. Containers are described recursively: a map
// with a = 1 and b = the list 2, 3 gives "{a = 1; b = (2, 3)}".
QString describe(const QVariant& v) {
  if (!v.isValid()) return QStringLiteral("(null)");
  if (auto t = textOf(v)) return *t;
  if (v.typeId() == QMetaType::QVariantMap) {
    QStringList parts;
    const QVariantMap m = v.toMap();
    for (auto it = m.cbegin(); it != m.cend(); ++it) parts << it.key() + QStringLiteral(" = ") + describe(it.value());
    return QStringLiteral("{") + parts.join(QStringLiteral("; ")) + QStringLiteral("}");
  }
  if (v.typeId() == QMetaType::QVariantList || v.typeId() == QMetaType::QStringList) {
    QStringList parts;
    for (const QVariant& e : v.toList()) parts << describe(e);
    return QStringLiteral("(") + parts.join(QStringLiteral(", ")) + QStringLiteral(")");
  }
  return v.toString();
}

}  // namespace

void registerLibraryFilters() {
  static std::once_flag once;
  // Filter texts may be read from several threads at once; call_once lets one of them register
  // while the others wait until the filter is there.
  std::call_once(once, [] {
    vp::ImageFilter::Definition blur;
    blur.inputKeys = {vp::kCIInputImageKey, QStringLiteral("inputRadius")};
    blur.attributes = {
        {kCIAttributeFilterDisplayName, QStringLiteral("Gaussian Blur")},
        {kCIAttributeDescription, QStringLiteral("Spreads source pixels by an amount specified by a Gaussian distribution.")},
        {vp::kCIInputImageKey, QVariantMap{{kCIAttributeClass, QStringLiteral("CIImage")},
                                           {kCIAttributeDescription, QStringLiteral("The image to use as an input.")}}},
        {QStringLiteral("inputRadius"),
         QVariantMap{{kCIAttributeClass, QStringLiteral("NSNumber")},
                     {kCIAttributeType, kCIAttributeTypeScalar},
                     {kCIAttributeDescription, QStringLiteral("The radius determines how many pixels are used to create the blur.")},
                     {vp::kCIAttributeDefault, 10.0},
                     {kCIAttributeMin, 0.0},
                     {kCIAttributeSliderMin, 0.0},
                     {kCIAttributeSliderMax, 100.0},
                     {kCIAttributeIdentity, 0.0}}},
    };
    // The radius serves directly as the standard deviation. A missing image arrives as a null
    // QImage, which the blur returns without touching pixels.
    blur.apply = [](const QVariantMap& inputs) {
      return gaussianBlur(inputs.value(vp::kCIInputImageKey).value<QImage>(), inputs.value(QStringLiteral("inputRadius")).toDouble());
    };
    vp::ImageFilter::registerFilter(QStringLiteral("CIGaussianBlur"), blur);
  });
}

// ---- transformers ----

QVariant KOVO_PhotoEffectTransformer::transformedValue(const QVariant& value) const {
  // A list is translated element by element and keeps its length and order, since unknown elements
  // pass through.
  if (value.typeId() == QMetaType::QVariantList || value.typeId() == QMetaType::QStringList) {
    QVariantList out;
    for (const QVariant& e : value.toList()) out << lookUp(e);
    return out;
  }
  return lookUp(value);
}

// The same look-up does for the way back because the table holds both directions.
QVariant KOVO_PhotoEffectTransformer::reverseTransformedValue(const QVariant& value) const { return lookUp(value); }

QVariant CIVectorComponentTransformer::transformedValue(const QVariant& value) const {
  // Anything but a vector yields 1, the same value the reverse direction assumes for input that is
  // not a number.
  if (value.typeId() != QMetaType::QVector4D) return 1;
  return double(value.value<QVector4D>()[component_]);
}

QVariant CIVectorComponentTransformer::reverseTransformedValue(const QVariant& value) const {
  bool ok = false;
  double v = value.toDouble(&ok);
  if (!ok) v = 1.0;
  // The vector starts as zeros and only the one component is set: with component_ 2, the value 5
  // gives (0, 0, 5, 0). component_ has to lie between 0 and 3.
  QVector4D vector;
  vector[component_] = float(v);
  return vector;
}

QVariant CGAffineTransformToRotationDegrees::transformedValue(const QVariant& value) const {
  if (value.typeId() != QMetaType::QTransform) return {};
  // In a pure rotation m12 is the sine of the angle, so 0.5 gives 30 degrees and the text
  // "(30.0°)".
  const float b = float(value.value<QTransform>().m12());
  const float degrees = std::asin(b) / float(M_PI) * 180.0f;
  return QStringLiteral("(%1\u00B0)").arg(double(degrees), 0, 'f', 1);
}

QVariant ColorTransformer::transformedValue(const QVariant& value) const {
  if (value.typeId() != QMetaType::QString) return {};
  return colorWithHexColor(value.toString());
}

QVariant ColorTransformer::reverseTransformedValue(const QVariant& value) const {
  // A value that is not a colour still yields a usable hex text, that of black.
  if (value.typeId() != QMetaType::QColor) return QStringLiteral("000000");
  return VNTKSL_color::hexcodeForColor(ColorValue::fromQColor(value.value<QColor>()));
}

// ---- text forms ----

QString stringRepresentation(const QTransform& t) {
  return QStringLiteral("{%1,%2,%3,%4,%5,%6}")
      .arg(shortest(t.dx()), shortest(t.dy()), shortest(t.m11()), shortest(t.m12()), shortest(t.m21()), shortest(t.m22()));
}

QTransform transformWithString(const QString& text) {
  QString inner = text;
  while (inner.startsWith(QLatin1Char('{')) || inner.startsWith(QLatin1Char('}'))) inner.remove(0, 1);
  while (inner.endsWith(QLatin1Char('{')) || inner.endsWith(QLatin1Char('}'))) inner.chop(1);
  const QStringList parts = inner.split(QLatin1Char(','));
  // Anything but exactly six parts gives the identity transform.
  if (parts.size() != 6) return QTransform();
  double v[6];
  for (int i = 0; i < 6; ++i) {
    // Leading blanks skipped, text after the number ignored, 0 without one.
    const QString p = parts[i].trimmed();
    // Finds the leading run of characters that can occur in a number; for "12px" it ends after
    // "12".
    qsizetype end = 0;
    while (end < p.size() && (p[end].isDigit() || QStringLiteral("+-.eE").contains(p[end]))) ++end;
    v[i] = 0.0;
    // The run may still not be a number as a whole, so it is shortened from the right until it
    // parses: "1.5e" fails, then "1.5" is taken.
    for (qsizetype n = end; n > 0; --n) {
      bool ok = false;
      const double d = p.left(n).toDouble(&ok);
      if (ok) {
        v[i] = d;
        break;
      }
    }
  }
  // QTransform takes the matrix first and the translation last, the reverse of the text's order.
  return QTransform(v[2], v[3], v[4], v[5], v[0], v[1]);
}

QString stringRepresentation(const vp::ImageFilter& filter) {
  const QVariantMap attributes = filter.attributes();
  const QString name = attributes.value(vp::kCIAttributeFilterName, filter.name()).toString();
  QString out = name;
  for (const QString& key : filter.inputKeys()) {
    // An image has no text form, so it is left out without the warning below.
    if (key == vp::kCIInputImageKey) continue;
    const auto text = textOf(filter.valueForKey(key));
    if (text) {
      out += QStringLiteral(",%1=%2").arg(key, *text);
    } else {
      // The key is dropped from the text and the rest is still written, so one unsupported value
      // does not lose the others.
      Logger::setError(QStringLiteral("WARNING! %1 FAILED to serialize input key '%2' due to unrecognized value type").arg(name, key));
    }
  }
  return out;
}

vp::ImageFilterRef filterWithString(const QString& text) {
  // Has to come before the look-up by name, or the library's own filter might not be known yet.
  registerLibraryFilters();
  const QStringList parts = text.split(QLatin1Char(','));
  // At least one comma is required, so a bare filter name gives null, as does an unknown one.
  if (parts.size() < 2) return nullptr;
  auto filter = vp::ImageFilter::filterWithName(parts.first());
  if (!filter) return nullptr;
  // Set before the text is applied, so inputs that it omits or that cannot be read keep their
  // defaults. "CIGaussianBlur,inputRadius=5" changes the radius alone.
  filter->setDefaults();
  const QVariantMap attributes = filter->attributes();
  for (qsizetype i = 1; i < parts.size(); ++i) {
    const QStringList pieces = parts[i].split(QLatin1Char('='));
    // A part without exactly one "=" is passed over.
    if (pieces.size() != 2) continue;
    const QString& key = pieces[0];
    const QString& value = pieces[1];
    // The class in the filter's own attributes, not the look of the text, decides how the value is
    // read. A key without attributes has an empty class, so it ends in the warning branch and sets
    // nothing.
    const QVariantMap attribute = attributes.value(key).toMap();
    const QString cls = attribute.value(kCIAttributeClass).toString();
    QVariant made;
    if (cls == QLatin1String("NSNumber")) {
      // Integers and booleans are marked by the type; other numbers are read as doubles. A boolean
      // is judged by its first character regardless of case, so "Yes", "true" and "1" are true
      // while "no" and "0" are false.
      const QString type = attribute.value(kCIAttributeType).toString();
      if (type == kCIAttributeTypeInteger) made = value.trimmed().toLongLong();
      else if (type == kCIAttributeTypeBoolean) made = QStringList{"y", "t", "1", "2", "3", "4", "5", "6", "7", "8", "9"}.contains(value.trimmed().left(1).toLower());
      else made = value.trimmed().toDouble();
    } else if (cls == QLatin1String("CIVector")) {
      const QVector<double> n = numbersOf(value);
      QVector4D v;
      // Takes at most four numbers and leaves missing ones at 0, so "[1 2]" becomes (1, 2, 0, 0).
      for (int k = 0; k < std::min<qsizetype>(4, n.size()); ++k) v[k] = float(n[k]);
      made = v;
    } else if (cls == QLatin1String("CIColor")) {
      const QVector<double> n = numbersOf(value);
      // Three numbers make an opaque colour and a fourth sets alpha. With fewer, `made` stays
      // invalid and the default remains.
      if (n.size() >= 3) made = QColor::fromRgbF(float(n[0]), float(n[1]), float(n[2]), n.size() > 3 ? float(n[3]) : 1.0f);
    } else if (cls == QLatin1String("NSAffineTransform")) {
      made = transformWithString(value);
    } else if (cls == QLatin1String("NSString")) {
      made = value;
    } else {
      Logger::setError(QStringLiteral("WARNING! %1 FAILED to set input key '%2' due to unrecognized value type (the default value %3 will be used instead)")
                           .arg(filter->name(), key, describe(attribute.value(vp::kCIAttributeDefault))));
      continue;
    }
    if (made.isValid()) filter->setValue(made, key);
  }
  return filter;
}

// Builds the text in three sections, inputs, outputs and remaining attributes, which all go
// through the one `entry` helper.
QString longDescription(const vp::ImageFilter& filter) {
  const QVariantMap attributes = filter.attributes();
  const QString name = attributes.value(vp::kCIAttributeFilterName, filter.name()).toString();
  QString out = QStringLiteral("ImageFilter \"%1\": {\n").arg(attributes.value(kCIAttributeFilterDisplayName).toString());
  out += QStringLiteral("   name = %1\n").arg(name);
  if (attributes.contains(kCIAttributeDescription)) out += QStringLiteral("\t%1\n").arg(attributes.value(kCIAttributeDescription).toString());

  // A plain value takes one line; a map describes a parameter and gets a block with its class,
  // description, current value and limits.
  auto entry = [&](const QString& key, const QVariant& value) {
    if (value.typeId() != QMetaType::QVariantMap) {
      QString shortKey = key;
      shortKey.remove(QStringLiteral("CIAttribute"));
      out += QStringLiteral("      %1 = %2\n").arg(shortKey, describe(value));
      return;
    }
    const QVariantMap a = value.toMap();
    const QString cls = a.contains(kCIAttributeClass) ? a.value(kCIAttributeClass).toString() : QStringLiteral("(null)");
    out += QStringLiteral("      %1 = <%2> \"%3\"\n").arg(key, cls, describe(a.value(kCIAttributeDescription)));
    if (!a.contains(vp::kCIAttributeDefault)) out += QStringLiteral("        Default value = <%1> (null)\n").arg(cls);
    const QVariant current = filter.valueForKey(key);
    if (current.isValid() && !current.isNull()) out += QStringLiteral("        Current value = %1\n").arg(describe(current));
    // Each row holds a label, the preferred attribute and a fallback. A parameter with only a hard
    // minimum of 0 thus still shows "SliderMin value = 0"; where both are absent the row is
    // omitted.
    const std::pair<const char*, std::pair<QString, QString>> rows[] = {
        {"Default", {vp::kCIAttributeDefault, vp::kCIAttributeDefault}},
        {"SliderMin", {kCIAttributeSliderMin, kCIAttributeMin}},
        {"SliderMax", {kCIAttributeSliderMax, kCIAttributeMax}},
        {"Identity", {kCIAttributeIdentity, kCIAttributeIdentity}},
    };
    for (const auto& [label, keys] : rows) {
      const QVariant v = a.contains(keys.first) ? a.value(keys.first) : a.value(keys.second);
      if (v.isValid()) out += QStringLiteral("        %1 value = %2\n").arg(QLatin1String(label), describe(v));
    }
  };

  const QStringList outputKeys{QStringLiteral("outputImage")};
  out += QStringLiteral("   inputs {\n");
  for (const QString& key : filter.inputKeys())
    if (attributes.contains(key)) entry(key, attributes.value(key));
  out += QStringLiteral("   }\n   outputs {\n");
  // Without attributes of its own the output arrives here as an invalid value and is printed as
  // "outputImage = (null)".
  for (const QString& key : outputKeys) entry(key, attributes.value(key));
  out += QStringLiteral("   }\n   attributes {\n");
  QStringList rest;
  for (auto it = attributes.cbegin(); it != attributes.cend(); ++it) {
    const QString& key = it.key();
    // Leaves out the inputs and outputs, which have their own sections, and the names and
    // description of the filter itself.
    if (filter.inputKeys().contains(key) || outputKeys.contains(key) || key == vp::kCIAttributeFilterName ||
        key == kCIAttributeFilterDisplayName || key == kCIAttributeDisplayName || key == kCIAttributeDescription)
      continue;
    rest << key;
  }
  // The map orders its keys by case, capitals first; sorting again without regard to case gives a
  // plain alphabetical list.
  std::sort(rest.begin(), rest.end(), [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
  for (const QString& key : rest) entry(key, attributes.value(key));
  out += QStringLiteral("   }\n};");
  return out;
}

}  // namespace vntksl
