// A process-wide notification centre: named notifications with an optional
// sender and a user-info dictionary, delivered synchronously on the posting
// thread to every observer registered for that name.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <mutex>
#include <vector>

namespace vp {

struct Notification {
  QString name;
  const QObject* sender = nullptr;
  QVariantMap userInfo;
};

class NotificationCenter {
 public:
  using Token = quint64;
  using Handler = std::function<void(const Notification&)>;

  static NotificationCenter& defaultCenter();
  NotificationCenter() = default;
  NotificationCenter(const NotificationCenter&) = delete;
  NotificationCenter& operator=(const NotificationCenter&) = delete;

  // Observes `name` (an empty name observes every notification). When
  // `sender` is given, only that sender's posts are delivered. When
  // `context` is given, the observer is removed when it is destroyed and is
  // never called after that.
  Token addObserver(const QString& name, Handler handler, const QObject* sender = nullptr,
                    const QObject* context = nullptr);
  void removeObserver(Token token);

  void post(const QString& name, const QObject* sender = nullptr, const QVariantMap& userInfo = {});
  void post(const Notification& n) { post(n.name, n.sender, n.userInfo); }

  int observerCount(const QString& name) const;

 private:
  struct Entry;
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<Entry>> entries_;
  Token next_ = 1;
};

// Removes its observer when destroyed; movable, so a screen can hold one per
// observed name.
class ScopedObserver {
 public:
  ScopedObserver() = default;
  ScopedObserver(const QString& name, NotificationCenter::Handler handler,
                 const QObject* sender = nullptr,
                 NotificationCenter& center = NotificationCenter::defaultCenter());
  ~ScopedObserver() { reset(); }
  ScopedObserver(ScopedObserver&& other) noexcept;
  ScopedObserver& operator=(ScopedObserver&& other) noexcept;
  ScopedObserver(const ScopedObserver&) = delete;
  ScopedObserver& operator=(const ScopedObserver&) = delete;
  void reset();
  bool active() const { return token_ != 0; }

 private:
  NotificationCenter* center_ = nullptr;
  NotificationCenter::Token token_ = 0;
};

}  // namespace vp
