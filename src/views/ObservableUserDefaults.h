// Watches chosen keys of the standard user defaults and reports each change
// of a watched key's stored value (property-list equality) to one callback.
#pragma once

#include "platform/NotificationCenter.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <map>

namespace vp {

// Two stored values are the same when both are absent, or both present and
// equal as property lists.
bool sameDefaultsValue(const QVariant& a, const QVariant& b);

class ObservableUserDefaults : public QObject {
  Q_OBJECT
 public:
  using Callback = std::function<void(const QString& key, const QVariant& newValue)>;

  explicit ObservableUserDefaults(QObject* parent = nullptr);
  ~ObservableUserDefaults() override;

  void addKeyToObserve(const QString& key);
  void removeKeyFromObserve(const QString& key);
  void setObservedKeys(const QStringList& keys);

  QString identifier;
  Callback keyChangedCallback;

  QSet<QString> observedKeys() const { return observedKeys_; }
  // Last known values; an invalid QVariant stands for an absent value.
  const std::map<QString, QVariant>& lastKnownValues() const { return lastKnownValues_; }

 private:
  void userDefaultsDidChange();

  std::map<QString, QVariant> lastKnownValues_;
  QSet<QString> observedKeys_;
  NotificationCenter::Token token_ = 0;
};

// The delegate-based observer: reports old and new values of its keys.
class DynamicDefaultsObserverWrapper;

// An object of its own: the wrapper holds it weakly, and one that goes
// first is no longer called.
class DynamicDefaultsObserverDelegate : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  ~DynamicDefaultsObserverDelegate() override = default;
  virtual void defaultsObserver(DynamicDefaultsObserverWrapper* observer, const QString& key,
                                const QVariant& oldValue, const QVariant& newValue) = 0;
};

class DynamicDefaultsObserverWrapper : public QObject {
  Q_OBJECT
 public:
  explicit DynamicDefaultsObserverWrapper(const QStringList& initialKeys, QObject* parent = nullptr);
  ~DynamicDefaultsObserverWrapper() override;

  void addKey(const QString& key);
  void removeKey(const QString& key);

  QPointer<DynamicDefaultsObserverDelegate> delegate;  // not owned

 private:
  void handleDefaultsChange();

  QSet<QString> keys_;
  QVariantMap lastValues_;
  ScopedObserver subscription_;
};

// A sample delegate that prints every change.
class MyDefaultsObserver : public DynamicDefaultsObserverDelegate {
 public:
  DynamicDefaultsObserverWrapper* observer = nullptr;
  void defaultsObserver(DynamicDefaultsObserverWrapper* observer, const QString& key,
                        const QVariant& oldValue, const QVariant& newValue) override;
};

}  // namespace vp
