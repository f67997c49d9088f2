#include "browser/URLFavoritesStore.h"

#include "browser/WebViewSettings.h"
#include "platform/MainQueue.h"
#include "platform/Print.h"
#include "platform/PropertyList.h"
#include "views/StoreFollower.h"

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
  urls_ = stored();
  // The list read while the user defaults wait for their file is none of
  // the user's: it is read again once they know their values, and whenever
  // their file brings a new one.
  new StoreFollower({key}, [this] { reread(); }, this, defaults_);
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

bool URLFavoritesStore::known() const { return defaults_.knowsItsValues(); }

QList<QUrl> URLFavoritesStore::stored() const {
  if (const auto data = defaults_.data(key)) {
    if (const auto list = decodeList(*data)) return *list;
  }
  return {};
}

void URLFavoritesStore::show(const QList<QUrl>& urls) {
  if (urls == urls_) return;
  urls_ = urls;
  emit urlsChanged(urls_);
}

void URLFavoritesStore::reread() { show(withHeld(stored())); }

void URLFavoritesStore::hold(const HeldEdit& edit) {
  held_.push_back(edit);
  show(withHeld(stored()));
  if (std::exchange(awaitingKnown_, true)) return;
  defaults_.whenItKnowsItsValues(this, [this] { takeKnownValues(); });
}

namespace {

// `list` less one of each of `items`.
QList<QUrl> without(QList<QUrl> list, const QList<QUrl>& items) {
  for (const QUrl& item : items) list.removeOne(item);
  return list;
}

}  // namespace

// Each edit made to `list` by item: the favourites it took out of the list
// it was made on (one for each taken out) go, those it added (as often as
// it added them) follow, in its order.
QList<QUrl> URLFavoritesStore::withHeld(QList<QUrl> list) const {
  for (const HeldEdit& edit : held_) {
    if (edit.clear) {
      list.clear();
      continue;
    }
    list = without(list, without(edit.shown, edit.edited)) + without(edit.edited, edit.shown);
  }
  return list;
}

void URLFavoritesStore::takeKnownValues() {
  awaitingKnown_ = false;
  QList<QUrl> known = stored();
  if (std::exchange(cloudListWaits_, false)) {
    // The list the cloud brought meanwhile replaces this one, as it does
    // once the values are known.
    const QList<QUrl> incoming = urlsFromTexts(kv_.array(key).value_or(QVariantList())).value_or(QList<QUrl>());
    if (incoming != known) writeLocal(incoming);
    known = incoming;
  }
  if (held_.empty()) {
    show(known);
    return;
  }
  const bool clearing = held_.back().clear;
  const QList<QUrl> edited = withHeld(known);
  held_.clear();
  if (clearing)
    clearAll();
  else if (edited != known)
    setUrls(edited);
  else
    show(known);
}

void URLFavoritesStore::setUrls(const QList<QUrl>& urls) {
  if (!known()) {
    hold({urls_, urls, false});
    return;
  }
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
    if (!self) return;
    if (!self->known()) {
      // Taken once the values are known, over what the defaults hold then.
      self->cloudListWaits_ = true;
      if (!std::exchange(self->awaitingKnown_, true))
        self->defaults_.whenItKnowsItsValues(self, [self] {
          if (self) self->takeKnownValues();
        });
      return;
    }
    if (incoming == self->urls_) return;
    self->urls_ = incoming;
    self->writeLocal(incoming);
    emit self->urlsChanged(incoming);
  });
}

void URLFavoritesStore::clearAll() {
  if (!known()) {
    hold({urls_, {}, true});
    return;
  }
  setUrls({});
  defaults_.remove(key);
  kv_.remove(key);
  kv_.synchronize();
}

}  // namespace vp
