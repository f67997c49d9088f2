// The application bundle: where its resources, its Info.plist and its
// companion executables are.
#pragma once

#include <QString>
#include <QVariantMap>

namespace vp {

class Bundle {
 public:
  static Bundle& main();

  // The resources folder: $VOIDPANE_RESOURCES, else "resources" beside the
  // executable, else "../share/voidpane/resources", else the source tree's.
  // Empty (with a printed message) when none exists.
  QString resourcePath() const;
  // "<resources>/<subdir>/<name>.<ext>" if that file exists, else empty.
  QString pathForResource(const QString& name, const QString& ext,
                          const QString& subdir = QString()) const;
  // The information dictionary. A build puts its own Info.plist beside the
  // executable, completed with what only the build knows (build number,
  // compiler, Qt version); without one, the resources folder's is read.
  QVariantMap infoDictionary() const;
  QString infoDictionaryPath() const;
  QString executablePath() const;
  QString executableFolder() const;
  // A companion executable shipped beside the application (e.g. "watchdog").
  QString auxiliaryExecutable(const QString& name) const;
  QString bundleIdentifier() const;

  // For tests: use this folder as the resources folder.
  void setResourcePathOverride(const QString& path);
  // For tests: look for the executable's companions in this folder.
  void setExecutableFolderOverride(const QString& path);

 private:
  Bundle() = default;
  QString override_;
  QString executableFolderOverride_;
};

}  // namespace vp
