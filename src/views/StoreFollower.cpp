#include "views/StoreFollower.h"

namespace vp {

StoreFollower::StoreFollower(const QStringList& keys, std::function<void()> reread, QObject* owner,
                             UserDefaults& store)
    : QObject(owner), keys_(keys), reread_(std::move(reread)), known_(store.knowsItsValues()) {
  // A value the file brings while the store does not know its values yet
  // (a version merged in before a set-aside file is finished) is read all
  // the same: it is the best the store has, and nothing is built on it.
  connect(&store, &UserDefaults::changedInFile, this, [this](const QString& key) {
    if (keys_.contains(key)) reread_();
  });
  if (!known_) {
    store.whenItKnowsItsValues(this, [this] {
      known_ = true;
      emit knownChanged(true);
      reread_();
    });
  }
}

}  // namespace vp
