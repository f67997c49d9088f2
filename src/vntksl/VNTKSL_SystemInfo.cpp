/*
 * Gathers facts about the machine and this process from /proc, /sys, uname and command line tools,
 * and formats them for reports. kernelValue() translates sysctl-style names into Linux sources and
 * memoryStats() parses the memory counters; each VNTKSL_SystemInfo object reads both at first use
 * and answers its hardware and memory accessors from that copy. currentSystemInfo() joins the
 * pieces into one text. Separately, the process keeps a register of uninterruptible work, shared
 * by all threads through one queue, with changes made in barrier blocks. While that register is
 * not empty, a logind inhibitor is held if one was granted.
 */
#include "vntksl/VNTKSL_SystemInfo.h"

#include "platform/Bundle.h"
#include "vntksl/Logger.h"
#include "vntksl/VNTKSL_Date.h"
#include "vntksl/VNTKSL_Dispatch.h"
#include "vntksl/VNTKSL_Shell.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QSysInfo>

#include <sys/timex.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <limits>

namespace vntksl {

namespace {

quint64 shifted(quint64 count, int shift) {
  // Stops at the largest value instead of wrapping round: with a shift of 40, counts from 16777216
  // (2 to the 24th) upwards give the maximum.
  if (count > (std::numeric_limits<quint64>::max() >> shift)) return std::numeric_limits<quint64>::max();
  return count << shift;
}

// Stands in the reports wherever a value is missing.
const QString kNull = QStringLiteral("(null)");

QString orNull(const std::optional<QString>& text) { return text ? *text : kNull; }

std::optional<QByteArray> readSmallFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  // At most 1 MiB is read; whatever follows is left out without notice.
  return file.read(1 << 20);
}

// A file of one value: trailing line feeds and zero bytes (device tree) go.
std::optional<QString> readValue(const QString& path) {
  auto bytes = readSmallFile(path);
  if (!bytes) return std::nullopt;
  while (!bytes->isEmpty() && (bytes->back() == '\0' || bytes->back() == '\n')) bytes->chop(1);
  return QString::fromUtf8(*bytes);
}

// "name: value" lines (meminfo, cpuinfo) or "name value" lines (vmstat).
std::optional<QString> fieldOf(const QByteArray& text, const QByteArray& name, char separator) {
  for (const QByteArray& line : text.split('\n')) {
    const int at = line.indexOf(separator);
    // The whole name must match, so "Active" does not pick up the line "Active(anon)". The first
    // match wins, which for cpuinfo, where fields repeat for every CPU, is the first CPU's value.
    // A unit such as "kB" stays in the answer.
    if (at > 0 && line.left(at).trimmed() == name) return QString::fromUtf8(line.mid(at + 1).trimmed());
  }
  return std::nullopt;
}

// The number of CPUs in a sysfs list such as "0-3,6,8-9".
std::optional<qint64> cpuListCount(const QString& path) {
  const auto text = readValue(path);
  if (!text || text->trimmed().isEmpty()) return std::nullopt;
  qint64 count = 0;
  for (const QString& part : text->trimmed().split(u',')) {
    const QStringList range = part.split(u'-');
    // ok2 starts true because a single number such as "6" has no second part to parse.
    bool ok1 = false, ok2 = true;
    const qint64 first = range.value(0).toLongLong(&ok1);
    const qint64 last = range.size() > 1 ? range.value(1).toLongLong(&ok2) : first;
    // One malformed part discards the whole list, so a partial count is not answered.
    if (!ok1 || !ok2 || last < first) return std::nullopt;
    // Both ends count: "0-3,6,8-9" adds 4, 1 and 2 and gives 7.
    count += last - first + 1;
  }
  return count;
}

std::optional<qint64> physicalCores() {
  QSet<QString> cores;
  const QDir cpus(QStringLiteral("/sys/devices/system/cpu"));
  // The digit in the filter keeps out neighbours such as "cpufreq" and "cpuidle".
  for (const QString& name : cpus.entryList({QStringLiteral("cpu[0-9]*")}, QDir::Dirs)) {
    const QString topology = cpus.filePath(name) + QStringLiteral("/topology/");
    const auto package = readValue(topology + QStringLiteral("physical_package_id"));
    const auto core = readValue(topology + QStringLiteral("core_id"));
    // Hardware threads of one core share the same pair and collapse into one entry. The package is
    // part of it because core numbers repeat from one package to the next.
    if (package && core) cores.insert(*package + u':' + *core);
  }
  if (cores.isEmpty()) return std::nullopt;
  return cores.size();
}

// Kernel release "6.1.0-18-amd64" as its version code (6 << 16 | 1 << 8 | 0).
std::optional<QString> kernelVersionCode(const char* release) {
  // Not anchored at the end, so a suffix such as "-18-amd64" is ignored. The third number may be
  // absent and then counts as 0.
  const QRegularExpression pattern(QStringLiteral("^(\\d+)\\.(\\d+)(?:\\.(\\d+))?"));
  const auto match = pattern.match(QString::fromUtf8(release));
  if (!match.hasMatch()) return std::nullopt;
  // The third number has only eight bits, hence the cap: 4.9.337 gives 262144 + 2304 + 255 =
  // 264703. Without it the excess would run into the second number.
  const quint64 code = (match.captured(1).toULongLong() << 16) + (match.captured(2).toULongLong() << 8) +
                       qMin<quint64>(match.captured(3).toULongLong(), 255);
  return QString::number(code);
}

// Names with a Linux counterpart are handled one by one; any other name falls through to /proc/sys
// at the end. Nothing is answered when the source is missing or cannot be read.
std::optional<QString> kernelValue(const QString& key) {
  utsname names{};
  const bool haveNames = uname(&names) == 0;
  if (key == u"hw.model") {
    // PCs describe themselves through DMI, many ARM boards through the device tree. An empty
    // product name moves on to the second source.
    if (auto v = readValue(QStringLiteral("/sys/class/dmi/id/product_name")); v && !v->isEmpty()) return v;
    if (auto v = readValue(QStringLiteral("/proc/device-tree/model")); v && !v->isEmpty()) return v;
    return std::nullopt;
  }
  if (key == u"hw.machine") return haveNames ? std::optional(QString::fromUtf8(names.machine)) : std::nullopt;
  if (key == u"machdep.cpu.brand_string") {
    const auto cpuinfo = readSmallFile(QStringLiteral("/proc/cpuinfo"));
    if (!cpuinfo) return std::nullopt;
    // Architectures label this line differently; the first label with a value that is not empty is
    // taken.
    for (const char* name : {"model name", "Model", "cpu model", "Processor"})
      if (auto v = fieldOf(*cpuinfo, name, ':'); v && !v->isEmpty()) return v;
    return std::nullopt;
  }
  auto number = [](std::optional<qint64> n) { return n ? std::optional(QString::number(*n)) : std::nullopt; };
  if (key == u"hw.physicalcpu") return number(physicalCores());
  if (key == u"hw.logicalcpu") return number(cpuListCount(QStringLiteral("/sys/devices/system/cpu/possible")));
  // "online" counts the CPUs running now, while "possible" above also includes those that could
  // still be brought up.
  if (key == u"hw.activecpu") return number(cpuListCount(QStringLiteral("/sys/devices/system/cpu/online")));
  if (key == u"kern.osrevision") return haveNames ? kernelVersionCode(names.release) : std::nullopt;
  if (key == u"kern.version") return readValue(QStringLiteral("/proc/version"));
  if (key == u"kern.boottime") {
    const auto stat = readSmallFile(QStringLiteral("/proc/stat"));
    const auto btime = stat ? fieldOf(*stat, "btime", ' ') : std::nullopt;
    // Stays false when the btime line is absent as well as when it is no number, so both cases
    // answer nothing.
    bool ok = false;
    const qint64 seconds = btime ? btime->toLongLong(&ok) : 0;
    if (!ok) return std::nullopt;
    return stringWithUTSFormat(QDateTime::fromSecsSinceEpoch(seconds), QStringLiteral("y-MM-dd h:mm:ss a z"));
  }
  if (key == u"kern.clockrate") {
    // Linux keeps neither a separate profiling nor statistics clock, nor
    // the old tick adjustment: those read 0.
    const long hz = sysconf(_SC_CLK_TCK);
    // With all fields zero no change is requested, so adjtimex() only reads the clock and needs no
    // privilege. It answers the clock state, negative on failure.
    timex tx{};
    const long tick = adjtimex(&tx) >= 0 ? tx.tick : 0;
    return QStringLiteral("hz=%1,tick=%2,tickadj=%3,profhz=%4,stathz=%5}")
        .arg(hz > 0 ? hz : 0)
        .arg(tick)
        .arg(0)
        .arg(0)
        .arg(0);
  }
  // Anything else is a kernel parameter under /proc/sys, by plain segments.
  const QRegularExpression segment(QStringLiteral("^[A-Za-z0-9_-]+$"));
  // "net.ipv4.ip_forward" becomes /proc/sys/net/ipv4/ip_forward. Empty segments, as in "a..b", and
  // those holding a slash are refused, so a key cannot lead out of /proc/sys.
  const QStringList segments = key.split(u'.');
  for (const QString& s : segments)
    if (!segment.match(s).hasMatch()) return std::nullopt;
  const QString path = QStringLiteral("/proc/sys/") + segments.join(u'/');
  // A key such as "net.ipv4" names a directory of further parameters and has no value of its own.
  if (!QFileInfo(path).isFile()) return std::nullopt;
  auto value = readValue(path);
  if (value) *value = value->trimmed();
  return value;
}

}  // namespace

// Units are powers of 1024, ten bits to a step: 3 GB is 3 shifted by 30, or 3221225472 bytes.
quint64 bytesFromKB(quint64 count) { return shifted(count, 10); }
quint64 bytesFromMB(quint64 count) { return shifted(count, 20); }
quint64 bytesFromGB(quint64 count) { return shifted(count, 30); }
quint64 bytesFromTB(quint64 count) { return shifted(count, 40); }

std::optional<QString> VNTKSL_SystemInfo::deviceSerialNumber() {
  // The DMI serial is commonly readable by root only; an ordinary process then goes on to the
  // device tree. A value of blanks counts as missing.
  for (const char* path : {"/sys/class/dmi/id/product_serial", "/proc/device-tree/serial-number"})
    if (auto v = readValue(QString::fromLatin1(path)); v && !v->trimmed().isEmpty()) return v->trimmed();
  return std::nullopt;
}

std::optional<VNTKSL_SystemInfo::Stats> VNTKSL_SystemInfo::memoryStats() {
  const auto meminfo = readSmallFile(QStringLiteral("/proc/meminfo"));
  if (!meminfo) return std::nullopt;
  const long page = sysconf(_SC_PAGESIZE);
  const quint64 pageSize = page > 0 ? quint64(page) : 4096;
  auto kb = [&](const char* name) {
    // The value reads like "16384 kB"; the part before the space is taken, giving 16777216 bytes.
    // A field the kernel does not list counts as 0.
    const auto v = fieldOf(*meminfo, name, ':');
    return v ? bytesFromKB(v->section(u' ', 0, 0).toULongLong()) : 0;
  };
  // Optional, unlike meminfo: without it only the two swap counters read 0.
  const auto vmstat = readSmallFile(QStringLiteral("/proc/vmstat"));
  auto pages = [&](const char* name) {
    const auto v = vmstat ? fieldOf(*vmstat, name, ' ') : std::nullopt;
    const quint64 n = v ? v->toULongLong() : 0;
    // These counters are in pages since boot, so they are multiplied into bytes, with the same
    // stop at the largest value as in shifted().
    return n > std::numeric_limits<quint64>::max() / pageSize ? std::numeric_limits<quint64>::max() : n * pageSize;
  };
  // fmvfs() and pageSize() look values up by these keys; a changed key would read there as
  // "(null)" or 0.
  return Stats{
      {QStringLiteral("pageSize"), pageSize},
      {QStringLiteral("physical"), kb("MemTotal")},
      {QStringLiteral("free"), kb("MemFree")},
      {QStringLiteral("wired"), kb("Unevictable")},
      {QStringLiteral("active"), kb("Active")},
      {QStringLiteral("inactive"), kb("Inactive")},
      {QStringLiteral("decompressed"), kb("Zswapped")},
      {QStringLiteral("compressed"), kb("Zswap")},
      {QStringLiteral("swapins"), pages("pswpin")},
      {QStringLiteral("swapouts"), pages("pswpout")},
  };
}

VNTKSL_SystemInfo::Values VNTKSL_SystemInfo::parseSysctlOutput(const QString& output) {
  Values values;
  for (const QString& line : output.split(u'\n', Qt::SkipEmptyParts)) {
    // Split at the first "=" only, so a value may contain further ones. Lines without any are
    // skipped.
    const int at = line.indexOf(u'=');
    if (at < 0) continue;
    values.insert(line.left(at).trimmed(), line.mid(at + 1).trimmed());
  }
  return values;
}

VNTKSL_SystemInfo::Values VNTKSL_SystemInfo::sysctlShellValuesForKeys(const QStringList& keys) {
  // "-e" makes sysctl pass over keys it does not know. Without keys, "-a" asks for all of them.
  QStringList arguments{QStringLiteral("-e")};
  if (keys.isEmpty()) arguments << QStringLiteral("-a");
  else arguments << keys;
  const auto output = outputOfCommand(QStringLiteral("/usr/sbin/sysctl"), arguments);
  // A command that fails gives an empty map, the same as one that prints no values.
  return output ? parseSysctlOutput(*output) : Values{};
}

VNTKSL_SystemInfo::Values VNTKSL_SystemInfo::sysctlValuesForKeys(const QStringList& keys) {
  Values values;
  // Keys without an answer are left out rather than stored empty, so a caller can tell a missing
  // value by looking for its key.
  for (const QString& key : keys)
    if (auto value = kernelValue(key)) values.insert(key, *value);
  return values;
}

VNTKSL_SystemInfo::Values VNTKSL_SystemInfo::hardwareInfo() {
  // The accessors below look up these names in statsHW(); without its entry here a CPU count would
  // read 0 and the model would be nothing.
  return sysctlValuesForKeys({QStringLiteral("hw.model"), QStringLiteral("hw.machine"),
                              QStringLiteral("machdep.cpu.brand_string"), QStringLiteral("hw.physicalcpu"),
                              QStringLiteral("hw.logicalcpu"), QStringLiteral("hw.activecpu"),
                              QStringLiteral("kern.osrevision"), QStringLiteral("kern.version"),
                              QStringLiteral("kern.boottime"), QStringLiteral("kern.clockrate")});
}

std::optional<QString> VNTKSL_SystemInfo::uptimeFromOutput(const std::optional<QString>& output) {
  if (!output || output->isEmpty()) return std::nullopt;
  QStringList pieces = output->split(u' ', Qt::SkipEmptyParts);
  QString text = *output;
  // Drops the clock time and the word "up": "10:15:02 up 3 days,  2:04,  1 user" becomes "3 days,
  // 2:04, 1 user", since empty pieces are skipped. currentSystemInfo() puts its own "up " in
  // front. Shorter output is kept whole. Splitting is at spaces only, so the line end still hangs
  // on the last word and is removed afterwards.
  if (pieces.size() >= 3) text = pieces.mid(2).join(u' ');
  while (text.startsWith(u'\n') || text.startsWith(u'\r')) text.remove(0, 1);
  while (text.endsWith(u'\n') || text.endsWith(u'\r')) text.chop(1);
  return text;
}

std::optional<QString> VNTKSL_SystemInfo::uptime() const {
  return uptimeFromOutput(outputOfCommand(QStringLiteral("/usr/bin/uptime"), {}));
}

VNTKSL_SystemInfo::Stats VNTKSL_SystemInfo::stats() {
  // The separate flag remembers a failed read too; testing statsMem_ alone would read the files
  // again at each call. The figures are a snapshot and are not refreshed during the object's life.
  // No lock guards this, so one object must not be used by several threads at once.
  if (!statsMemRead_) {
    statsMem_ = memoryStats();
    statsMemRead_ = true;
  }
  return statsMem_.value_or(Stats{});
}

VNTKSL_SystemInfo::Values VNTKSL_SystemInfo::statsHW() {
  // Needs no extra flag, since hardwareInfo() always answers a map, if perhaps an incomplete one.
  if (!statsHW_) statsHW_ = hardwareInfo();
  return *statsHW_;
}

bool VNTKSL_SystemInfo::supportsRosetta() {
  return statsHW().value(QStringLiteral("machdep.cpu.brand_string")).toLower().startsWith(u"apple");
}

std::optional<QString> VNTKSL_SystemInfo::hardwareModel() {
  // statsHW() answers a copy; it is kept in a variable so that the iterator stays valid until the
  // value has been taken.
  const Values hw = statsHW();
  const auto it = hw.find(QStringLiteral("hw.model"));
  return it == hw.end() ? std::nullopt : std::optional(*it);
}

QString VNTKSL_SystemInfo::hardwareArch() { return statsHW().value(QStringLiteral("hw.machine")); }

QString VNTKSL_SystemInfo::hardwareArchLong() {
  return hardwareArch() + QStringLiteral(" (%1-bit %2)").arg(compiledBits()).arg(byteOrder());
}

std::optional<QString> VNTKSL_SystemInfo::hardwareCPU() {
  const Values hw = statsHW();
  const auto it = hw.find(QStringLiteral("machdep.cpu.brand_string"));
  if (it == hw.end()) return std::nullopt;
  QString cpu = *it;
  // Turns "Intel(R) Core(TM) i7" into "Intel Core i7".
  cpu.remove(QStringLiteral("(R)"));
  cpu.remove(QStringLiteral("(TM)"));
  return cpu;
}

std::optional<QString> VNTKSL_SystemInfo::nativeOrEmulated() {
  const auto cpu = hardwareCPU();
  // Nothing for other processors; currentSystemInfo() then prints hardwareCPU() and
  // bundleLongDescription() an empty text.
  if (!cpu || !cpu->toLower().startsWith(u"apple")) return std::nullopt;
  return (hardwareArch().toLower().startsWith(u"arm") ? QStringLiteral("Native on ") : QStringLiteral("Emulated on ")) +
         *cpu;
}

// A count that could not be determined is absent from the map and reads as 0, here and in the next
// two.
qint64 VNTKSL_SystemInfo::cpuCountPhysical() { return statsHW().value(QStringLiteral("hw.physicalcpu")).toLongLong(); }
qint64 VNTKSL_SystemInfo::cpuCountLogical() { return statsHW().value(QStringLiteral("hw.logicalcpu")).toLongLong(); }
qint64 VNTKSL_SystemInfo::cpuCountActive() { return statsHW().value(QStringLiteral("hw.activecpu")).toLongLong(); }
quint64 VNTKSL_SystemInfo::pageSize() { return stats().value(QStringLiteral("pageSize")); }

QString VNTKSL_SystemInfo::fmvfs(const QString& key) {
  const Stats s = stats();
  const auto it = s.find(key);
  if (it == s.end()) return kNull;
  // Divides by 2 to the 30th: 1610612736 bytes give "1.50 GB".
  return QString::number(double(*it) / double(quint64(1) << 30), 'f', 2) + QStringLiteral(" GB");
}

// --- the bundle ---

namespace {
QString infoValue(const char* key) {
  const QVariant v = vp::Bundle::main().infoDictionary().value(QString::fromLatin1(key));
  return v.isValid() && !v.toString().isEmpty() ? v.toString() : kNull;
}
}  // namespace

QString bundleShortVersion() { return infoValue("CFBundleShortVersionString"); }
QString bundleVersion() { return infoValue("CFBundleVersion"); }

QString bundleLongDescription(const QString& label) {
  VNTKSL_SystemInfo info;
  // The third place holds a space only when there is a label: "beta" gives "Name beta - v...", no
  // label gives "Name - v...". All texts go into one arg() call, so a "%1" inside one of them is
  // not replaced again.
  return QStringLiteral("%1 %2%3- v%4 %5 (xc-%6 sdk-%7)")
      .arg(infoValue("CFBundleName"), label, label.isEmpty() ? QString() : QStringLiteral(" "), bundleShortVersion(),
           info.nativeOrEmulated().value_or(QString()), infoValue("DTXcode"), infoValue("DTSDKName"));
}

// --- the process ---

std::optional<QString> VNTKSL_ProcessInfo::pathExecutable() {
  const QString path = vp::Bundle::main().executablePath();
  if (path.isEmpty()) return std::nullopt;
  // Tidies ".." and doubled slashes in the text only; symbolic links are not followed.
  return QDir::cleanPath(path);
}

std::optional<QUrl> VNTKSL_ProcessInfo::urlExecutable() {
  const auto path = pathExecutable();
  return path ? std::optional(QUrl::fromLocalFile(*path)) : std::nullopt;
}

QString VNTKSL_ProcessInfo::currentSystemInfo() {
  // One object serves the whole report, so its memory figures all come from the same reading.
  VNTKSL_SystemInfo info = systemInfo();
  const QString separator = QStringLiteral("\n    ") + QString(52, u'=');
  QStringList arguments;
  // arguments() needs an application object; without one the report simply shows no arguments.
  if (QCoreApplication::instance()) arguments = QCoreApplication::arguments();
  QString report = separator;
  // The line break comes before the text, so the closing separator, which begins with its own,
  // follows without a blank line.
  auto line = [&](const QString& text) { report += QStringLiteral("\n    | ") + text; };
  line(bundleLongDescription());
  line(QStringLiteral("    launch args: ") + arguments.join(u','));
  line(QSysInfo::prettyProductName() + u' ' + QSysInfo::kernelType() + u' ' + QSysInfo::kernelVersion());
  line(QStringLiteral("up ") + orNull(info.uptime()));
  line(orNull(info.hardwareModel()) + u' ' + info.hardwareArchLong());
  line(orNull(info.nativeOrEmulated() ? info.nativeOrEmulated() : info.hardwareCPU()));
  line(QStringLiteral(" CPU core count: %1 physical %2 logical (%3 active)")
           .arg(info.cpuCountPhysical())
           .arg(info.cpuCountLogical())
           .arg(info.cpuCountActive()));
  line(QStringLiteral("Physical memory: ") + info.physical());
  line(QStringLiteral("           free: ") + info.free());
  line(QStringLiteral("          wired: ") + info.wired());
  line(QStringLiteral("         active: ") + info.active());
  line(QStringLiteral("       inactive: ") + info.inactive());
  line(QStringLiteral("     compressed: ") + info.compressed());
  line(QStringLiteral("   decompressed: ") + info.decompressed());
  line(QStringLiteral("        swapins: ") + info.swapins());
  line(QStringLiteral("       swapouts: ") + info.swapouts());
  report += separator + u'\n';
  return report;
}

void VNTKSL_ProcessInfo::logCurrentSystemInfo() { Logger::setError(currentSystemInfo()); }

namespace {

// Bookkeeping of uninterruptible work; only touched on the barrier queue.
struct WorkState {
  // Work begun and not yet completed. It changes together with labels and equals its size.
  qint64 count = 0;
  // Only grows, so a token is not used twice. The first one handed out is 1.
  qint64 lastToken = 0;
  // Keyed by the token as decimal text, hence sorted as text: "10" comes before "2".
  QMap<QString, QString> labels;
  // The logind inhibitor held while work runs (invalid: none held).
  QDBusUnixFileDescriptor inhibitor;
};

WorkState& workState() {
  // Never freed, so work that ends while static objects are being destroyed still finds it. The
  // system closes a held descriptor when the process ends.
  static auto* state = new WorkState;
  return *state;
}

// Asks logind to hold shutdown and sleep off; an invalid descriptor when there
// is no logind or it refuses (the work is then only counted).
QDBusUnixFileDescriptor takeInhibitor(const QString& why) {
  QDBusConnection bus = QDBusConnection::systemBus();
  if (!bus.isConnected()) return {};
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
      QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
  QString who = infoValue("CFBundleName");
  // logind expects this order: what to hold off, who asks, why, and the mode. "block" holds the
  // action off for as long as the lock exists, not merely for a short delay.
  call << QStringLiteral("shutdown:sleep") << who << why << QStringLiteral("block");
  // Waits up to five seconds. uninterruptibleWorkBegin() calls this inside its barrier block, so
  // its caller waits as well.
  const QDBusMessage reply = bus.call(call, QDBus::Block, 5000);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
  // The descriptor is the lock: logind lifts the hold once every copy of it is closed.
  return qvariant_cast<QDBusUnixFileDescriptor>(reply.arguments().constFirst());
}

}  // namespace

DispatchQueueRef VNTKSL_ProcessInfo::barrierQueue() {
  // Readers use sync() and writers syncBarrier(); a change to WorkState from a plain sync() block
  // could run beside a reader. Like the state, the queue is never freed.
  static const auto* queue =
      new DispatchQueueRef(dispatchQueueConcurrentWithDebugLabel(QStringLiteral("NSProcessInfobarrierQueue")));
  return *queue;
}

QMap<QString, QString> VNTKSL_ProcessInfo::labels() {
  QMap<QString, QString> copy;
  // Copied inside the block, so the caller can go through the map without holding up later
  // changes.
  barrierQueue()->sync([&] { copy = workState().labels; });
  return copy;
}

qint64 VNTKSL_ProcessInfo::uninterruptibleWorkBegin(const QString& label) {
  qint64 token = 0;
  barrierQueue()->syncBarrier([&] {
    WorkState& state = workState();
    token = ++state.lastToken;
    state.labels.insert(QString::number(token), label);
    // Only the step from 0 to 1 asks logind. If work A and then B begin, the hold carries A's
    // label and remains under it after A completes, until B does too. When logind refuses, it is
    // not asked again before the count has been back at 0.
    if (++state.count == 1) state.inhibitor = takeInhibitor(label);
  });
  return token;
}

void VNTKSL_ProcessInfo::uninterruptibleWorkCompleted(qint64 token) {
  barrierQueue()->syncBarrier([&] {
    WorkState& state = workState();
    // An unknown token, or one completed before, changes nothing; otherwise a second completion
    // would lower the count for work still running and end the hold early.
    if (!state.labels.remove(QString::number(token))) return;
    // Replacing the descriptor with an invalid one closes it and so releases the hold.
    if (--state.count == 0) state.inhibitor = QDBusUnixFileDescriptor();
  });
}

bool VNTKSL_ProcessInfo::isProcessingUninterruptibleWork() {
  bool running = false;
  barrierQueue()->sync([&] { running = workState().count >= 1; });
  return running;
}

// Follows the text order of the tokens, which from the tenth on is not the order in which the work
// began.
QStringList VNTKSL_ProcessInfo::uninterruptibleWorkDescriptions() { return labels().values(); }

}  // namespace vntksl
