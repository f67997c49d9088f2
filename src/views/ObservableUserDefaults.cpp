/*
 * Turns the single "defaults changed" notification, which does not say which key changed, into
 * reports per key. Both observers remember the last value of each watched key, read them all again
 * on each notification and report those that differ. One reports through a callback with the new
 * value, the other through a delegate with old and new. Adding a key records its present value as
 * the baseline, so only later changes are reported.
 */
#include "views/ObservableUserDefaults.h"

#include "platform/Print.h"
#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"

namespace vp {

namespace {
QVariant storedValue(const QString& key) { return UserDefaults::standard().object(key); }
}  // namespace

// An invalid QVariant stands for a key with no value: two missing values are the same, and a
// missing one differs from any stored one.
bool sameDefaultsValue(const QVariant& a, const QVariant& b) {
  if (!a.isValid() && !b.isValid()) return true;
  if (!a.isValid() || !b.isValid()) return false;
  return a == b;
}

ObservableUserDefaults::ObservableUserDefaults(QObject* parent) : QObject(parent) {
  token_ = NotificationCenter::defaultCenter().addObserver(
      UserDefaults::didChangeNotification, [this](const Notification&) { userDefaultsDidChange(); }, nullptr,
      this);
}

ObservableUserDefaults::~ObservableUserDefaults() {
  print(QStringLiteral("Inside ObservableUserDefaults->deinit .......identifier[%1]...").arg(identifier));
  // The observer's callback captures `this`, so it is removed before the object goes.
  NotificationCenter::defaultCenter().removeObserver(token_);
}

void ObservableUserDefaults::addKeyToObserve(const QString& key) {
  observedKeys_.insert(key);
  lastKnownValues_[key] = storedValue(key);
}

void ObservableUserDefaults::removeKeyFromObserve(const QString& key) {
  observedKeys_.remove(key);
  lastKnownValues_.erase(key);
}

void ObservableUserDefaults::setObservedKeys(const QStringList& keys) {
  observedKeys_ = QSet<QString>(keys.begin(), keys.end());
  for (const QString& key : keys) lastKnownValues_[key] = storedValue(key);
}

void ObservableUserDefaults::userDefaultsDidChange() {
  // Iterates over a copy, so the callback may add or remove keys without disturbing the loop.
  const QSet<QString> keys = observedKeys_;
  for (const QString& key : keys) {
    auto it = lastKnownValues_.find(key);
    const QVariant oldValue = it == lastKnownValues_.end() ? QVariant() : it->second;
    const QVariant newValue = storedValue(key);
    if (sameDefaultsValue(oldValue, newValue)) continue;
    // Stored before the callback runs, so a check triggered from inside it does not report the
    // same change again.
    lastKnownValues_[key] = newValue;
    if (keyChangedCallback) keyChangedCallback(key, newValue);
  }
}

DynamicDefaultsObserverWrapper::DynamicDefaultsObserverWrapper(const QStringList& initialKeys, QObject* parent)
    : QObject(parent), keys_(initialKeys.begin(), initialKeys.end()) {
  for (const QString& key : initialKeys) {
    const QVariant v = storedValue(key);
    // lastValues_ holds only keys that have a value; looking up an absent one gives an invalid
    // QVariant, which compares as missing.
    if (v.isValid()) lastValues_.insert(key, v);
  }
  // The guarded pointer turns a notification arriving after the wrapper's destruction into a
  // no-op.
  QPointer<DynamicDefaultsObserverWrapper> self(this);
  subscription_ = ScopedObserver(UserDefaults::didChangeNotification, [self](const Notification&) {
    if (self) self->handleDefaultsChange();
  });
}

DynamicDefaultsObserverWrapper::~DynamicDefaultsObserverWrapper() = default;

void DynamicDefaultsObserverWrapper::addKey(const QString& key) {
  keys_.insert(key);
  const QVariant v = storedValue(key);
  if (v.isValid())
    lastValues_.insert(key, v);
  else
    lastValues_.remove(key);
}

void DynamicDefaultsObserverWrapper::removeKey(const QString& key) {
  keys_.remove(key);
  lastValues_.remove(key);
}

void DynamicDefaultsObserverWrapper::handleDefaultsChange() {
  const QSet<QString> keys = keys_;
  for (const QString& key : keys) {
    const QVariant oldValue = lastValues_.value(key);
    const QVariant newValue = storedValue(key);
    if (sameDefaultsValue(oldValue, newValue)) continue;
    if (delegate) delegate->defaultsObserver(this, key, oldValue, newValue);
    if (newValue.isValid())
      lastValues_.insert(key, newValue);
    else
      lastValues_.remove(key);
  }
}

void MyDefaultsObserver::defaultsObserver(DynamicDefaultsObserverWrapper*, const QString& key,
                                          const QVariant& oldValue, const QVariant& newValue) {
  // The three-argument arg() substitutes in one pass, so a value that itself contains "%2" or "%3"
  // is printed unchanged.
  print(QStringLiteral("========> The value for key '%1' changed from %2 to %3")
            .arg(key, describeOptional(oldValue), describeOptional(newValue)));
}

}  // namespace vp
