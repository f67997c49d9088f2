// Rendering a widget tree off-screen as one page image, and writing images
// to disk as JPEG or PNG files.
#pragma once

#include <QImage>
#include <QSize>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <memory>
#include <optional>

namespace vp {

// Every page snapshot is laid out and drawn at this size, whatever size the
// view has on screen.
inline constexpr QSize kPageSnapshotSize{568, 757};

// The file name renderpage() writes in the desktop folder.
inline const QString kRenderedPageFileName = QStringLiteral("rendered-page.jpg");

// The desktop folder followed by `fileName` (which may name a sub-path).
// Never absent in practice; callers treat absence as "cannot render".
std::optional<QUrl> getfulldestinationpurl(const QString& fileName);

// Hosts `view` in a fresh, never-shown-on-screen widget of page size, lays it
// out, draws it and returns the image (568 x 757 pixels, white where the view
// draws nothing). The view is destroyed afterwards. A null view gives a blank
// page.
QImage snapshot(std::unique_ptr<QWidget> view);

// snapshot() written as "rendered-page.jpg" in the desktop folder. Returns
// the snapshot, also when the file could not be written (the failure is
// printed); absent only when there is no destination.
std::optional<QImage> renderpage(std::unique_ptr<QWidget> view);

// Writes the image as JPEG (or PNG) data to a local file URL, replacing a
// file already there. The file name is never inspected: saveAsPng writes PNG
// data even to "x.jpg". False, and no file, for a null image; false after
// printing "error writing... <reason>" when the file cannot be written.
bool saveAsJpg(const QImage& image, const QUrl& url);
bool saveAsPng(const QImage& image, const QUrl& url);

}  // namespace vp
