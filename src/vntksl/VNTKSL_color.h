// Colour codes ("#RRGGBB", "#RRGGBBAA", "#RGB", "#RGBA") to and from colour
// components and colour values, a process-wide table of named colours, and
// the library's hook into the application layer.
#pragma once

#include "vntksl/DispatchQueue.h"

#include <QColor>
#include <QColorSpace>
#include <QHash>
#include <QString>
#include <QVariant>
#include <QVector>

#include <functional>
#include <optional>

class QWidget;

namespace vntksl {

// Red, green, blue and alpha, each meant to lie in 0.0 to 1.0.
struct RGBAComponents {
  double red = 0.0;
  double green = 0.0;
  double blue = 0.0;
  double alpha = 1.0;
  bool operator==(const RGBAComponents&) const = default;
};

// A colour as the drawing layer sees it: a colour model, its components
// (alpha last) and the colour space they belong to. QColor cannot carry a
// grey colour as such, hence this small value.
struct ColorValue {
  enum class Model { Gray, RGB, CMYK };
  Model model = Model::RGB;
  QVector<double> components{0.0, 0.0, 0.0, 1.0};
  QColorSpace colorSpace{QColorSpace::SRgb};

  double alpha() const { return components.isEmpty() ? 1.0 : components.last(); }
  // RGB colours: the components as a QColor; other models go through the
  // usual device conversions.
  QColor toQColor() const;
  static ColorValue fromQColor(const QColor& color);
  bool operator==(const ColorValue& other) const {
    return model == other.model && components == other.components && colorSpace == other.colorSpace;
  }
};

class VNTKSL_color {
 public:
  // The application layer's method, installed by the application at start;
  // doLibraryFuncCallingAppLayer() calls it. Returns the previous one.
  using AppLayerMethod = std::function<void(const QString& text)>;
  static AppLayerMethod setAppLayerMethod(AppLayerMethod method);
  static void doLibraryFuncCallingAppLayer(const QString& text);

  static void doObjectMethod(const QString& text);

  // Fills all four components from a code; a code that is not text gives
  // 0, 0, 0, 1.0.
  static void colorComponents(RGBAComponents& components, const QVariant& code);
  static QString hexcodeForColor(const ColorValue& color);  // with alpha
  static double alphaForHexcode(const QString& code);
  static QString hexcodeChangingAlpha(const QString& code, double alpha);
  static QString hexcodeForColorIgnoringAlpha(const ColorValue& color);
  static QString hexcodeForRGBAComponents(const RGBAComponents& components, bool includingAlpha);
  static QString hexcodeForColor(const ColorValue& color, bool includingAlpha);
  // Nothing only when the colour space given is not valid.
  static std::optional<ColorValue> createColorWithHexcode(const std::optional<QString>& code,
                                                          const std::optional<QColorSpace>& space = std::nullopt);

  // The named-colour table (a copy taken on the table queue).
  static QHash<QString, ColorValue> colorsDict();
  static QColorSpace colorSpace();  // sRGB
  static DispatchQueueRef syncQueue();  // "com.glenhavorite.color.getterSetter"
  // Stores asynchronously (a barrier on the table queue); a later read from
  // the same thread sees it.
  static void setColorWithHexcode(const QString& code, const QString& key);
  static std::optional<ColorValue> colorForKey(const QString& key);
  static ColorValue colorForHexcode(const QString& code);

  // Instance side.
  void donothingFromAppLayer(QWidget* someview);
  void colorComponentsForHexCode(RGBAComponents& components, const QVariant& code) {
    colorComponents(components, code);
  }
};

// The same conversions on QColor values. Colours that are not RGB are read
// through QColor::toRgb().
QColor colorWithHexColor(const QString& code);
// Eight digits only when the colour's alpha is below 1.0.
QString hexcolor(const QColor& color);
QColor invertedColor(const QColor& color);

}  // namespace vntksl
