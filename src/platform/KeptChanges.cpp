#include "platform/KeptChanges.h"

#include "platform/AtomicWrite.h"
#include "platform/DomainError.h"
#include "platform/FileLock.h"
#include "platform/Folders.h"
#include "platform/Print.h"
#include "platform/PropertyList.h"
#include "platform/SafeMove.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

namespace vp {
namespace {

// This process's numbering of events (nextStoreEvent()), as what it keeps
// names it: a counter kept is comparable only with others of its run.
const QString& thisRun() {
  static const QString run = QString::number(::getpid()) + '-' +
                             QString::number(QRandomGenerator::system()->generate64(), 16);
  return run;
}

// The path as the file system resolves it: links followed, no trailing
// slash, "." or "..". Of a path that is not there yet, the part that is
// there is resolved and the rest taken as named; a link that leads nowhere
// (yet) is followed to where it leads.
QString resolvedPath(const QString& path) {
  QString there = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
  QString below;
  for (int links = 0;;) {
    const QString resolved = QFileInfo(there).canonicalFilePath();
    if (!resolved.isEmpty()) return QDir::cleanPath(resolved + below);
    const QFileInfo link(there);
    if (link.isSymLink() && ++links <= 40) {
      there = QDir::cleanPath(link.symLinkTarget());
      continue;
    }
    const qsizetype slash = there.lastIndexOf('/');
    if (slash < 0) return QDir::cleanPath(there + below);
    below.prepend(there.mid(slash));
    there = slash > 0 ? there.left(slash) : QStringLiteral("/");
  }
}

// The file holds {"set": {key: value}, "removed": [key], "base": {key:
// [value] or [] for a key that was absent}}. A key kept without its base
// has, in "made", when it was changed (ms since the epoch) and, in
// "awaited", the store's file as it was being written then (its version's
// text). "at" names, for a key, [run, counter]: when it was made in the
// numbering of the run that made it (see thisRun()). "later" names, for a
// key changed on a version of the store's file not taken yet, [that
// version's text, whether it read whole then] (OwnChange::laterThan). A
// file a process kept beside the shared one also names, in "mine", the keys
// whose entries in the shared file that process had put there itself.
OwnChanges readChanges(const QString& path, QSet<QString>* baseUnknown, QSet<QString>* mine = nullptr) {
  QString error;
  int errorNumber = 0;
  const std::optional<QByteArray> bytes = readPropertyListBytes(path, &error, &errorNumber);
  if (!bytes) {
    if (errorNumber == ENOENT) return {};
    throw DomainError(DomainError::posixDomain, errorNumber ? errorNumber : EIO, error);
  }
  const QVariant file = bytes->isEmpty() ? QVariant() : readPropertyList(*bytes, &error);
  if (!isDictionary(file))
    throw DomainError(DomainError::posixDomain, EINVAL,
                      QStringLiteral("cannot read %1: %2").arg(path, bytes->isEmpty() ? QStringLiteral("it is empty") : error));
  OwnChanges changes;
  const QVariantMap bases = file.toMap().value(QStringLiteral("base")).toMap();
  const QVariantMap made = file.toMap().value(QStringLiteral("made")).toMap();
  const QVariantMap awaited = file.toMap().value(QStringLiteral("awaited")).toMap();
  const QVariantMap at = file.toMap().value(QStringLiteral("at")).toMap();
  const QVariantMap later = file.toMap().value(QStringLiteral("later")).toMap();
  const auto add = [&](const QString& key, const std::optional<QVariant>& value) {
    OwnChange change;
    change.value = value;
    const QVariantList run = at.value(key).toList();
    if (run.size() == 2) {
      change.keptRun = run.at(0).toString();
      change.keptAt = run.at(1).toLongLong();
    }
    const QVariantList laterThan = later.value(key).toList();
    if (laterThan.size() == 2) {
      change.laterThan = FileVersion::fromText(laterThan.at(0).toByteArray());
      change.laterThanWhole = laterThan.at(1).toBool();
    }
    if (bases.contains(key)) {
      const QVariantList base = bases.value(key).toList();
      if (!base.isEmpty()) change.base = base.first();
    } else {
      change.baseUnknown = true;
      change.madeAtMs = made.value(key).toLongLong();
      change.keptWhileWritten = FileVersion::fromText(awaited.value(key).toByteArray());
      if (baseUnknown) baseUnknown->insert(key);
    }
    changes.insert(key, change);
  };
  const QVariantMap set = file.toMap().value(QStringLiteral("set")).toMap();
  for (auto it = set.cbegin(); it != set.cend(); ++it) add(it.key(), it.value());
  for (const QVariant& key : file.toMap().value(QStringLiteral("removed")).toList()) add(key.toString(), std::nullopt);
  if (mine)
    for (const QVariant& key : file.toMap().value(QStringLiteral("mine")).toList()) mine->insert(key.toString());
  return changes;
}

void setAside(const QString& store, const QString& what, const QString& path, const DomainError& why);

// Gives the store's own file at `path` `bytes` (0600, atomically): a link at
// its name is replaced, never written through to what it leads to, and
// anything else there that is not a file (a folder) is first moved aside
// with one line naming it as `what`. What writes killed half-way left beside
// it goes first.
void writeOwnFile(const QString& store, const QString& what, const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  removeLeftoverTemporaries(path);
  struct stat st {};
  if (::lstat(QFile::encodeName(path).constData(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
    const bool folder = S_ISDIR(st.st_mode);
    setAside(store, what, path,
             DomainError(DomainError::posixDomain, folder ? EISDIR : EINVAL,
                         folder ? QStringLiteral("it is a folder") : QStringLiteral("it is not a file")));
  }
  writeFileAtomically(path, bytes, AtomicWriteMode::ReplaceName, AtomicWriteAccess::OwnerOnly);
}

// Gives the file what `changes` holds, or removes it when that is nothing;
// first removes what keeps killed half-way left beside it.
void writeChanges(const QString& store, const QString& path, const OwnChanges& changes,
                  const QSet<QString>& mine = {}) {
  removeLeftoverTemporaries(path);
  if (changes.isEmpty()) {
    if (!QFile::remove(path) && QFileInfo::exists(path))
      throw DomainError(DomainError::posixDomain, EACCES, QStringLiteral("cannot remove ") + path);
    return;
  }
  QVariantMap set, bases, made, awaited, at, later;
  QVariantList removed;
  for (auto it = changes.cbegin(); it != changes.cend(); ++it) {
    if (it->value)
      set.insert(it.key(), *it->value);
    else
      removed << it.key();
    // When it was made, in the numbering of the run that made it.
    if (!it->keptRun.isEmpty())
      at.insert(it.key(), QVariantList{it->keptRun, it->keptAt});
    else if (it->madeAt > 0)
      at.insert(it.key(), QVariantList{thisRun(), it->madeAt});
    if (it->laterThan.exists) later.insert(it.key(), QVariantList{it->laterThan.text(), it->laterThanWhole});
    // A change made before the store held its file is kept without a base:
    // it is made on what the file being written then holds when it is read,
    // and is the earlier change against a version made after it.
    if (it->baseShownOnly || it->baseUnknown) {
      if (it->madeAtMs > 0) made.insert(it.key(), it->madeAtMs);
      if (it->keptWhileWritten.exists) awaited.insert(it.key(), it->keptWhileWritten.text());
      continue;
    }
    bases.insert(it.key(), it->base ? QVariantList{*it->base} : QVariantList());
  }
  QVariantMap file{{QStringLiteral("set"), set}, {QStringLiteral("removed"), removed}, {QStringLiteral("base"), bases}};
  if (!made.isEmpty()) file.insert(QStringLiteral("made"), made);
  if (!awaited.isEmpty()) file.insert(QStringLiteral("awaited"), awaited);
  if (!at.isEmpty()) file.insert(QStringLiteral("at"), at);
  if (!later.isEmpty()) file.insert(QStringLiteral("later"), later);
  if (!mine.isEmpty()) {
    QStringList keys(mine.cbegin(), mine.cend());
    keys.sort();
    file.insert(QStringLiteral("mine"), keys);
  }
  QString error;
  const QByteArray bytes = writePropertyList(file, PlistFormat::Binary, &error);
  if (bytes.isEmpty()) throw DomainError(DomainError::posixDomain, EINVAL, error);
  // What the stores hold (favourites, the sealed note): its owner's alone.
  writeOwnFile(store, QStringLiteral("the kept changes"), path, bytes);
}

// A file of the store's own here that cannot be read (damaged, emptied,
// something else in its place) would stop all keeping for good: it goes
// aside as it is, said in one line, and the keeping goes on without it.
// `what` names it in that line. Throws `why` when it cannot be moved.
void setAside(const QString& store, const QString& what, const QString& path, const DomainError& why) {
  QString aside;
  try {
    aside = moveAside(path);
  } catch (const DomainError&) {
    throw why;
  }
  print(QStringLiteral("%1: %2 in %3 cannot be read (%4); moved aside to %5")
            .arg(store, what, path, why.localizedDescription(), aside));
}

// A kept file that cannot be read is set aside. What cannot be read for
// other reasons (no permission, a failing disk) stays where it is.
OwnChanges readOrSetAside(const QString& store, const QString& path, QSet<QString>* baseUnknown,
                          QSet<QString>* mine = nullptr) {
  try {
    return readChanges(path, baseUnknown, mine);
  } catch (const DomainError& e) {
    if (e.code() == EACCES || e.code() == EIO || e.code() == ENOMEM) throw;
    setAside(store, QStringLiteral("the kept changes"), path, e);
    return {};
  }
}

// Held only while a small file is read or written, as by every holder.
FileLock lockOf(const QString& path) { return FileLock(path + QStringLiteral(".lock")); }

// `changes` kept over what `kept` holds. A key kept again keeps the base it
// was first kept with, unless `whole` says the new change replaces the old
// one whole (its keeper had kept that one).
void keepOver(OwnChanges& kept, const OwnChanges& changes, const std::function<bool(const QString&)>& whole) {
  for (auto it = changes.cbegin(); it != changes.cend(); ++it) {
    OwnChange change = *it;
    const auto before = kept.constFind(it.key());
    if (before != kept.cend() && !whole(it.key())) {
      change.base = before->base;
      change.baseUnknown = before->baseUnknown || before->baseShownOnly;
      change.baseShownOnly = false;
      if (change.baseUnknown && before->keptWhileWritten.exists) change.keptWhileWritten = before->keptWhileWritten;
    }
    kept.insert(it.key(), change);
  }
}

QString randomTag() { return QString::number(QRandomGenerator::system()->generate(), 16).rightJustified(8, '0'); }

// The files processes kept beside the shared one `path` while another held
// its lock ("<id>.<pid>-<tag>.plist"), and those a start had claimed to take
// but did not finish with (the same name and ".taken-<tag>"), oldest first.
// What a keeper killed while writing one left beside it is swept first.
QStringList keptBeside(const QString& path) {
  const QFileInfo shared(path);
  const QString id = QRegularExpression::escape(shared.completeBaseName());
  static const QString tail = QStringLiteral("\\.[0-9]+-[0-9a-f]{8}\\.plist");
  const QRegularExpression kept(QStringLiteral("^") + id + tail + QStringLiteral("(\\.taken-[0-9a-f]{8})?$"));
  const QRegularExpression leftover(QStringLiteral("^\\.(") + id + tail + QStringLiteral(")\\.voidpane-"));
  QDir dir(shared.absolutePath());
  for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
    const QRegularExpressionMatch match = leftover.match(name);
    if (match.hasMatch()) removeLeftoverTemporaries(dir.filePath(match.captured(1)));
  }
  QFileInfoList found;
  for (const QFileInfo& file : dir.entryInfoList(QDir::Files | QDir::System))
    if (kept.match(file.fileName()).hasMatch() && !file.isSymLink() && file.ownerId() == ::geteuid()) found << file;
  std::stable_sort(found.begin(), found.end(), [](const QFileInfo& a, const QFileInfo& b) {
    return a.lastModified() != b.lastModified() ? a.lastModified() < b.lastModified() : a.fileName() < b.fileName();
  });
  QStringList paths;
  for (const QFileInfo& file : found) paths << file.absoluteFilePath();
  return paths;
}

// Whether there are kept changes to take: the shared file, or any beside it.
bool anyKept(const QString& path) {
  return QFileInfo::exists(path) || QFileInfo(path).isSymLink() || !keptBeside(path).isEmpty();
}

}  // namespace

KeptChanges::KeptChanges(const QString& store, const QString& storeFile, const QString& kind,
                         const QString& storePath)
    : store_(store), storeFile_(storeFile) {
  const QByteArray where = QFile::encodeName(resolvedPath(storePath));
  const QString id = QString::fromLatin1(QCryptographicHash::hash(where, QCryptographicHash::Sha256).toHex().left(16));
  path_ = Folders::applicationSupport() + '/' + kind + '/' + id + QStringLiteral(".plist");
  knownPath_ = Folders::applicationSupport() + '/' + kind + QStringLiteral("/known-") + id + QStringLiteral(".plist");
  asidePath_ = Folders::applicationSupport() + '/' + kind + QStringLiteral("/aside-") + id + QStringLiteral(".plist");
}

bool KeptChanges::rememberVersion(const QByteArray& fileBytes) {
  const QByteArray hash = QCryptographicHash::hash(fileBytes, QCryptographicHash::Sha256);
  if (hash == rememberedHash_) return false;
  rememberedHash_ = hash;
  toKeep_ = fileBytes;
  return true;
}

void KeptChanges::keepRememberedVersion() {
  if (toKeep_.isNull()) return;
  try {
    writeOwnFile(store_, QStringLiteral("the last version of %1 known here").arg(storeFile_), knownPath_, toKeep_);
  } catch (const DomainError& e) {
    if (!rememberFailing_)
      print(QStringLiteral("%1: cannot keep the last version of %2 known here in %3: %4")
                .arg(store_, storeFile_, knownPath_, QString::fromLocal8Bit(std::strerror(e.code()))));
    rememberFailing_ = true;
    return;
  }
  rememberFailing_ = false;
  toKeep_ = QByteArray();
}

std::optional<QVariantMap> KeptChanges::lastKnownVersion() const {
  QString error;
  int errorNumber = 0;
  const std::optional<QByteArray> bytes =
      toKeep_.isNull() ? readPropertyListBytes(knownPath_, &error, &errorNumber) : std::optional(toKeep_);
  if (!bytes) {
    if (errorNumber != ENOENT)
      print(QStringLiteral("%1: cannot read the last version of %2 known here: %3").arg(store_, storeFile_, error));
    return std::nullopt;
  }
  const QVariant v = bytes->isEmpty() ? QVariant() : readPropertyList(*bytes, &error);
  if (!isDictionary(v)) {
    print(QStringLiteral("%1: the last version of %2 known here (%3) cannot be read: %4")
              .arg(store_, storeFile_, knownPath_, bytes->isEmpty() ? QStringLiteral("it is empty") : error));
    return std::nullopt;
  }
  return v.toMap();
}

namespace {
QVariantList optionalList(const std::optional<QVariant>& v) { return v ? QVariantList{*v} : QVariantList(); }
std::optional<QVariant> optionalOf(const QVariant& list) {
  const QVariantList l = list.toList();
  return l.isEmpty() ? std::nullopt : std::optional(l.first());
}
}  // namespace

// The notes file holds {"asides": [note]}, oldest first; a note holds
// {"path": text, "version": the version's text, "base": {key: value},
// "arrivedAt": counter, "run": text (thisRun()), "changes": {key:
// {"value": [value] or [], "base": [value] or [], "shownOnly": bool,
// "baseUnknown": bool, "made": ms, "at": counter, "awaited": text}}}. The
// counters are those of the run that wrote the note (nextStoreEvent()):
// only their order counts. A file of a single note (no "asides") is read
// as that note.
namespace {
QVariantMap noteOf(const KeptChanges::SetAside& aside) {
  QVariantMap changes;
  for (auto it = aside.madeOnIt.cbegin(); it != aside.madeOnIt.cend(); ++it)
    changes.insert(it.key(), QVariantMap{{QStringLiteral("value"), optionalList(it->value)},
                                         {QStringLiteral("base"), optionalList(it->base)},
                                         {QStringLiteral("shownOnly"), it->baseShownOnly},
                                         {QStringLiteral("baseUnknown"), it->baseUnknown},
                                         {QStringLiteral("made"), it->madeAtMs},
                                         {QStringLiteral("at"), it->madeAt},
                                         {QStringLiteral("awaited"), it->keptWhileWritten.text()}});
  return {{QStringLiteral("path"), aside.path},
          {QStringLiteral("version"), aside.version.text()},
          {QStringLiteral("base"), aside.base},
          {QStringLiteral("arrivedAt"), aside.arrivedAt},
          {QStringLiteral("run"), thisRun()},
          {QStringLiteral("changes"), changes}};
}

// A note as written, its counters as its writer numbered them; nothing when
// it names no file or version.
std::optional<KeptChanges::SetAside> setAsideOf(const QVariantMap& note) {
  KeptChanges::SetAside aside;
  aside.path = note.value(QStringLiteral("path")).toString();
  aside.version = FileVersion::fromText(note.value(QStringLiteral("version")).toByteArray());
  if (aside.path.isEmpty() || !aside.version.exists) return std::nullopt;
  aside.arrivedAt = note.value(QStringLiteral("arrivedAt")).toLongLong();
  aside.run = note.value(QStringLiteral("run")).toString();
  aside.base = note.value(QStringLiteral("base")).toMap();
  const QVariantMap changes = note.value(QStringLiteral("changes")).toMap();
  for (auto it = changes.cbegin(); it != changes.cend(); ++it) {
    const QVariantMap c = it.value().toMap();
    OwnChange change;
    change.value = optionalOf(c.value(QStringLiteral("value")));
    change.base = optionalOf(c.value(QStringLiteral("base")));
    change.baseShownOnly = c.value(QStringLiteral("shownOnly")).toBool();
    change.baseUnknown = c.value(QStringLiteral("baseUnknown")).toBool();
    change.madeAtMs = c.value(QStringLiteral("made")).toLongLong();
    // Made while the file was being written: after it began, where the
    // note does not say when.
    change.madeAt = c.value(QStringLiteral("at"), aside.arrivedAt).toLongLong();
    change.keptWhileWritten = FileVersion::fromText(c.value(QStringLiteral("awaited")).toByteArray());
    aside.madeOnIt.insert(it.key(), change);
  }
  return aside;
}
}  // namespace

void KeptChanges::readSetAsides() {
  notes_.clear();
  forgotten_.clear();
  QString error;
  int errorNumber = 0;
  const std::optional<QByteArray> bytes = readPropertyListBytes(asidePath_, &error, &errorNumber);
  if (!bytes) {
    if (errorNumber != ENOENT) print(QStringLiteral("%1: cannot read %2: %3").arg(store_, asidePath_, error));
    return;
  }
  const QVariant v = bytes->isEmpty() ? QVariant() : readPropertyList(*bytes, &error);
  const QVariantMap file = v.toMap();
  const QVariantList notes =
      file.contains(QStringLiteral("asides")) ? file.value(QStringLiteral("asides")).toList() : QVariantList{file};
  bool gone = false;
  for (const QVariant& note : notes) {
    std::optional<SetAside> aside = isDictionary(v) ? setAsideOf(note.toMap()) : std::nullopt;
    if (!aside) {
      print(QStringLiteral("%1: a note of a file set aside (%2) cannot be read%3")
                .arg(store_, asidePath_, error.isEmpty() ? QString() : QStringLiteral(": ") + error));
      continue;
    }
    // Gone: nothing is left to merge.
    if (!QFileInfo::exists(aside->path)) {
      gone = true;
      continue;
    }
    notes_.push_back(std::move(*aside));
  }
  // Each file began before anything this start sees, and the changes made
  // on it after it: all numbered again, now and in the order they were
  // numbered in when they were noted, so that every set-aside version and
  // every change made on one keeps its place against the others.
  struct Event {
    qint64 noted;
    int kind;  // 0: a version began, 1: a change made on it
    qint64* at;
  };
  std::vector<Event> events;
  QSet<QString> runs;
  for (SetAside& aside : notes_) {
    events.push_back({aside.arrivedAt, 0, &aside.arrivedAt});
    for (OwnChange& change : aside.madeOnIt) events.push_back({change.madeAt, 1, &change.madeAt});
    runs.insert(aside.run);
  }
  // The changes kept by a run that noted one of these files, made before
  // or after it began, keep their place against it; take() gives them
  // their number.
  keptAt_.clear();
  if (!notes_.empty()) {
    try {
      const OwnChanges kept = readChanges(path_, nullptr);
      for (const OwnChange& change : kept)
        if (!change.keptRun.isEmpty() && runs.contains(change.keptRun))
          keptAt_.insert({change.keptRun, change.keptAt}, 0);
    } catch (const DomainError&) {
      // Said when they are taken.
    }
    for (auto it = keptAt_.begin(); it != keptAt_.end(); ++it) events.push_back({it.key().second, 1, &it.value()});
  }
  std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) {
    return a.noted != b.noted ? a.noted < b.noted : a.kind < b.kind;
  });
  for (const Event& event : events) *event.at = nextStoreEvent();
  std::stable_sort(notes_.begin(), notes_.end(),
                   [](const SetAside& a, const SetAside& b) { return a.arrivedAt < b.arrivedAt; });
  if (gone) writeSetAsides();
}

// Every note of this process's, as numbered here, after those another
// process of the store noted meanwhile (never dropped here: they are that
// process's to forget). The file goes once it names nothing.
void KeptChanges::writeSetAsides() {
  QVariantList all;
  QSet<QString> here;
  for (const SetAside& aside : notes_) here.insert(aside.path);
  if (const std::optional<QByteArray> bytes = readPropertyListBytes(asidePath_)) {
    const QVariantMap file = readPropertyList(*bytes).toMap();
    for (const QVariant& note : file.value(QStringLiteral("asides")).toList()) {
      const QString path = note.toMap().value(QStringLiteral("path")).toString();
      if (!here.contains(path) && !forgotten_.contains(path) && QFileInfo::exists(path)) all << note;
    }
  }
  for (const SetAside& aside : notes_) all << noteOf(aside);
  if (all.isEmpty()) {
    if (!QFile::remove(asidePath_) && QFileInfo::exists(asidePath_))
      print(QStringLiteral("%1: cannot remove %2; the next start looks at the files it names again").arg(store_, asidePath_));
    return;
  }
  QString error;
  try {
    const QByteArray bytes = writePropertyList(QVariantMap{{QStringLiteral("asides"), all}}, PlistFormat::Binary, &error);
    if (bytes.isEmpty()) throw DomainError(DomainError::posixDomain, EINVAL, error);
    writeOwnFile(store_, QStringLiteral("the notes of files set aside"), asidePath_, bytes);
  } catch (const DomainError& e) {
    print(QStringLiteral("%1: cannot note the files set aside in %2 (%3); they are merged only while this process runs")
              .arg(store_, asidePath_, e.localizedDescription()));
  }
}

void KeptChanges::noteSetAside(const SetAside& aside) {
  const auto same = std::find_if(notes_.begin(), notes_.end(), [&](const SetAside& a) { return a.path == aside.path; });
  if (same != notes_.end())
    *same = aside;
  else
    notes_.push_back(aside);
  forgotten_.remove(aside.path);
  std::stable_sort(notes_.begin(), notes_.end(),
                   [](const SetAside& a, const SetAside& b) { return a.arrivedAt < b.arrivedAt; });
  writeSetAsides();
}

void KeptChanges::forgetSetAside(const QString& path) {
  notes_.erase(std::remove_if(notes_.begin(), notes_.end(), [&](const SetAside& a) { return a.path == path; }),
               notes_.end());
  forgotten_.insert(path);
  writeSetAsides();
}

bool KeptChanges::setAsideWithNothingInItsPlace() {
  const std::vector<SetAside> noted = setAsidesNoted();
  if (noted.empty()) return false;
  const FileVersion written = FileVersion::fromText(FileLock::note(lockPathOf(storeFile_)));
  if (!written.exists) return true;
  const auto later = [](const timespec& a, const timespec& b) {
    return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
  };
  return std::any_of(noted.cbegin(), noted.cend(),
                     [&](const SetAside& aside) { return !later(written.ctime, aside.version.ctime); });
}

std::vector<KeptChanges::SetAside> KeptChanges::setAsidesNoted() {
  const auto gone = std::remove_if(notes_.begin(), notes_.end(),
                                   [](const SetAside& a) { return !QFileInfo::exists(a.path); });
  if (gone != notes_.end()) {
    for (auto it = gone; it != notes_.end(); ++it) forgotten_.insert(it->path);
    notes_.erase(gone, notes_.end());
    writeSetAsides();
  }
  return notes_;
}

void KeptChanges::keep(const OwnChanges& given, bool say) {
  // A change made before the store held its file: against the file as it
  // is being written now.
  OwnChanges changes = given;
  for (OwnChange& change : changes)
    if ((change.baseShownOnly || change.baseUnknown) && !change.keptWhileWritten.exists)
      change.keptWhileWritten = FileVersion::of(storeFile_);
  QStringList keys;
  for (auto it = changes.cbegin(); it != changes.cend(); ++it) keys << QStringLiteral("\"%1\"").arg(it.key());
  QString keptIn = path_;
  try {
    QDir().mkpath(QFileInfo(path_).absolutePath());
    const std::unique_ptr<FileLock> lock = FileLock::tryLock(path_ + QStringLiteral(".lock"));
    if (!lock) {
      // Another process holds the shared file: a quit does not wait for
      // it. Ours wait in a file of this process's own beside it, which the
      // next start takes with the rest.
      keptIn = keepBeside(changes);
      beside_ = changes;
      unsaid_ = QStringLiteral("%1: could not write %2 to %3 before quitting; kept in %4 and written at the next start")
                    .arg(store_, keys.join(QStringLiteral(", ")), storeFile_, keptIn);
      if (say) sayKept();
      return;
    }
    OwnChanges all = readOrSetAside(store_, path_, nullptr);
    // Unless this process kept the key: its base then is the one it has
    // now (the file read since).
    keepOver(all, changes, [this](const QString& key) { return ours_.contains(key); });
    writeChanges(store_, path_, all);
    // What this process kept beside the shared file stands there now as
    // it is now.
    if (!besidePath_.isEmpty() && (QFile::exists(besidePath_) || !beside_.isEmpty())) {
      beside_.clear();
      if (!QFile::remove(besidePath_) && QFileInfo::exists(besidePath_))
        print(QStringLiteral("%1: cannot remove %2; the next start takes it again").arg(store_, besidePath_));
    }
  } catch (const DomainError& e) {
    unsaid_ = QStringLiteral("%1: could not write %2 to %3 before quitting, nor keep them (%4); they are lost")
                  .arg(store_, keys.join(QStringLiteral(", ")), storeFile_, e.localizedDescription());
    if (say) sayKept();
    return;
  }
  for (auto it = changes.cbegin(); it != changes.cend(); ++it) ours_.insert(it.key(), *it);
  unsaid_ = QStringLiteral("%1: could not write %2 to %3 before quitting; kept in %4 and written at the next start")
                .arg(store_, keys.join(QStringLiteral(", ")), storeFile_, path_);
  if (say) sayKept();
}

// Without the shared file's lock: the file is this process's alone. It
// holds what is kept now: all the changes this process has not written.
QString KeptChanges::keepBeside(const OwnChanges& changes) {
  if (besidePath_.isEmpty()) {
    const QFileInfo shared(path_);
    besidePath_ = shared.absolutePath() + '/' + shared.completeBaseName() + '.' + QString::number(::getpid()) + '-' +
                  randomTag() + QStringLiteral(".plist");
  }
  // Where the shared file holds a key as this process put it there, what
  // stands here replaces it whole, base and all.
  QSet<QString> mine;
  for (auto it = changes.cbegin(); it != changes.cend(); ++it)
    if (ours_.contains(it.key())) mine.insert(it.key());
  writeChanges(store_, besidePath_, changes, mine);
  return besidePath_;
}

void KeptChanges::sayKept() {
  if (!unsaid_.isEmpty()) print(std::exchange(unsaid_, {}));
}

OwnChanges KeptChanges::take(QSet<QString>* baseUnknown) {
  ours_.clear();
  try {
    removeLeftoverTemporaries(path_);
    if (!anyKept(path_)) return {};
    const FileLock lock = lockOf(path_);
    return takeUnder(baseUnknown);
  } catch (const DomainError& e) {
    print(QStringLiteral("%1: cannot read the changes kept in %2 (%3); leaving them there")
              .arg(store_, path_, e.localizedDescription()));
    return {};
  }
}

OwnChanges KeptChanges::takeWithoutWaiting(QObject* receiver, std::function<void(OwnChanges)> later) {
  ours_.clear();
  try {
    removeLeftoverTemporaries(path_);
    if (!anyKept(path_)) return {};
    if (const std::unique_ptr<FileLock> lock = FileLock::tryLock(path_ + QStringLiteral(".lock")))
      return takeUnder(nullptr);
  } catch (const DomainError& e) {
    print(QStringLiteral("%1: cannot read the changes kept in %2 (%3); leaving them there")
              .arg(store_, path_, e.localizedDescription()));
    return {};
  }
  takeWait_ = FileLock::waitInBackground(
      path_ + QStringLiteral(".lock"), receiver,
      [this, later = std::move(later)](std::unique_ptr<FileLock> lock, std::optional<DomainError> error) {
        takeWait_.reset();
        if (error) {
          print(QStringLiteral("%1: cannot read the changes kept in %2 (%3); leaving them there")
                    .arg(store_, path_, error->localizedDescription()));
          return;
        }
        OwnChanges changes;
        try {
          changes = takeUnder(nullptr);
        } catch (const DomainError& e) {
          print(QStringLiteral("%1: cannot read the changes kept in %2 (%3); leaving them there")
                    .arg(store_, path_, e.localizedDescription()));
          return;
        }
        lock.reset();
        if (!changes.isEmpty()) later(changes);
      });
  return {};
}

// Under the kept file's lock. What processes kept beside it joins it: each
// such file is first claimed (renamed to a name of ours, so that its keeper,
// still running, can no longer replace what we read), then written into the
// shared file, then removed. A key both hold keeps the shared file's base,
// as when it is kept again there, unless its keeper had put it there.
OwnChanges KeptChanges::takeUnder(QSet<QString>* baseUnknown) {
  OwnChanges changes = readOrSetAside(store_, path_, nullptr);
  QStringList claimed;
  for (const QString& beside : keptBeside(path_)) {
    QString claim = beside;
    if (beside.endsWith(QStringLiteral(".plist"))) {
      claim = beside + QStringLiteral(".taken-") + randomTag();
      if (::rename(QFile::encodeName(beside).constData(), QFile::encodeName(claim).constData()) != 0) continue;
    }
    QSet<QString> mine;
    const OwnChanges more = readOrSetAside(store_, claim, nullptr, &mine);
    keepOver(changes, more, [&mine](const QString& key) { return mine.contains(key); });
    if (QFileInfo::exists(claim)) claimed << claim;
  }
  if (!claimed.isEmpty() || (changes.isEmpty() && QFileInfo(path_).isFile())) writeChanges(store_, path_, changes);
  for (const QString& claim : claimed) QFile::remove(claim);
  if (baseUnknown)
    for (auto it = changes.cbegin(); it != changes.cend(); ++it)
      if (it->baseUnknown) baseUnknown->insert(it.key());
  ours_ = changes;
  // Made by a run whose set-aside files this start numbered: numbered with
  // them, in this run's numbering from now on.
  for (OwnChange& change : changes) {
    const auto numbered = keptAt_.constFind({change.keptRun, change.keptAt});
    if (change.keptRun.isEmpty() || numbered == keptAt_.cend()) continue;
    change.madeAt = numbered.value();
    change.keptRun.clear();
    change.keptAt = 0;
  }
  return changes;
}

namespace {
// Under the kept file's lock: what `written` holds leaves it.
void takeOut(const QString& store, const QString& path, const OwnChanges& written) {
  OwnChanges rest = readOrSetAside(store, path, nullptr);
  const qsizetype before = rest.size();
  for (auto it = written.cbegin(); it != written.cend(); ++it)
    if (rest.contains(it.key()) && sameValue(rest.value(it.key()).value, it->value)) rest.remove(it.key());
  if (rest.size() != before || (rest.isEmpty() && QFileInfo::exists(path))) writeChanges(store, path, rest);
}
}  // namespace

void KeptChanges::written() {
  if (!beside_.isEmpty()) {
    // Ours alone; a start that took it since has them in the shared file.
    if (!QFile::remove(besidePath_) && QFileInfo::exists(besidePath_))
      print(QStringLiteral("%1: cannot remove %2; the next start takes it again").arg(store_, besidePath_));
  }
  OwnChanges written = std::exchange(ours_, {});
  for (auto it = beside_.cbegin(); it != beside_.cend(); ++it) written.insert(it.key(), *it);
  beside_.clear();
  if (written.isEmpty()) return;
  const auto cannot = [](const QString& store, const QString& path, const DomainError& e) {
    print(QStringLiteral("%1: cannot take the written changes out of %2 (%3); the next start writes them again")
              .arg(store, path, e.localizedDescription()));
  };
  try {
    if (const std::unique_ptr<FileLock> lock = FileLock::tryLock(path_ + QStringLiteral(".lock"))) {
      takeOut(store_, path_, written);
      return;
    }
  } catch (const DomainError& e) {
    cannot(store_, path_, e);
    return;
  }
  // Another process holds the lock: taken out once it is free, off the
  // caller's thread. Should this process end first, the next start finds
  // them in the store's file and leaves them.
  std::thread([store = store_, path = path_, written, cannot] {
    try {
      const FileLock lock = lockOf(path);
      takeOut(store, path, written);
    } catch (const DomainError& e) {
      cannot(store, path, e);
    }
  }).detach();
}

}  // namespace vp
