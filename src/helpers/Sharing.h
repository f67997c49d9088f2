// Handing files to and from the desktop: choosing files to open, opening
// them with an application the user chooses, attaching them to a new e-mail,
// copying them to the clipboard. Each goes through the freedesktop portal on the session bus first and,
// when no portal answers, through the xdg-utils commands (started with an
// argument list, never through a shell).
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

class QMimeData;

class QObject;

namespace vp::Sharing {

// What the desktop's file chooser answered.
struct ChooserAnswer {
  enum class Kind {
    Picked,       // `files` holds the chosen files
    Cancelled,    // the user closed the chooser
    Failed,       // the chooser could not complete the request: `reason`
    Unavailable,  // no file-chooser portal: the caller shows its own dialog
  };
  Kind kind = Kind::Unavailable;
  QList<QUrl> files;
  QString reason;
};

// Opens the file-chooser portal (FileChooser.OpenFile) for files of
// `mimeTypes` (patterns such as "image/*"), several at once when
// `multiple`. `done` runs once, on the main thread, unless `context` is
// destroyed first.
void chooseFiles(QObject* context, const QString& title, const QStringList& mimeTypes, bool multiple,
                 std::function<void(const ChooserAnswer&)> done);

// Asks the desktop to open each local file, letting the user pick the
// application (portal OpenURI.OpenFile with "ask"); falls back to "xdg-open".
void openWith(const QList<QUrl>& files);

// Starts a new e-mail with the local files attached (portal
// Email.ComposeEmail); falls back to "xdg-email --attach <file> …".
void composeEmail(const QList<QUrl>& files);

// Clipboard contents for files: text/uri-list and
// x-special/gnome-copied-files; `jpeg` (the bytes of a single JPEG item) is
// offered as image/jpeg too.
QMimeData* mimeDataForFiles(const QList<QUrl>& files, const std::optional<QByteArray>& jpeg = std::nullopt);
void copyToClipboard(const QList<QUrl>& files, const std::optional<QByteArray>& jpeg = std::nullopt);

// The private folder for files made to be shared (the application's cache
// folder, "Shared", mode 0700).
QString privateShareFolder();

// Writes each JPEG item as a new file in privateShareFolder(), under a name
// no file has yet ("image-1.jpg", "image-2.jpg", …); nothing existing is
// ever replaced. Returns the files written, in order; an item that cannot be
// written is left out after a printed line.
QList<QUrl> writeJpegItems(const QList<QByteArray>& items);

// Starts `program` (found on PATH) with `arguments`, detached, without a
// shell. False after a printed line when it is not there or cannot start.
bool startCommand(const QString& program, const QStringList& arguments);

}  // namespace vp::Sharing
