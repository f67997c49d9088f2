/*
 * Locates the application's resources, Info.plist and companion executables by looking at the disk
 * on each call, with no result cached. The executable's folder is the starting point: companions
 * and a built Info.plist are sought there, and the usual resource folders are derived from it. The
 * two overrides replace the resources folder and the executable's folder, and every later lookup
 * follows them.
 */
#include "platform/Bundle.h"

#include "platform/Print.h"
#include "platform/PropertyList.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace vp {

Bundle& Bundle::main() {
  static Bundle b;
  return b;
}

QString Bundle::executablePath() const {
  // Qt knows the file path only once an application object exists; before that the /proc link of
  // the running process answers.
  if (QCoreApplication::instance()) return QCoreApplication::applicationFilePath();
  return QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
}

QString Bundle::executableFolder() const {
  if (!executableFolderOverride_.isEmpty()) return executableFolderOverride_;
  return QFileInfo(executablePath()).absolutePath();
}

QString Bundle::resourcePath() const {
  if (!override_.isEmpty()) return override_;
  QStringList candidates;
  const QString env = qEnvironmentVariable("VOIDPANE_RESOURCES");
  if (!env.isEmpty()) candidates << env;
  const QString exeDir = executableFolder();
  candidates << exeDir + QStringLiteral("/resources") << exeDir + QStringLiteral("/../share/voidpane/resources");
#ifdef VP_SOURCE_RESOURCE_DIR
  candidates << QStringLiteral(VP_SOURCE_RESOURCE_DIR);
#endif
  // The first existing folder wins, so a variable naming a missing one falls through to the next.
  // The canonical path drops "..": /opt/bin/../share/voidpane/resources becomes
  // /opt/share/voidpane/resources.
  for (const QString& c : candidates)
    if (QFileInfo(c).isDir()) return QDir(c).canonicalPath();
  // Said once per process, though each call searches again and finds a folder that appears later.
  static bool told = false;
  if (!told) {
    told = true;
    print(QStringLiteral("Bundle: no resources folder found (looked in %1)").arg(candidates.join(QStringLiteral(", "))));
  }
  return {};
}

QString Bundle::pathForResource(const QString& name, const QString& ext, const QString& subdir) const {
  const QString root = resourcePath();
  if (root.isEmpty() || name.isEmpty()) return {};
  // A resource name never leaves the resources folder.
  if (name.contains(QLatin1String("..")) || subdir.contains(QLatin1String(".."))) return {};
  QString path = root;
  if (!subdir.isEmpty()) path += '/' + subdir;
  path += '/' + name;
  if (!ext.isEmpty()) path += '.' + ext;
  return QFileInfo::exists(path) ? QFileInfo(path).absoluteFilePath() : QString();
}

QString Bundle::infoDictionaryPath() const {
  const QString built = executableFolder() + QStringLiteral("/Info.plist");
  if (QFileInfo(built).isFile()) return built;
  return pathForResource(QStringLiteral("Info"), QStringLiteral("plist"));
}

QVariantMap Bundle::infoDictionary() const {
  const QString path = infoDictionaryPath();
  if (path.isEmpty()) return {};
  QString error;
  const QVariant v = readPropertyListFile(path, &error);
  if (!isDictionary(v)) {
    print(QStringLiteral("Bundle: Info.plist unreadable: %1").arg(error.isEmpty() ? QStringLiteral("not a dictionary") : error));
    return {};
  }
  return v.toMap();
}

QString Bundle::auxiliaryExecutable(const QString& name) const {
  const QString path = executableFolder() + '/' + name;
  return QFileInfo(path).isExecutable() ? path : QString();
}

QString Bundle::bundleIdentifier() const {
  // The dictionary is read from disk at each call; a missing file, an unreadable one and an absent
  // key all end in the fixed identifier.
  const QString id = infoDictionary().value(QStringLiteral("CFBundleIdentifier")).toString();
  return id.isEmpty() ? QStringLiteral("org.voidpane.Voidpane") : id;
}

// An empty path ends the override; any other is returned as given, without a look at the disk.
void Bundle::setResourcePathOverride(const QString& path) { override_ = path; }

void Bundle::setExecutableFolderOverride(const QString& path) { executableFolderOverride_ = path; }

}  // namespace vp
