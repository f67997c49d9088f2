// The file manager: showing items and folders to the user.
#pragma once

#include <QList>
#include <QUrl>

namespace vp::Workspace {

// Opens the file manager with the items selected, through the freedesktop
// file-manager service on the session bus; when no such service answers,
// their folders are opened with the desktop's default handler.
void activateFileViewerSelecting(const QList<QUrl>& urls);

// Opens a folder in the file manager.
void openFolder(const QUrl& folderURL);

// Opens the folder that holds `fileURL` (not the file itself) in the file
// manager. A trailing "/" does not count as a path component.
void openEnclosingFolder(const QUrl& fileURL);

// The folder that holds a local file or folder.
QUrl enclosingFolder(const QUrl& url);

}  // namespace vp::Workspace
