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

// The table of functions a module's entry `entry` hands out
// (extern "C" const Table* entry()), when it has this program's
// Table::kShape in its `shape` and `usable` accepts it; otherwise nullptr with
// `error` set.
template <typename Table>
const Table* openLateTable(const QString& fileName, const char* entry, const QString& builtPath, QString* error,
                           bool (*usable)(const Table&), const std::function<void()>& beforeLoad = {}) {
  using Entry = const Table* (*)();
  const auto function = reinterpret_cast<Entry>(openLateModule(fileName, entry, builtPath, error, beforeLoad));
  if (!function) return nullptr;
  const Table* table = function();
  if (table && table->shape == Table::kShape && usable(*table)) return table;
  if (error) *error = QStringLiteral("%1 is not a module of this version").arg(fileName);
  return nullptr;
}

// openLateTable() done once, by the first call (from any thread); later calls
// give the same table, or nullptr and the same error, without trying again.
template <typename Table>
const Table* openLateTableOnce(const QString& fileName, const char* entry, const QString& builtPath, QString* error,
                               bool (*usable)(const Table&)) {
  struct Loaded {
    const Table* table = nullptr;
    QString error;
  };
  static const Loaded loaded = [&] {
    Loaded result;
    result.table = openLateTable<Table>(fileName, entry, builtPath, &result.error, usable);
    return result;
  }();
  if (!loaded.table && error) *error = loaded.error;
  return loaded.table;
}

}  // namespace vp
