// The favourites shared between machines: one list of addresses kept under
// "favoriteURLs" in the user defaults (JSON data) and in the cloud key-value
// store (a list of texts). Every change made here is written to both; a list
// another machine puts in the cloud replaces this one and is written to the
// user defaults only, so machines never echo each other's changes.
#pragma once

#include "platform/CloudKeyValueStore.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"

#include <QList>
#include <QObject>
#include <QUrl>
#include <QVariantList>

#include <optional>

namespace vp {

class URLFavoritesStore : public QObject {
  Q_OBJECT
 public:
  static inline const QString key = QStringLiteral("favoriteURLs");

  // The addresses a list of texts names, in order: a text that does not
  // parse as a URL is left out, one without a scheme is kept. Nothing when
  // an entry is not text.
  static std::optional<QList<QUrl>> urlsFromTexts(const QVariantList& list);

  // The application's store, made on first use and kept for the run.
  static URLFavoritesStore& appStore();

  explicit URLFavoritesStore(CloudKeyValueStore& kv = CloudKeyValueStore::defaultStore(),
                             UserDefaults& defaults = UserDefaults::standard(), QObject* parent = nullptr);

  QList<QUrl> urls() const { return urls_; }
  // Replaces the list and writes it to both stores.
  void setUrls(const QList<QUrl>& urls);
  // Empties the list and removes the key from both stores.
  void clearAll();

 signals:
  void urlsChanged(const QList<QUrl>& urls);

 private:
  void pushToCloud(const QList<QUrl>& urls);
  void writeLocal(const QList<QUrl>& urls);
  void importFromCloud(const Notification& n);

  CloudKeyValueStore& kv_;
  UserDefaults& defaults_;
  QList<QUrl> urls_;
  ScopedObserver external_;
};

}  // namespace vp
