/*
 * Keeps one mutex-guarded table of dlopen() handles, never closed, that symbol lookups go through.
 */
#include "platform/LateLibrary.h"

#include "platform/Print.h"

#include <dlfcn.h>

#include <QHash>
#include <QMutex>

namespace vp {

void* lateLibrary(const char* soname) {
  static QMutex lock;
  static QHash<QByteArray, void*> opened;
  const QMutexLocker guard(&lock);
  const QByteArray key(soname);
  const auto found = opened.constFind(key);
  // A stored null counts as found, so a failed open is neither retried nor printed again.
  if (found != opened.cend()) return found.value();
  void* handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (!handle)
    print(QStringLiteral("%1 could not be loaded: %2").arg(QLatin1String(soname), QString::fromLocal8Bit(::dlerror())));
  opened.insert(key, handle);
  return handle;
}

void* lateSymbol(const char* soname, const char* name) {
  void* const handle = lateLibrary(soname);
  // With glibc a null handle means RTLD_DEFAULT: dlsym() would search the program's global scope
  // instead.
  return handle ? ::dlsym(handle, name) : nullptr;
}

}  // namespace vp
