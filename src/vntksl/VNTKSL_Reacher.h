// Whether the host of a URL can be reached: the host is resolved and the
// kernel asked for a route to one of its addresses (no packet is sent). The
// answer is given once it is known and again on each change, re-checked
// whenever links, addresses or routes change.
#pragma once

#include <QUrl>

#include <functional>
#include <memory>

namespace vntksl {

class VNTKSL_Reacher {
 public:
  using Reachability = std::function<void(bool reachable)>;
  using Block = std::function<void()>;

  // A monitor whose reports go to `reachability`, on the global queue of
  // default quality of service, until it is destroyed; nothing when the URL
  // has no host.
  static std::unique_ptr<VNTKSL_Reacher> reachForHostAtURL(const QUrl& url, Reachability reachability);
  static std::unique_ptr<VNTKSL_Reacher> reachForHostAtURL(const QUrl& url, Block canReach, Block cannotReach);

  // Checked now.
  bool canReachNow() const;

  ~VNTKSL_Reacher();
  VNTKSL_Reacher(const VNTKSL_Reacher&) = delete;
  VNTKSL_Reacher& operator=(const VNTKSL_Reacher&) = delete;

  struct State;

 private:
  explicit VNTKSL_Reacher(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

// Whether the kernel has a route to one of the addresses `host` resolves to.
bool hostIsRoutable(const QString& host, quint16 port);

}  // namespace vntksl
