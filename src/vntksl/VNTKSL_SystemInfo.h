// Facts about the machine and the running process for diagnostic reports:
// byte units, memory statistics, kernel values, uptime, serial number, the
// multi-line system report, the bundle's description line, and the
// bookkeeping of work that must not be interrupted (held against shutdown
// and sleep through a systemd-logind inhibitor while it runs).
#pragma once

#include "vntksl/DispatchQueue.h"

#include <QMap>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace vntksl {

// Counts in kilo-, mega-, giga- and terabytes as bytes (1024-based); a result
// that does not fit saturates to the largest unsigned 64-bit value.
quint64 bytesFromKB(quint64 count);
quint64 bytesFromMB(quint64 count);
quint64 bytesFromGB(quint64 count);
quint64 bytesFromTB(quint64 count);

class VNTKSL_SystemInfo {
 public:
  using Stats = QMap<QString, quint64>;
  using Values = QMap<QString, QString>;

  // The platform serial number: the DMI product serial (readable by root
  // only), else the device tree's "serial-number", else nothing.
  static std::optional<QString> deviceSerialNumber();
  // "pageSize" and the memory values in bytes under the names of the
  // operations that format them; nothing when /proc/meminfo cannot be read.
  static std::optional<Stats> memoryStats();
  // Runs "/usr/sbin/sysctl -e" with one argument per key ("-a" for none).
  static Values sysctlShellValuesForKeys(const QStringList& keys);
  // The "key = value" lines of sysctl's output.
  static Values parseSysctlOutput(const QString& output);
  // Kernel values by their dotted names; a key without a value gets no entry.
  static Values sysctlValuesForKeys(const QStringList& keys);
  // The ten values of the report.
  static Values hardwareInfo();
  // The uptime phrase of an output of uptime(1).
  static std::optional<QString> uptimeFromOutput(const std::optional<QString>& output);

  Stats stats();
  Values statsHW();
  std::optional<QString> uptime() const;

  QString byteOrder() const { return QStringLiteral("LittleEndian"); }
  quint32 compiledBits() const { return 64; }
  bool supportsRosetta();
  std::optional<QString> hardwareModel();
  QString hardwareArch();
  QString hardwareArchLong();
  std::optional<QString> hardwareCPU();
  std::optional<QString> nativeOrEmulated();
  qint64 cpuCountPhysical();
  qint64 cpuCountLogical();
  qint64 cpuCountActive();
  quint64 pageSize();

  // The memory value under `key`, in gigabytes with two decimals.
  QString fmvfs(const QString& key);
  QString physical() { return fmvfs(QStringLiteral("physical")); }
  QString free() { return fmvfs(QStringLiteral("free")); }
  QString active() { return fmvfs(QStringLiteral("active")); }
  QString inactive() { return fmvfs(QStringLiteral("inactive")); }
  QString wired() { return fmvfs(QStringLiteral("wired")); }
  QString compressed() { return fmvfs(QStringLiteral("compressed")); }
  QString decompressed() { return fmvfs(QStringLiteral("decompressed")); }
  QString swapins() { return fmvfs(QStringLiteral("swapins")); }
  QString swapouts() { return fmvfs(QStringLiteral("swapouts")); }

 private:
  std::optional<Stats> statsMem_;
  bool statsMemRead_ = false;
  std::optional<Values> statsHW_;
};

// The running process: its executable, the system report and work that
// must not be interrupted.
class VNTKSL_ProcessInfo {
 public:
  VNTKSL_ProcessInfo() = delete;

  static std::optional<QString> pathExecutable();
  static std::optional<QUrl> urlExecutable();
  static VNTKSL_SystemInfo systemInfo() { return {}; }
  // The multi-line report: starts with a line break, ends with the
  // separator line and a line break.
  static QString currentSystemInfo();
  static void logCurrentSystemInfo();

  // The bookkeeping queue ("NSProcessInfobarrierQueue").
  static DispatchQueueRef barrierQueue();
  // Token (decimal text) to label of the running work.
  static QMap<QString, QString> labels();
  // Marks the start of work that must not be interrupted; the token is
  // unique for the process.
  static qint64 uninterruptibleWorkBegin(const QString& label);
  static void uninterruptibleWorkCompleted(qint64 token);
  static bool isProcessingUninterruptibleWork();
  static QStringList uninterruptibleWorkDescriptions();
};

// The main bundle's description texts; absent values show "(null)".
QString bundleLongDescription(const QString& label = QString());
QString bundleShortVersion();
QString bundleVersion();

}  // namespace vntksl
