#include "platform/LateModule.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>

namespace vp {

QStringList lateModuleCandidates(const QString& fileName, const QString& builtPath) {
  QStringList list;
  // Without an application object the executable's folder is not known;
  // only the build tree's copy is tried then.
  if (QCoreApplication::instance())
    list << QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../lib/voidpane/") + fileName);
  if (!builtPath.isEmpty()) list << builtPath;
  return list;
}

QFunctionPointer openLateModule(const QString& fileName, const char* entry, const QString& builtPath, QString* error,
                                const std::function<void()>& beforeLoad) {
  auto fail = [error](const QString& why) -> QFunctionPointer {
    if (error) *error = why;
    return nullptr;
  };
  const QStringList candidates = lateModuleCandidates(fileName, builtPath);
  QString path;
  for (const QString& candidate : candidates) {
    if (QFileInfo(candidate).isFile()) {
      path = QFileInfo(candidate).canonicalFilePath();
      break;
    }
  }
  if (path.isEmpty())
    return fail(QStringLiteral("the module %1 was not found (looked at %2)")
                    .arg(fileName, candidates.join(QStringLiteral(", "))));
  if (beforeLoad) beforeLoad();
  // Never unloaded: what the module hands out lives as long as the program.
  auto* library = new QLibrary(path);
  library->setLoadHints(QLibrary::ResolveAllSymbolsHint);
  if (!library->load()) {
    const QString why = library->errorString();
    delete library;
    return fail(why);
  }
  const QFunctionPointer function = library->resolve(entry);
  if (!function) return fail(QStringLiteral("%1 has no entry %2").arg(path, QLatin1String(entry)));
  return function;
}

}  // namespace vp
