// The favourites shared between machines: one list of addresses kept under
// "favoriteURLs" in the user defaults (JSON data) and in the cloud key-value
// store (a list of texts). Every change made here is written to both; a list
// another machine puts in the cloud replaces this one and is written to the
// user defaults only, so machines never echo each other's changes.
//
// The list follows the user defaults: it is read again once they know their
// values (another program may still be writing their file at the start) and
// whenever their file brings a new list. Until they know their values
// nothing is written: a change made meanwhile is held as the favourites it
// adds and takes out, shown over the list read, and made to the list the
// defaults learn, by item, before it is written; a list the cloud brings
// meanwhile is taken then.
#pragma once

#include "platform/CloudKeyValueStore.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"

#include <QList>
#include <QObject>
#include <QUrl>
#include <QVariantList>

#include <optional>
#include <vector>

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
  // Replaces the list and writes it to both stores (while the user defaults
  // do not know their values: see above).
  void setUrls(const QList<QUrl>& urls);
  // Empties the list and removes the key from both stores.
  void clearAll();

  // Whether the list is the user's: the user defaults know their values.
  bool known() const;

 signals:
  void urlsChanged(const QList<QUrl>& urls);

 private:
  void pushToCloud(const QList<QUrl>& urls);
  void writeLocal(const QList<QUrl>& urls);
  void importFromCloud(const Notification& n);
  // The list the user defaults hold.
  QList<QUrl> stored() const;
  // Shows `urls` (read, never written).
  void show(const QList<QUrl>& urls);
  void reread();
  // A change made while the user defaults do not know their values: the
  // list shown then and the one asked for, or a clearing.
  struct HeldEdit {
    QList<QUrl> shown, edited;
    bool clear = false;
  };
  void hold(const HeldEdit& edit);
  QList<QUrl> withHeld(QList<QUrl> list) const;
  void takeKnownValues();

  CloudKeyValueStore& kv_;
  UserDefaults& defaults_;
  QList<QUrl> urls_;
  ScopedObserver external_;
  std::vector<HeldEdit> held_;
  bool cloudListWaits_ = false;  // the cloud brought a list while not known
  bool awaitingKnown_ = false;
};

}  // namespace vp
