// A value that announces every assignment: observers of the owner are told
// before the value changes, and every subscriber receives the assigned value,
// also when it equals the previous one. A new subscriber receives the current
// value at once.
#pragma once

#include <QtGlobal>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace vp {

// Ends a subscription when cancelled or destroyed. Movable, not copyable.
class Cancellable {
 public:
  Cancellable() = default;
  explicit Cancellable(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
  ~Cancellable() { cancel(); }
  Cancellable(Cancellable&& other) noexcept : cancel_(std::exchange(other.cancel_, nullptr)) {}
  Cancellable& operator=(Cancellable&& other) noexcept {
    if (this != &other) {
      cancel();
      cancel_ = std::exchange(other.cancel_, nullptr);
    }
    return *this;
  }
  Cancellable(const Cancellable&) = delete;
  Cancellable& operator=(const Cancellable&) = delete;

  void cancel() {
    if (auto c = std::exchange(cancel_, nullptr)) c();
  }
  bool active() const { return static_cast<bool>(cancel_); }

 private:
  std::function<void()> cancel_;
};

// A bag of subscriptions that lives as long as its owner.
class CancellableSet {
 public:
  void insert(Cancellable c) { items_.push_back(std::move(c)); }
  void clear() { items_.clear(); }
  size_t size() const { return items_.size(); }

 private:
  std::vector<Cancellable> items_;
};

template <class T>
class Published {
 public:
  using Handler = std::function<void(const T&)>;

  Published() : value_() {}
  explicit Published(T initial) : value_(std::move(initial)) {}
  Published(const Published&) = delete;
  Published& operator=(const Published&) = delete;

  const T& value() const { return value_; }
  const T& operator()() const { return value_; }
  operator const T&() const { return value_; }

  // Called before every assignment (the owner's "will change" announcement).
  void setWillChange(std::function<void()> willChange) { willChange_ = std::move(willChange); }

  void set(T v) {
    if (willChange_) willChange_();
    value_ = std::move(v);
    deliver();
  }
  Published& operator=(T v) {
    set(std::move(v));
    return *this;
  }
  // An assignment made in place, announced like any other: a record added
  // to a long list without copying the list first.
  template <class Change>
  void modify(Change&& change) {
    if (willChange_) willChange_();
    change(value_);
    deliver();
  }

  // Delivers the current value at once (unless `deliverCurrent` is false),
  // then every assigned value, until the returned token ends.
  [[nodiscard]] Cancellable sink(Handler handler, bool deliverCurrent = true) {
    auto sub = std::make_shared<Sub>(Sub{std::move(handler), true});
    subs_->push_back(sub);
    if (deliverCurrent) {
      T copy = value_;
      sub->handler(copy);
    }
    std::weak_ptr<Sub> weak = sub;
    std::weak_ptr<std::vector<std::shared_ptr<Sub>>> list = subs_;
    return Cancellable([weak, list] {
      auto s = weak.lock();
      if (!s) return;
      s->alive = false;
      if (auto l = list.lock()) std::erase(*l, s);
    });
  }

  int subscriberCount() const { return int(subs_->size()); }

 private:
  struct Sub {
    Handler handler;
    bool alive;
  };

  void deliver() {
    if (subs_->empty()) return;
    // Subscribers may subscribe, cancel or reassign while being told.
    auto snapshot = *subs_;
    T copy = value_;
    for (auto& s : snapshot)
      if (s->alive) s->handler(copy);
  }

  T value_;
  std::function<void()> willChange_;
  std::shared_ptr<std::vector<std::shared_ptr<Sub>>> subs_ =
      std::make_shared<std::vector<std::shared_ptr<Sub>>>();
};

}  // namespace vp
