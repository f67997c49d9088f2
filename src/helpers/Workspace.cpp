/*
 * Asks the desktop's file manager over the session bus to show items or folders, and otherwise
 * opens folders with the default URL handler. The public functions hand callFileManager a method
 * name, the URLs and a fallback, and the call is sent without waiting for its answer. The fallback
 * runs at once when there is no bus, or later when the reply is an error, so it holds its own copy
 * of the URLs.
 */
#include "helpers/Workspace.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QStringList>

namespace vp::Workspace {

namespace {

const QString kService = QStringLiteral("org.freedesktop.FileManager1");
const QString kPath = QStringLiteral("/org/freedesktop/FileManager1");

// Calls the file-manager service; runs `fallback` when it cannot be reached.
void callFileManager(const QString& method, const QList<QUrl>& urls, std::function<void()> fallback) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    fallback();
    return;
  }
  QStringList uris;
  for (const QUrl& url : urls) uris.append(url.toString(QUrl::FullyEncoded));
  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kService, method);
  // The service's methods take a second text, the startup id, which is left empty but must be
  // present to match their signature.
  call << uris << QString();
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                   [fallback = std::move(fallback)](QDBusPendingCallWatcher* w) {
                     if (w->isError()) fallback();
                     // The watcher has no parent, so it has to delete itself once the reply is
                     // handled.
                     w->deleteLater();
                   });
}

}  // namespace

QUrl enclosingFolder(const QUrl& url) {
  if (!url.isLocalFile()) return url.adjusted(QUrl::StripTrailingSlash | QUrl::RemoveFilename);
  // cleanPath drops a trailing slash first; otherwise "/a/b/" would give "/a/b" instead of "/a".
  return QUrl::fromLocalFile(QFileInfo(QDir::cleanPath(url.toLocalFile())).path());
}

void activateFileViewerSelecting(const QList<QUrl>& urls) {
  if (urls.isEmpty()) return;
  callFileManager(QStringLiteral("ShowItems"), urls, [urls] {
    for (const QUrl& url : urls) QDesktopServices::openUrl(enclosingFolder(url));
  });
}

void openFolder(const QUrl& folderURL) {
  callFileManager(QStringLiteral("ShowFolders"), {folderURL}, [folderURL] { QDesktopServices::openUrl(folderURL); });
}

void openEnclosingFolder(const QUrl& fileURL) {
  const QUrl folder = enclosingFolder(fileURL);
  callFileManager(QStringLiteral("ShowFolders"), {folder}, [folder] { QDesktopServices::openUrl(folder); });
}

}  // namespace vp::Workspace
