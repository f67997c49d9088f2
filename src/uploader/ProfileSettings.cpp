/*
 * Builds the default account record, turns a record into compact JSON and back, and stores that
 * JSON in the user defaults. The record's own prefkey names the entry, so it must be set before a
 * save or a load. A load returns a new record and leaves the one it is called on unchanged.
 */
#include "ProfileSettings.h"

#include "platform/Print.h"
#include "platform/UserDefaults.h"
#include "settings/MySettingsStore.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

namespace vp {

// Only the host and port of the account's URL are taken over: host "nas" with port 8080 gives an
// http URL with both. QUrl answers -1 for an absent port, which the > 0 test leaves out.
QString defaultUploadURLString() {
  QUrl factory(MyProfileSettings(QStringLiteral("prefAccount1")).uploadurlstring);
  QUrl url;
  url.setScheme(QStringLiteral("http"));
  url.setHost(factory.host().isEmpty() ? QStringLiteral("localhost") : factory.host());
  if (factory.port() > 0) url.setPort(factory.port());
  url.setPath(QStringLiteral("/upload"));
  return url.toString();
}

ProfileSettings ProfileSettings::systemDefaults() {
  ProfileSettings p;
  p.displayName = QStringLiteral("noDisplayName");
  p.isPublic = true;
  p.account = QStringLiteral("NoAccount");
  p.location = QStringLiteral("NoLocation");
  p.prefkey = BookmarkKey::accountSettings1;
  p.uploadurlstring = defaultUploadURLString();
  return p;
}

QByteArray ProfileSettings::toJson() const {
  QJsonObject o{{"displayName", displayName}, {"isPublic", isPublic},           {"account", account},
                {"location", location},       {"prefkey", prefkey},             {"uploadurlstring", uploadurlstring}};
  return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

std::optional<ProfileSettings> ProfileSettings::fromJson(const QByteArray& json) {
  QJsonParseError err;
  const QJsonDocument doc = QJsonDocument::fromJson(json, &err);
  if (err.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
  const QJsonObject o = doc.object();
  // Types are checked first because toString() turns a missing or mistyped value into an empty
  // string without an error. An empty string itself passes.
  for (const char* k : {"displayName", "account", "location", "prefkey", "uploadurlstring"})
    if (!o.value(QLatin1String(k)).isString()) return std::nullopt;
  if (!o.value(QLatin1String("isPublic")).isBool()) return std::nullopt;
  ProfileSettings p;
  p.displayName = o.value("displayName").toString();
  p.isPublic = o.value("isPublic").toBool();
  p.account = o.value("account").toString();
  p.location = o.value("location").toString();
  p.prefkey = o.value("prefkey").toString();
  p.uploadurlstring = o.value("uploadurlstring").toString();
  return p;
}

void ProfileSettings::saveToUserDefaults() const {
  vp::print(QStringLiteral("Inside ProfileSettings->saveToUserDefaults() ......."));
  UserDefaults::standard().set(prefkey, toJson());
}

// Empty both when nothing is stored under prefkey and when fromJson() refuses what is.
std::optional<ProfileSettings> ProfileSettings::loadFromUserDefaults() const {
  vp::print(QStringLiteral("Inside ProfileSettings->loadFromUserDefaults() ......."));
  const auto data = UserDefaults::standard().data(prefkey);
  if (!data) return std::nullopt;
  return fromJson(*data);
}

}  // namespace vp
