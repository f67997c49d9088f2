// TEMPORARY: the duration and date texts until the helpers' text functions land.
#pragma once

#include <QString>

namespace vp::uploader_tmp {

QString toVerboseTime(double seconds);
QString toHMS(double seconds);
QString toLocalString(double seconds);

}  // namespace vp::uploader_tmp
