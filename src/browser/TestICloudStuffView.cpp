#include "browser/TestICloudStuffView.h"

#include "browser/WebViewSettings.h"
#include "platform/Print.h"
#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"
#include "settings/CloudStore.h"
#include "views/Alerts.h"
#include "views/StoreFollower.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace vp {

// ---- DictView ----

struct DictView::Sync {
  Binding<QMap<QString, AnyCodable>> wrapped;
  bool applying = false;
};

namespace {

QMap<QString, AnyCodable> wrap(const QVariantMap& dict) {
  QMap<QString, AnyCodable> out;
  for (auto it = dict.cbegin(); it != dict.cend(); ++it) out.insert(it.key(), AnyCodable(it.value()));
  return out;
}

QVariantMap unwrap(const QMap<QString, AnyCodable>& dict) {
  QVariantMap out;
  for (auto it = dict.cbegin(); it != dict.cend(); ++it) out.insert(it.key(), it.value().value);
  return out;
}

}  // namespace

DictView::DictView(const QVariantMap& dict, QWidget* parent)
    : QWidget(parent), dict_(dict), sync_(std::make_unique<Sync>()) {
  auto* col = new QVBoxLayout(this);
  getPrefs_ = new QPushButton(QStringLiteral("get prefs for AAAA"), this);
  col->addWidget(getPrefs_, 0, Qt::AlignHCenter);
  list_ = new QListWidget(this);
  col->addWidget(list_);
  connect(getPrefs_, &QPushButton::clicked, this, [this] {
    const QVariant entry = getWebViewSetting(QStringLiteral("AAAA"));
    if (isDictionary(entry))
      setDict(toMap(entry));
    else
      print(QStringLiteral("wha the heck...."));
  });
  sync_->wrapped.set(wrap(dict_));
  // What the cloud copy brings replaces the dictionary.
  sync_->wrapped.observe(
      [this](const QMap<QString, AnyCodable>& value) {
        if (sync_->applying) return;
        dict_ = unwrap(value);
        refresh();
      },
      this);
  iCloudSynced(this, cloudKey, sync_->wrapped);
  refresh();
}

DictView::~DictView() = default;

void DictView::setDict(const QVariantMap& dict) {
  dict_ = dict;
  sync_->applying = true;
  sync_->wrapped.set(wrap(dict_));  // stored in the cloud when it differs
  sync_->applying = false;
  refresh();
}

void DictView::refresh() {
  list_->clear();
  for (auto it = dict_.cbegin(); it != dict_.cend(); ++it)  // ascending order of key
    list_->addItem(it.key() + QStringLiteral(" \u2192 ") + describe(it.value()));
}

QStringList DictView::rows() const {
  QStringList out;
  for (int i = 0; i < list_->count(); ++i) out << list_->item(i)->text();
  return out;
}

// ---- TestICloudStuffView ----

TestICloudStuffView::TestICloudStuffView(URLFavoritesStore& store, Binding<bool> isPresented, QWidget* parent)
    : QWidget(parent), store_(store), isPresented_(isPresented) {
  auto* col = new QVBoxLayout(this);
  dict_ = new DictView({}, this);
  col->addWidget(dict_, 1);
  auto* line = new QFrame(this);
  line->setFrameShape(QFrame::HLine);
  col->addWidget(line);
  auto* footer = new QHBoxLayout;
  footer->setContentsMargins(20, 0, 20, 80);
  clear_ = new QPushButton(QStringLiteral("clear all"), this);
  load_ = new QPushButton(QStringLiteral("Load urls"), this);
  save_ = new QPushButton(QStringLiteral("Save urls"), this);
  dismiss_ = new QPushButton(QStringLiteral("dismiss"), this);
  footer->addWidget(clear_);
  footer->addWidget(load_);
  footer->addWidget(save_);
  footer->addStretch();
  footer->addWidget(dismiss_);
  col->addLayout(footer);

  connect(clear_, &QPushButton::clicked, this, [this] {
    print(QStringLiteral("confirm clearing the cloud store..."));
    if (alert_) return;
    const DestructiveAlert alert = makeDestructiveAlert(this, QString(), QStringLiteral("Are you sure you want to delete???"),
                                                        QStringLiteral("CLEAR"), QStringLiteral("Cancel"));
    connect(alert.destructive, &QPushButton::clicked, this, [this] { store_.clearAll(); });
    alert_ = alert.box;
    alert.box->open();
  });
  connect(load_, &QPushButton::clicked, this, [this] { loadUrls(); });
  connect(save_, &QPushButton::clicked, this, [this] { saveUrls(); });
  connect(dismiss_, &QPushButton::clicked, this, [this] { isPresented_.set(false); });

  // Until the preferences know their values the shared list and browser
  // "AAAA"'s settings read as the factory's: the screen says so, and what
  // changes the list or copies the settings waits.
  auto* follower = new StoreFollower({}, [] {}, this);
  waitNotice_ = new StoreWaitNotice(this, follower);
  col->insertWidget(0, waitNotice_);
  for (QWidget* control : std::initializer_list<QWidget*>{clear_, load_, dict_->getPrefsButton()})
    follower->disableUntilKnown(control);
}

void TestICloudStuffView::loadUrls() {
  // Until the preferences know their values, "AAAA"'s favourites read as
  // the factory's: none of them is the user's to add.
  if (!UserDefaults::standard().knowsItsValues()) return;
  const QVariant entry = getWebViewSetting(QStringLiteral("AAAA"));
  if (!isDictionary(entry)) return;
  const QVariant favorites = toMap(entry).value(WebSettingKeys::favoriteUrls);
  if (!isArray(favorites)) return;
  const std::optional<QList<QUrl>> loaded = URLFavoritesStore::urlsFromTexts(toList(favorites));
  if (!loaded) return;
  print(QStringLiteral("favstringurls = ") + describe(favorites));
  store_.setUrls(store_.urls() + *loaded);
}

void TestICloudStuffView::saveUrls() {
  for (const QString& k : allKeys()) print(QStringLiteral("key = ") + k);
  try {
    const auto mydict = codableValue<QMap<QString, QString>>(CloudKeyValueStore::defaultStore(),
                                                              URLFavoritesStore::key);
    QVariantMap shown;
    for (auto it = mydict.cbegin(); it != mydict.cend(); ++it) shown.insert(it.key(), it.value());
    print(QStringLiteral("got mydict: ") + describe(shown));
  } catch (const iCloudKVSError&) {
    print(QStringLiteral("boo hoo ...."));
  }
}

}  // namespace vp
