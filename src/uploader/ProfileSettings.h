// The older, smaller account record, stored as JSON under its own key. The
// upload client falls back to its upload URL when the profile's own URL does
// not parse.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace vp {

// The uploader's user-defaults keys.
namespace BookmarkKey {
inline const QString rootFolder = QStringLiteral("prefRootFolderBookmark");
inline const QString toBeUploadedFolder = QStringLiteral("prefToBeUploadedFolderBookmark");
inline const QString accountSettings1 = QStringLiteral("prefAccountSettings1");
inline const QString accountSettings2 = QStringLiteral("prefAccountSettings2");
inline const QString doForeverLoop = QStringLiteral("prefDoForeverLoop");
inline const QString doForeverLoopDelay = QStringLiteral("prefDoForeverLoopDelay");
inline const QString urlRequestTimeOut = QStringLiteral("prefURLRequestTimeOut");
}  // namespace BookmarkKey

// The photo service's default upload URL: http, path "/upload", on the host
// of the profile's factory upload URL.
QString defaultUploadURLString();

struct ProfileSettings {
  QString displayName;
  bool isPublic = true;
  QString account;
  QString location;
  QString prefkey;
  QString uploadurlstring;

  // The values the system uses whenever it creates a record.
  static ProfileSettings systemDefaults();

  bool operator==(const ProfileSettings&) const = default;

  QByteArray toJson() const;
  // All six members are required with their types; others are ignored.
  static std::optional<ProfileSettings> fromJson(const QByteArray& json);

  void saveToUserDefaults() const;
  std::optional<ProfileSettings> loadFromUserDefaults() const;
};

}  // namespace vp
