#include "app/PathStore.h"

#include "platform/Folders.h"
#include "platform/AtomicWrite.h"
#include "platform/DomainError.h"
#include "platform/Print.h"
#include "platform/BoundedRead.h"
#include "platform/SafeMove.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <cerrno>
#include <cstring>

namespace vp {

namespace {

const QString kStringTag = QStringLiteral("Swift.String");

QString defaultSavePath() { return QDir(Folders::documents()).filePath(QStringLiteral("SavedPathStore")); }

// The JSON text of one string value ("\"test\"").
QString jsonText(const QString& value) {
  const QByteArray array = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
  return QString::fromUtf8(array.mid(1, array.size() - 2));
}

std::optional<QString> stringFromJsonText(const QString& text) {
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(('[' + text + ']').toUtf8(), &error);
  if (error.error != QJsonParseError::NoError || doc.array().size() != 1 || !doc.array().at(0).isString())
    return std::nullopt;
  return doc.array().at(0).toString();
}

// A saved path is a few identifiers; a file far larger is not one.
constexpr qint64 kMaxFileBytes = 1 << 20;

// Writes the file through a temporary one, so a failed write never leaves a
// torn file. The reason, or nothing.
std::optional<QString> writeFile(const QString& path, const QByteArray& data) {
  try {
    writeFileAtomically(path, data);
    return std::nullopt;
  } catch (const DomainError& e) {
    return QString::fromLocal8Bit(std::strerror(e.code()));
  }
}

}  // namespace

QByteArray encodeNavigationPath(const QStringList& path) {
  QJsonArray pairs;
  for (auto it = path.crbegin(); it != path.crend(); ++it) {
    pairs.append(kStringTag);
    pairs.append(jsonText(*it));
  }
  return QJsonDocument(pairs).toJson(QJsonDocument::Compact);
}

std::optional<QStringList> decodeNavigationPath(const QByteArray& data) {
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(data, &error);
  if (error.error != QJsonParseError::NoError || !doc.isArray()) return std::nullopt;
  QStringList strings;
  for (const QJsonValue& v : doc.array()) {
    if (!v.isString()) return std::nullopt;
    strings << v.toString();
  }
  // The codable form: tag and value pairs, last first. Type tags carry a
  // dot, screen identifiers never do.
  const bool tagged = !strings.isEmpty() && strings.first().contains(QLatin1Char('.'));
  if (!tagged) return strings;  // the older plain array
  QStringList path;
  if (strings.size() % 2 != 0) return std::nullopt;
  for (qsizetype i = 0; i < strings.size(); i += 2) {
    const std::optional<QString> value = stringFromJsonText(strings.at(i + 1));
    if (strings.at(i) != kStringTag || !value) return std::nullopt;
    path.prepend(*value);
  }
  return path;
}

PathStore::PathStore(QObject* parent) : PathStore(defaultSavePath(), parent) {}

PathStore::PathStore(const QString& savePath, QObject* parent) : QObject(parent), savePath_(savePath) {
  retry_.setSingleShot(true);
  retry_.setInterval(kRetryMs);
  connect(&retry_, &QTimer::timeout, this, &PathStore::save);
  load();
}

void PathStore::setPath(const QStringList& path) {
  path_ = path;
  save();
  emit pathChanged(path_);
}

void PathStore::load() {
  // Read as the stores read their files: only a regular file, and only up
  // to the limit; anything else is moved aside unread.
  QString error;
  int number = 0;
  const std::optional<QByteArray> bytes =
      readBoundedFile(savePath_, kMaxFileBytes, QStringLiteral("saved navigation data"), &error, &number);
  if (!bytes) {
    print(QStringLiteral("Failed to get saved navigation data..."));
    if (number != EINVAL && number != EFBIG) return;
    try {
      print(QStringLiteral("%1; moved aside to %2").arg(error, moveAside(savePath_)));
    } catch (const DomainError& e) {
      print(QStringLiteral("%1; %2").arg(error, e.localizedDescription()));
    }
    return;
  }
  const std::optional<QStringList> decoded = decodeNavigationPath(*bytes);
  if (!decoded) {
    print(QStringLiteral("failed to decode saved navigation data..."));
    return;
  }
  setPath(*decoded);
}

void PathStore::save() {
  // A failed save is said once and tried again until it goes through.
  const std::optional<QString> why = writeFile(savePath_, encodeNavigationPath(path_));
  if (!why) {
    unsaved_ = false;
    retry_.stop();
    return;
  }
  if (!unsaved_) print(QStringLiteral("Failed to save navigation data: ") + *why);
  unsaved_ = true;
  retry_.start();
}

MyModelObject::MyModelObject(QObject* parent) : MyModelObject(defaultSavePath(), parent) {}

MyModelObject::MyModelObject(const QString& savePath, QObject* parent) : QObject(parent), savePath_(savePath) {}

void MyModelObject::setPath(const QStringList& path) {
  path_ = path;
  emit pathChanged(path_);
}

void MyModelObject::save() {
  if (const std::optional<QString> why = writeFile(savePath_, encodeNavigationPath(path_)))
    print(QStringLiteral("Failed to save navigation data: ") + *why);
}

}  // namespace vp
