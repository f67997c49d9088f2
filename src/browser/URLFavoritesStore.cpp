#include "browser/URLFavoritesStore.h"

#include "browser/WebViewSettings.h"
#include "platform/MainQueue.h"
#include "platform/Print.h"
#include "platform/PropertyList.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>

#include <algorithm>

namespace vp {

namespace {

// A list of separate favourites: one added here joins one added elsewhere.
const MergeShapeDeclaration favouritesMerge(URLFavoritesStore::key, MergeShape::items());

QStringList texts(const QList<QUrl>& urls) {
  QStringList out;
  for (const QUrl& u : urls) out << absoluteText(u);
  return out;
}

// A JSON list of address texts; absent when the data is not one.
std::optional<QList<QUrl>> decodeList(const QByteArray& data) {
  QJsonParseError error;
  const QJsonDocument doc = QJsonDocument::fromJson(data, &error);
  if (error.error != QJsonParseError::NoError || !doc.isArray()) return std::nullopt;
  QList<QUrl> out;
  for (const QJsonValue& v : doc.array()) {
    if (!v.isString()) return std::nullopt;
    const QUrl url(v.toString(), QUrl::StrictMode);
    if (!url.isValid()) return std::nullopt;
    out << url;
  }
  return out;
}

}  // namespace

std::optional<QList<QUrl>> URLFavoritesStore::urlsFromTexts(const QVariantList& list) {
  if (!std::all_of(list.cbegin(), list.cend(), [](const QVariant& v) { return isText(v); })) return std::nullopt;
  QList<QUrl> urls;
  for (const QVariant& v : list) {
    const QUrl url(v.toString(), QUrl::StrictMode);
    if (url.isValid() && !url.isEmpty()) urls << url;
  }
  return urls;
}

URLFavoritesStore& URLFavoritesStore::appStore() {
  static URLFavoritesStore* store = new URLFavoritesStore();
  return *store;
}

URLFavoritesStore::URLFavoritesStore(CloudKeyValueStore& kv, UserDefaults& defaults, QObject* parent)
    : QObject(parent), kv_(kv), defaults_(defaults) {
  if (const auto data = defaults_.data(key)) {
    if (const auto list = decodeList(*data)) urls_ = *list;
  }
  QPointer<URLFavoritesStore> self(this);
  external_ = ScopedObserver(
      CloudKeyValueStore::didChangeExternallyNotification,
      [self](const Notification& n) {
        if (self) self->importFromCloud(n);
      },
      &kv_);
  // The list loaded here is not pushed: an empty local list must never wipe
  // the one the cloud holds from another machine.
}

void URLFavoritesStore::setUrls(const QList<QUrl>& urls) {
  urls_ = urls;
  pushToCloud(urls_);
  emit urlsChanged(urls_);
}

void URLFavoritesStore::writeLocal(const QList<QUrl>& urls) {
  QJsonArray array;
  for (const QString& t : texts(urls)) array.append(t);
  defaults_.set(key, QJsonDocument(array).toJson(QJsonDocument::Compact));
}

void URLFavoritesStore::pushToCloud(const QList<QUrl>& urls) {
  const QStringList strings = texts(urls);
  print(QStringLiteral("strings[Array<String>]:"));
  print(describe(strings));
  writeLocal(urls);
  kv_.set(key, strings);
  kv_.synchronize();
}

void URLFavoritesStore::importFromCloud(const Notification& n) {
  if (n.userInfo.isEmpty()) return;
  const QVariant changed = n.userInfo.value(CloudKeyValueStore::changedKeysKey);
  if (!isArray(changed)) return;
  QStringList keys;
  for (const QVariant& k : toList(changed)) {
    if (!isText(k)) return;
    keys << k.toString();
  }
  if (!keys.contains(key)) return;
  const QList<QUrl> incoming = urlsFromTexts(kv_.array(key).value_or(QVariantList())).value_or(QList<QUrl>());
  QPointer<URLFavoritesStore> self(this);
  MainQueue::async([self, incoming] {
    if (!self || incoming == self->urls_) return;
    self->urls_ = incoming;
    self->writeLocal(incoming);
    emit self->urlsChanged(incoming);
  });
}

void URLFavoritesStore::clearAll() {
  setUrls({});
  defaults_.remove(key);
  kv_.remove(key);
  kv_.synchronize();
}

}  // namespace vp
