// The marching-ants demo: four animated dashed borders around two asset
// pictures, one of them drawn through a mask of itself. Each time it comes on
// screen it lists the resources folder on standard output.
#pragma once

#include <QColor>
#include <QImage>
#include <QStringList>
#include <QUrl>
#include <QWidget>

#include <optional>

namespace vp {

class MarchingAntsViewModifier;

// The names in folder `path` (no "." or ".."), in the order the file system
// gives them, hidden names included; nothing, with the reason in `error`,
// when the folder cannot be read.
std::optional<QStringList> folderEntries(const QString& path, QString* error = nullptr);

// Prints the names in the resources folder, one per line, unsorted, hidden
// names included; prints a failure line instead when there is no folder or it
// cannot be read.
void listBundleContents();

// `view` scaled to fit, with the asset picture "bgremoval" drawn over it
// through a grayscale, inverted copy of itself as mask. The colour and width
// are accepted but do not enter the drawing.
QWidget* maskedStroke(QWidget* view, const QColor& strokeColor, double lineWidth);

// A picture drawn scaled to fit inside the view, aspect ratio kept.
// Or the picture of an image file, decoded off the window's thread at the
// size the view is shown at (again when it grows past it): nothing until it
// comes, "The picture cannot be shown." when there is none.
class FittedImageView : public QWidget {
  Q_OBJECT
 public:
  explicit FittedImageView(QImage image, QWidget* parent = nullptr);
  explicit FittedImageView(const QUrl& file, QWidget* parent = nullptr);
  const QImage& image() const { return image_; }
  QRect fittedRect() const;
  // Whether the file's picture (or its absence) is known.
  bool isDecoded() const { return decoded_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void decodeForSize();
  QImage image_;
  QString file_;
  bool fromFile_ = false;
  bool decoded_ = true;
  bool sizePending_ = false;
  int askedSide_ = 0;
};

class TestMarchingAnts : public QWidget {
  Q_OBJECT
 public:
  explicit TestMarchingAnts(QWidget* parent = nullptr);

  double cornerRadius() const { return cornerRadius_; }
  // The four borders: white (outside the padding), yellow (inside it), green
  // (round "starfield") and red (round "bgremoval").
  QList<MarchingAntsViewModifier*> borders() const { return borders_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  double cornerRadius_ = 10;
  QList<MarchingAntsViewModifier*> borders_;
};

}  // namespace vp
