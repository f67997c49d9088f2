// The user's standard folders, mapped to their XDG equivalents.
#pragma once

#include <QString>

namespace vp::Folders {

QString home();
QString desktop();             // XDG desktop folder, else ~/Desktop (created on demand)
QString documents();           // XDG documents folder, else ~/Documents (created on demand)
QString logs();                // $XDG_STATE_HOME/voidpane/Logs
QString applicationSupport();  // $XDG_DATA_HOME/voidpane
QString caches();              // $XDG_CACHE_HOME/voidpane
QString config();              // $XDG_CONFIG_HOME/voidpane
QString temporary();

}  // namespace vp::Folders
