// Parts of the application that bring large libraries with them (the web
// engine, the image-analysis library) are built as modules and opened the
// first time they are used, so that starting the program does not pay for
// them. A module exports one extern "C" entry function, which hands out a
// table of the module's functions.
#pragma once

#include <QLibrary>
#include <QString>
#include <QStringList>

#include <functional>

namespace vp {

// Where the module `fileName` is looked for: installed beside the
// executable's lib folder (<bin>/../lib/voidpane/), then `builtPath`, the
// copy in the build tree that made this program (may be empty).
QStringList lateModuleCandidates(const QString& fileName, const QString& builtPath);

// Opens the first module found and returns its entry function, or nullptr
// with `error` set (not found, not loadable, no such entry). `beforeLoad`
// runs once the file is found, just before it is opened. The module stays
// loaded for the rest of the run.
QFunctionPointer openLateModule(const QString& fileName, const char* entry, const QString& builtPath, QString* error,
                                const std::function<void()>& beforeLoad = {});

}  // namespace vp
