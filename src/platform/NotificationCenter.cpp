/*
 * Keeps a mutex-guarded list of observers and calls the matching ones on the thread that posts.
 * Registering yields a token, which is what removal takes; a context's destruction removes by
 * token too. Posting copies the matching entries under the lock and calls them after releasing it,
 * so handlers may themselves add, remove or post. A movable owner ties one token to its own
 * lifetime.
 */
#include "platform/NotificationCenter.h"

#include <atomic>

namespace vp {

struct NotificationCenter::Entry {
  Token token;
  QString name;
  Handler handler;
  const QObject* sender;
  // Tells an observer that never had a context from one whose context is gone; the pointer is null
  // in both cases.
  bool hasContext;
  QPointer<const QObject> context;
  // Atomic because removal clears it and delivery reads it, both outside the lock.
  std::atomic<bool> alive{true};
  QMetaObject::Connection contextConnection;
};

NotificationCenter& NotificationCenter::defaultCenter() {
  static NotificationCenter center;
  return center;
}

NotificationCenter::Token NotificationCenter::addObserver(const QString& name, Handler handler,
                                                          const QObject* sender, const QObject* context) {
  auto entry = std::make_shared<Entry>();
  entry->name = name;
  entry->handler = std::move(handler);
  entry->sender = sender;
  entry->hasContext = context != nullptr;
  entry->context = context;
  {
    std::lock_guard lock(mutex_);
    entry->token = next_++;
    entries_.push_back(entry);
  }
  if (context) {
    const Token token = entry->token;
    entry->contextConnection =
        QObject::connect(context, &QObject::destroyed, [this, token] { removeObserver(token); });
  }
  return entry->token;
}

void NotificationCenter::removeObserver(Token token) {
  // Declared outside the locked block so that the entry, and whatever its handler captured, is
  // never destroyed while the mutex is held.
  std::shared_ptr<Entry> removed;
  {
    std::lock_guard lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if ((*it)->token == token) {
        removed = *it;
        entries_.erase(it);
        break;
      }
    }
  }
  if (removed) {
    removed->alive = false;
    QObject::disconnect(removed->contextConnection);
  }
}

void NotificationCenter::post(const QString& name, const QObject* sender, const QVariantMap& userInfo) {
  std::vector<std::shared_ptr<Entry>> targets;
  {
    std::lock_guard lock(mutex_);
    for (const auto& e : entries_) {
      if (!e->name.isEmpty() && e->name != name) continue;
      // An entry bound to a sender also skips posts that carry a null sender.
      if (e->sender && e->sender != sender) continue;
      // Sharing ownership keeps a handler alive while it runs, even if it removes itself.
      targets.push_back(e);
    }
  }
  const Notification n{name, sender, userInfo};
  for (const auto& e : targets) {
    // An observer removed by an earlier one during this delivery is skipped.
    if (!e->alive) continue;
    if (e->hasContext && !e->context) continue;
    e->handler(n);
  }
}

int NotificationCenter::observerCount(const QString& name) const {
  std::lock_guard lock(mutex_);
  int n = 0;
  for (const auto& e : entries_)
    if (e->name == name) ++n;
  return n;
}

ScopedObserver::ScopedObserver(const QString& name, NotificationCenter::Handler handler,
                               const QObject* sender, NotificationCenter& center)
    : center_(&center), token_(center.addObserver(name, std::move(handler), sender)) {}

ScopedObserver::ScopedObserver(ScopedObserver&& other) noexcept
    : center_(other.center_), token_(other.token_) {
  // Tokens start at 1, so 0 marks the moved-from object as owning nothing and its destructor
  // removes nothing.
  other.token_ = 0;
}

ScopedObserver& ScopedObserver::operator=(ScopedObserver&& other) noexcept {
  if (this != &other) {
    // Drops the current observer first; overwriting its token would leave it registered with no
    // owner.
    reset();
    center_ = other.center_;
    token_ = other.token_;
    other.token_ = 0;
  }
  return *this;
}

void ScopedObserver::reset() {
  if (center_ && token_) center_->removeObserver(token_);
  token_ = 0;
}

}  // namespace vp
