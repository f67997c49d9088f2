// The user's standard folders, mapped to their XDG equivalents.
#pragma once

#include <QString>

#include <optional>

namespace vp::Folders {

QString home();
QString desktop();             // XDG desktop folder, else ~/Desktop (created on demand)
// The desktop folder's path without creating it; nothing (and why in
// `error`) when the user has no home folder to hold it.
std::optional<QString> desktopLocation(QString* error = nullptr);
QString documents();           // XDG documents folder, else ~/Documents (created on demand)
QString logs();                // $XDG_STATE_HOME/voidpane/Logs
QString applicationSupport();  // $XDG_DATA_HOME/voidpane
QString caches();              // $XDG_CACHE_HOME/voidpane
QString config();              // $XDG_CONFIG_HOME/voidpane
QString temporary();

}  // namespace vp::Folders
