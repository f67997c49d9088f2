/*
 * Works out the user's folders from Qt's standard locations or the XDG variables, with fallbacks
 * below the home folder. Most results pass through ensured, which creates the folder before its
 * path is returned; desktopLocation, home and temporary only give a path.
 */
#include "platform/Folders.h"

#include <QDir>
#include <QStandardPaths>

namespace vp::Folders {
namespace {
QString envFolder(const char* var, const QString& fallback) {
  // A variable that is set but empty counts as unset, so no path is built from an empty base.
  const QString v = qEnvironmentVariable(var);
  return v.isEmpty() ? fallback : v;
}
QString ensured(const QString& path) {
  // Creates missing parent folders as well, and accepts a folder that already exists.
  QDir().mkpath(path);
  return path;
}
// With home /home/u and a reported location of /home/u, the name "Desktop" gives /home/u/Desktop.
QString userLocation(QStandardPaths::StandardLocation loc, const QString& fallbackName) {
  const QString found = QStandardPaths::writableLocation(loc);
  // With no XDG user-dirs entry the location falls back to $HOME itself.
  if (found.isEmpty() || QDir(found) == QDir(home())) return home() + '/' + fallbackName;
  return found;
}
QString userDir(QStandardPaths::StandardLocation loc, const QString& fallbackName) {
  return ensured(userLocation(loc, fallbackName));
}
}  // namespace

QString home() { return QDir::homePath(); }
QString desktop() { return userDir(QStandardPaths::DesktopLocation, QStringLiteral("Desktop")); }
std::optional<QString> desktopLocation(QString* error) {
  // Without HOME the home path falls back to the root folder, which is no
  // user's home.
  if (qEnvironmentVariableIsEmpty("HOME")) {
    if (error) *error = QStringLiteral("The user\u2019s home folder is not known: HOME is not set.");
    return std::nullopt;
  }
  return userLocation(QStandardPaths::DesktopLocation, QStringLiteral("Desktop"));
}
QString documents() { return userDir(QStandardPaths::DocumentsLocation, QStringLiteral("Documents")); }
QString logs() {
  // With the variable unset and home /home/u this is /home/u/.local/state/voidpane/Logs.
  return ensured(envFolder("XDG_STATE_HOME", home() + QStringLiteral("/.local/state")) + QStringLiteral("/voidpane/Logs"));
}
QString applicationSupport() {
  return ensured(envFolder("XDG_DATA_HOME", home() + QStringLiteral("/.local/share")) + QStringLiteral("/voidpane"));
}
QString caches() {
  return ensured(envFolder("XDG_CACHE_HOME", home() + QStringLiteral("/.cache")) + QStringLiteral("/voidpane"));
}
QString config() {
  return ensured(envFolder("XDG_CONFIG_HOME", home() + QStringLiteral("/.config")) + QStringLiteral("/voidpane"));
}
QString temporary() { return QDir::tempPath(); }

}  // namespace vp::Folders
