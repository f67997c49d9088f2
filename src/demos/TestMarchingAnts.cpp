/*
 * Stacks two fitted pictures and surrounds them with four animated borders, and supplies the
 * folder listing and picture widget that other screens use too. Pictures from files are decoded in
 * the background of the layout: a size change queues a request, the result is stored, and painting
 * fits it into the widget. A single rectangle calculation serves the picture widget, the overlay
 * and the box that holds a child at a picture's proportions, so that borders and overlays line up
 * with what is painted.
 */
#include "demos/TestMarchingAnts.h"

#include <QFile>
#include <QGridLayout>
#include <QPainter>
#include <QShowEvent>
#include <QVBoxLayout>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <dirent.h>

#include "platform/Assets.h"
#include "platform/Bundle.h"
#include "platform/Print.h"
#include "views/PressModifiers.h"
#include "views/ShownPictures.h"

namespace vp {

// Lists names only, in the order the system returns them, with hidden files and subfolders
// included. On failure the result is empty and the reason goes to `error`, which may be null; an
// empty folder gives an empty list instead.
std::optional<QStringList> folderEntries(const QString& path, QString* error) {
  DIR* dir = ::opendir(QFile::encodeName(path).constData());
  if (!dir) {
    if (error) *error = QString::fromLocal8Bit(std::strerror(errno));
    return std::nullopt;
  }
  // Collected first so that a failure part-way gives no partial listing.
  QStringList names;
  // readdir returns null both at the end and on failure, and only errno tells them apart, so it
  // has to be 0 before each call.
  errno = 0;
  while (dirent* entry = ::readdir(dir)) {
    const QString name = QFile::decodeName(entry->d_name);
    if (name != QLatin1String(".") && name != QLatin1String("..")) names << name;
    // Converting and storing the name may have changed errno, hence the reset at the end of each
    // round.
    errno = 0;
  }
  // Saved before closedir, which can overwrite errno.
  const int failure = errno;
  ::closedir(dir);
  if (failure != 0) {
    if (error) *error = QString::fromLocal8Bit(std::strerror(failure));
    return std::nullopt;
  }
  return names;
}

void listBundleContents() {
  const QString path = Bundle::main().resourcePath();
  if (path.isEmpty()) {
    print(QStringLiteral("Failed to get bundle resource path"));
    return;
  }
  QString error;
  const std::optional<QStringList> names = folderEntries(path, &error);
  if (!names) {
    print(QStringLiteral("Failed to list bundle contents: ") + error);
    return;
  }
  for (const QString& name : *names) print(name);
}

namespace {

// Scales up or down to the largest size that fits, then centres it: 400 by 200 into 300 by 300
// gives 300 by 150, placed 75 down. An empty picture or target gives an empty rectangle.
QRect fitRect(const QSize& picture, const QRect& into) {
  if (picture.isEmpty() || into.isEmpty()) return {};
  const QSize fitted = picture.scaled(into.size(), Qt::KeepAspectRatio);
  return QRect(into.x() + (into.width() - fitted.width()) / 2, into.y() + (into.height() - fitted.height()) / 2,
               fitted.width(), fitted.height());
}

// Keeps its one child at the aspect-fitted rectangle of `aspect` inside
// itself, so a border on the child surrounds the fitted picture.
class FitBox : public QWidget {
 public:
  FitBox(QWidget* child, QSize aspect, QWidget* parent = nullptr) : QWidget(parent), child_(child), aspect_(aspect) {
    // The child now belongs to the box. No layout manages it; it gets its place solely from
    // resizeEvent.
    child->setParent(this);
  }

 protected:
  void resizeEvent(QResizeEvent*) override { child_->setGeometry(fitRect(aspect_, rect())); }

 private:
  QWidget* child_;
  QSize aspect_;
};

// The picture whose alpha is used as the mask: grayscale, then inverted,
// alpha kept.
QImage grayscaleInverted(const QImage& image) {
  // This format keeps colour and alpha separate in 32-bit pixels, so the lines can be read as QRgb
  // and the gray value isn't darkened by transparency.
  QImage out = image.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < out.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
    for (int x = 0; x < out.width(); ++x) {
      // Opaque black has gray 0 and turns into 255, white turns into 0.
      const int g = 255 - qGray(line[x]);
      line[x] = qRgba(g, g, g, qAlpha(line[x]));
    }
  }
  return out;
}

// Draws "bgremoval" fitted to its size, masked by the alpha of its grayscale
// inverted copy.
class MaskedOverlay : public QWidget {
 public:
  explicit MaskedOverlay(QWidget* parent) : QWidget(parent) {
    // Lets presses through to the view underneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    const QImage picture = assetImage(QStringLiteral("bgremoval"));
    if (picture.isNull()) return;
    QImage masked = picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&masked);
    // Keeps the picture's colours and multiplies its alpha by the mask's. Since the mask's alpha
    // equals the picture's, opaque pixels stay as they are and half-transparent ones get fainter:
    // 128 of 255 becomes about 64. The mask's gray values play no part.
    painter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
    painter.drawImage(0, 0, grayscaleInverted(picture));
    painter.end();
    picture_ = masked;
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (picture_.isNull()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(fitRect(picture_.size(), rect()), picture_);
  }

 private:
  QImage picture_;
};

}  // namespace

// Returns a host without a parent, which the caller must place in a widget tree; `view` becomes
// the host's child. Both widgets share one grid cell, and the overlay, added last, lies on top.
QWidget* maskedStroke(QWidget* view, const QColor&, double) {
  auto* host = new QWidget;
  auto* grid = new QGridLayout(host);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->addWidget(view, 0, 0);
  grid->addWidget(new MaskedOverlay(host), 0, 0);
  return host;
}

FittedImageView::FittedImageView(QImage image, QWidget* parent) : QWidget(parent), image_(std::move(image)) {}

// A URL that isn't a local file leaves file_ empty and counts as decoded at once, so the painter
// shows its message instead of waiting. This needs file_ to be declared before decoded_, as
// members are initialised in that order.
FittedImageView::FittedImageView(const QUrl& file, QWidget* parent)
    : QWidget(parent), file_(file.isLocalFile() ? file.toLocalFile() : QString()), fromFile_(true),
      decoded_(file_.isEmpty()) {}

void FittedImageView::decodeForSize() {
  // Asked for in the next turn, once the layout has settled on a size.
  if (file_.isEmpty() || sizePending_) return;
  // Many resizes in one turn lead to a single request, made with the final size.
  sizePending_ = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        sizePending_ = false;
        // A hidden widget asks for nothing; showEvent queues the request again.
        if (!isVisible()) return;
        // The longer edge in device pixels: 300 by 200 at a ratio of 1.5 gives 450.
        const int side = int(std::ceil(std::max(width(), height()) * devicePixelRatioF()));
        // Requests only grow; a smaller widget scales down the picture it has.
        if (side <= askedSide_) return;
        askedSide_ = side;
        decodeShownPicture({file_, {}}, side, this, [this, side](const QImage& picture) {
          // If 400 was asked for and then 800, the 400 result is dropped even if it arrives last.
          if (side != askedSide_) return;  // a larger one is on its way
          image_ = picture;
          // Set even when the picture came back null, which is what makes paintEvent show its
          // message.
          decoded_ = true;
          update();
        });
      },
      Qt::QueuedConnection);
}

void FittedImageView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  decodeForSize();
}

void FittedImageView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  decodeForSize();
}

QRect FittedImageView::fittedRect() const { return fitRect(image_.size(), rect()); }

void FittedImageView::paintEvent(QPaintEvent*) {
  if (image_.isNull()) {
    // Until the decode has answered, the widget stays blank, so the message doesn't flash up
    // during loading.
    if (decoded_ && fromFile_) {
      QPainter painter(this);
      painter.drawText(rect(), Qt::AlignCenter | Qt::TextWordWrap, QStringLiteral("The picture cannot be shown."));
    }
    return;
  }
  QPainter painter(this);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(fittedRect(), image_);
}

TestMarchingAnts::TestMarchingAnts(QWidget* parent) : QWidget(parent) {
  // White ants outside the padding, yellow inside it.
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* padded = new QWidget(this);
  outer->addWidget(padded);
  auto* paddedLayout = new QVBoxLayout(padded);
  auto* stack = new QWidget(padded);
  paddedLayout->addWidget(stack);
  auto* layers = new QGridLayout(stack);
  layers->setContentsMargins(0, 0, 0, 0);

  const QImage starfield = assetImage(QStringLiteral("starfield"));
  auto* stars = new FittedImageView(starfield);
  stars->setObjectName(QStringLiteral("starfield"));
  // The box gives the picture widget exactly the picture's proportions, so the green border
  // follows the image and not the whole cell.
  layers->addWidget(new FitBox(stars, starfield.size()), 0, 0);

  const QImage bgremoval = assetImage(QStringLiteral("bgremoval"));
  auto* picture = new FittedImageView(bgremoval);
  picture->setObjectName(QStringLiteral("bgremoval"));
  QWidget* masked = maskedStroke(picture, Qt::red, 1.0);
  auto* frame = new QWidget;
  frame->setFixedSize(200, 200);
  new QVBoxLayout(frame);
  frame->layout()->setContentsMargins(0, 0, 0, 0);
  auto* fitted = new FitBox(masked, bgremoval.size(), frame);
  frame->layout()->addWidget(fitted);
  // Same cell as the starfield and added later, so it sits centred on top.
  layers->addWidget(frame, 0, 0, Qt::AlignCenter);

  // Made last, since each border is attached to a widget that must already exist.
  borders_ = {new MarchingAntsViewModifier(Qt::white, cornerRadius_, padded),
              new MarchingAntsViewModifier(Qt::yellow, cornerRadius_, stack),
              new MarchingAntsViewModifier(Qt::green, cornerRadius_, stars),
              new MarchingAntsViewModifier(Qt::red, cornerRadius_, masked)};
}

void TestMarchingAnts::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Repeats the printing at each show the program causes, but not when the window system restores
  // the window.
  if (event->spontaneous()) return;
  listBundleContents();
  // The line names another file than the one looked up; it is kept as the
  // screen has always printed it.
  if (!Bundle::main().pathForResource(QStringLiteral("maskOnly"), QStringLiteral("png")).isEmpty())
    print(QStringLiteral("great - got path to pelna-mask.png"));
  else
    print(QStringLiteral("what??"));
}

}  // namespace vp
