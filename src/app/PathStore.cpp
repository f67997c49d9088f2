#include "app/PathStore.h"

#include "platform/Folders.h"
#include "platform/Print.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>

namespace vp {

PathStore::PathStore(QObject* parent)
    : PathStore(QDir(Folders::documents()).filePath(QStringLiteral("SavedPathStore")), parent) {}

PathStore::PathStore(const QString& savePath, QObject* parent) : QObject(parent), savePath_(savePath) { load(); }

void PathStore::setPath(const QStringList& path) {
  path_ = path;
  save();
  emit pathChanged(path_);
}

void PathStore::load() {
  QFile file(savePath_);
  if (!file.open(QIODevice::ReadOnly)) {
    print(QStringLiteral("Failed to get saved navigation data..."));
    return;
  }
  const QByteArray data = file.readAll();
  file.close();
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(data, &error);
  bool valid = error.error == QJsonParseError::NoError && doc.isArray();
  QStringList decoded;
  if (valid) {
    for (const QJsonValue& v : doc.array()) {
      if (!v.isString()) {
        valid = false;
        break;
      }
      decoded << v.toString();
    }
  }
  if (!valid) {
    print(QStringLiteral("failed to decode saved navigation data..."));
    return;
  }
  setPath(decoded);
}

void PathStore::save() {
  const QByteArray data = QJsonDocument(QJsonArray::fromStringList(path_)).toJson(QJsonDocument::Compact);
  // Through a temporary file, so a failed write never leaves a torn file.
  QSaveFile file(savePath_);
  if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.commit())
    print(QStringLiteral("Failed to save navigation data"));
}

}  // namespace vp
