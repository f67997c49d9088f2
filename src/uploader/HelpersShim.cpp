/*
 * Turns a number of seconds into display text: a worded duration, a clock-style one, or the local
 * date and time that many seconds from now.
 */
#include "HelpersShim.h"


#include <QDateTime>
#include <QFileInfo>
#include <QLocale>

namespace vp::uploader_tmp {

// Zero parts are left out: 3725 gives "1 hr 2 mins 5 sec" and 7200 gives just "2 hrs".
QString toVerboseTime(double v) {
  if (std::abs(v) < 1.0) return QString::asprintf("%.2f sec", v);
  const qint64 t = qint64(v);
  QStringList parts;
  if (t >= 3600) parts << QStringLiteral("%1 hr%2").arg(t / 3600).arg(t >= 7200 ? "s" : "");
  const qint64 r = t % 3600;
  if (r >= 60) parts << QStringLiteral("%1 min%2").arg(r / 60).arg(r >= 120 ? "s" : "");
  const qint64 s = t % 60;
  if (s >= 1 || parts.isEmpty()) parts << QStringLiteral("%1 sec").arg(s);
  return parts.join(' ');
}

QString toHMS(double v) {
  const qint64 t = qint64(v);
  return QString::asprintf("%02lld:%02lld:%02lld", t / 3600, (t % 3600) / 60, t % 60);
}

QString toLocalString(double v) {
  return QLocale().toString(QDateTime::currentDateTime().addMSecs(qint64(v * 1000)), QLocale::ShortFormat);
}

}  // namespace vp::uploader_tmp
