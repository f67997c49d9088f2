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

void StoreFollower::disableUntilKnown(QWidget* control) {
  if (known_) return;
  control->setEnabled(false);
  connect(this, &StoreFollower::knownChanged, control, [control] { control->setEnabled(true); });
}

QString waitingForValuesText() { return QStringLiteral("Waiting for the preferences to be read\u2026"); }

StoreWaitNotice::StoreWaitNotice(QWidget* parent, StoreFollower* follower) : QLabel(parent) {
  setObjectName(QStringLiteral("storeWaitNotice"));
  setTextFormat(Qt::PlainText);
  setWordWrap(true);
  setAlignment(Qt::AlignCenter);
  setText(waitingForValuesText());
  if (!follower) follower = new StoreFollower({}, [] {}, this);
  setHidden(follower->known());
  connect(follower, &StoreFollower::knownChanged, this, [this](bool known) { setHidden(known); });
}

}  // namespace vp
