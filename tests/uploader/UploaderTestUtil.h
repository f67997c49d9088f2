// Small helpers shared by the uploader's tests.
#pragma once

#include "support/TestSupport.h"
#include "UploadServers.h"

#include "platform/UserDefaults.h"
#include "uploader/ProfileSettings.h"
#include "settings/MySettingsStore.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <map>
#include <string>

namespace uptest {

// Writes `size` random bytes (seeded by the name) and returns the path.
inline QString writePhoto(const QString& folder, const QString& relPath, int size = 2048) {
  const QString path = QDir(folder).filePath(relPath);
  QDir().mkpath(QFileInfo(path).absolutePath());
  QByteArray bytes(size, Qt::Uninitialized);
  QRandomGenerator gen(uint(qHash(relPath)));
  for (auto& c : bytes) c = char(gen.bounded(256));
  QFile f(path);
  f.open(QIODevice::WriteOnly);
  f.write(bytes);
  return path;
}

inline std::string sha256OfFile(const QString& path) {
  QFile f(path);
  f.open(QIODevice::ReadOnly);
  const QByteArray b = f.readAll();
  return sha256Hex(b.constData(), size_t(b.size()));
}

// relative path -> SHA-256 of every regular file below `root` (hidden
// files included, so that nothing escapes the count).
inline std::map<QString, std::string> treeDigests(const QString& root) {
  std::map<QString, std::string> out;
  QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString p = it.next();
    out[p.mid(root.size() + 1)] = sha256OfFile(p);
  }
  return out;
}

// Saves the upload profile for "prefAccount1".
inline void saveProfile(const std::string& url, int maxconcurrent = 8, int maxretries = 0,
                        double timeout = 66.0, QUrl sourceurl = {}) {
  vp::MyProfileSettings p(QStringLiteral("prefAccount1"));
  p.account = QStringLiteral("acct");
  p.location = QStringLiteral("loc");
  p.uploadurlstring = QString::fromStdString(url);
  p.maxconcurrent = maxconcurrent;
  p.maxretries = maxretries;
  p.urlReqeustTimeout = timeout;
  p.sourceurl = sourceurl;
  p.saveToUserDefaults();
}

}  // namespace uptest
