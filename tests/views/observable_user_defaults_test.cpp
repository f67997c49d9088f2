/*
 * These tests change values in the process-wide defaults store and check what its observers are
 * told, then do the same for a follower of a store backed by a file. The fixture's tests share one
 * store, so its two keys are removed before and after each of them. In most of these tests an
 * observer is attached, a value is set or removed, and the recorded calls are checked right after,
 * with no event loop run in between. The follower test has to wait instead, because its changes
 * arrive through the file.
 */
#include "platform/UserDefaults.h"
#include "support/TestSupport.h"
#include "views/ObservableUserDefaults.h"
#include "views/StoreFollower.h"
#include "platform/InPlaceWriter.h"
#include "platform/PropertyList.h"

#include <gtest/gtest.h>

#include <QVariantMap>

#include <memory>
#include <utility>
#include <vector>

using vp::ObservableUserDefaults;
using vp::UserDefaults;

namespace {

// One call of the watcher's callback. An invalid value means the key was removed.
struct Report {
  QString key;
  QVariant value;
};

class ObservableUserDefaultsTest : public ::testing::Test {
 protected:
  // Runs before a test makes its watcher, so these removals never show up among its reports.
  void SetUp() override {
    for (const QString& k : {kA, kB}) defaults().remove(k);
  }
  void TearDown() override { SetUp(); }
  static UserDefaults& defaults() { return UserDefaults::standard(); }

  // The callback keeps a reference to `out`, so the vector must outlive the returned watcher. The
  // tests declare the vector first, which makes it the last of the two to be destroyed.
  std::unique_ptr<ObservableUserDefaults> watcher(std::vector<Report>& out, const QStringList& keys) {
    auto o = std::make_unique<ObservableUserDefaults>();
    for (const QString& k : keys) o->addKeyToObserve(k);
    o->keyChangedCallback = [&out](const QString& key, const QVariant& v) { out.push_back({key, v}); };
    return o;
  }

  const QString kA = QStringLiteral("testObservedA");
  const QString kB = QStringLiteral("testObservedB");
};

TEST_F(ObservableUserDefaultsTest, ReportsFirstWriteAndRemovalOfAnAbsentKey) {
  std::vector<Report> reports;
  auto o = watcher(reports, {kA});
  defaults().set(kA, QStringLiteral("one"));
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].key, kA);
  EXPECT_EQ(reports[0].value, QVariant(QStringLiteral("one")));
  // A removal counts as a change too: it arrives as a second report whose value is an invalid
  // QVariant.
  defaults().remove(kA);
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_FALSE(reports[1].value.isValid());
}

TEST_F(ObservableUserDefaultsTest, EqualValuesAndUnwatchedKeysReportNothing) {
  const QVariantMap dict{{"AAAA", QVariantMap{{"homeurl", "x"}, {"requireauthentication", false}}},
                         {"list", QVariantList{1, 2.5, "t"}}};
  // Stored before the watcher exists, so the dictionary is the value that later writes are
  // compared with.
  defaults().set(kA, dict);
  std::vector<Report> reports;
  auto o = watcher(reports, {kA});
  defaults().set(kA, QVariantMap(dict));  // the same dictionary written back
  defaults().set(kB, 42);                 // not watched
  EXPECT_TRUE(reports.empty());
  // One added entry makes the dictionaries differ, and the single report carries the whole new
  // dictionary, not just the entry.
  QVariantMap changed = dict;
  changed.insert("extra", true);
  defaults().set(kA, changed);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].value.toMap(), changed);
}

TEST_F(ObservableUserDefaultsTest, OneNotificationReportsEachChangedKeyAndEachInstance) {
  std::vector<Report> first, second;
  auto a = watcher(first, {kA, kB});
  auto b = watcher(second, {kA});
  // Both instances watch this key, so one write gives each its own report. After the write to kB
  // the counts are 2 and 1.
  defaults().set(kA, 1);
  EXPECT_EQ(first.size(), 1u);
  EXPECT_EQ(second.size(), 1u);
  // Only the first instance watches kB.
  defaults().set(kB, 2);
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[1].key, kB);
  EXPECT_EQ(second.size(), 1u);
}

TEST_F(ObservableUserDefaultsTest, EmptyKeySetStopsReportsAndKeepsOldValues) {
  std::vector<Report> reports;
  auto o = watcher(reports, {kA});
  // Emptying the key set silences the watcher but leaves its remembered value for kA. Removing the
  // key by name drops that value, even though the key is no longer in the set.
  o->setObservedKeys({});
  defaults().set(kA, 5);
  EXPECT_TRUE(reports.empty());
  EXPECT_EQ(o->lastKnownValues().count(kA), 1u);
  o->removeKeyFromObserve(kA);
  EXPECT_EQ(o->lastKnownValues().count(kA), 0u);
}

TEST_F(ObservableUserDefaultsTest, ReleasePrintsItsIdentifierAndStopsReports) {
  std::vector<Report> reports;
  auto o = watcher(reports, {kA});
  o->identifier = QStringLiteral("tab-AAAA");
  // Capturing has to start before the reset, since the line is printed while the watcher is
  // destroyed.
  vptest::CapturedOutput out;
  o.reset();
  EXPECT_TRUE(out.lines().contains(QStringLiteral("Inside ObservableUserDefaults->deinit .......identifier[tab-AAAA]...")));
  defaults().set(kA, 7);
  EXPECT_TRUE(reports.empty());
}

TEST_F(ObservableUserDefaultsTest, DelegateObserverGetsOldAndNewValues) {
  struct Recorder : vp::DynamicDefaultsObserverDelegate {
    std::vector<std::pair<QVariant, QVariant>> changes;
    void defaultsObserver(vp::DynamicDefaultsObserverWrapper*, const QString&, const QVariant& o,
                          const QVariant& n) override {
      changes.emplace_back(o, n);
    }
  } recorder;
  // Written before the wrapper is made, so the first recorded change starts from "old" and not
  // from an absent value.
  defaults().set(kA, QStringLiteral("old"));
  vp::DynamicDefaultsObserverWrapper wrapper({kA});
  wrapper.delegate = &recorder;
  defaults().set(kA, QStringLiteral("new"));
  defaults().remove(kA);
  ASSERT_EQ(recorder.changes.size(), 2u);
  EXPECT_EQ(recorder.changes[0].first.toString(), QStringLiteral("old"));
  EXPECT_EQ(recorder.changes[0].second.toString(), QStringLiteral("new"));
  EXPECT_FALSE(recorder.changes[1].second.isValid());

  vptest::CapturedOutput out;
  vp::MyDefaultsObserver printer;
  // Called directly, without a change in the store, to check the wording alone: an invalid old
  // value prints as nil and 3 prints as Optional(3).
  printer.defaultsObserver(&wrapper, kA, QVariant(), 3);
  EXPECT_EQ(out.lines().value(0),
            QStringLiteral("========> The value for key 'testObservedA' changed from nil to Optional(3)"));
}

// The wrapper holds its delegate weakly: a delegate that goes first is
// never called again.
TEST_F(ObservableUserDefaultsTest, ADelegateThatGoesFirstIsNotCalled) {
  struct Recorder : vp::DynamicDefaultsObserverDelegate {
    // Points at a counter outside the recorder, so the count can still be read after the recorder
    // is deleted.
    int* calls;
    explicit Recorder(int* c) : calls(c) {}
    void defaultsObserver(vp::DynamicDefaultsObserverWrapper*, const QString&, const QVariant&,
                          const QVariant&) override {
      ++*calls;
    }
  };
  int calls = 0;
  vp::DynamicDefaultsObserverWrapper wrapper({kA});
  auto* recorder = new Recorder(&calls);
  wrapper.delegate = recorder;
  defaults().set(kA, 1);
  EXPECT_EQ(calls, 1);
  // The wrapper's delegate is deliberately not cleared first; the next write must find it gone by
  // itself, leaving the count at 1.
  delete recorder;
  defaults().set(kA, 2);
  EXPECT_EQ(calls, 1);
}

}  // namespace

// A follower has its owner read again once the store knows its values (the
// file read whole) and whenever the file brings a value of one of its keys;
// this process's own writes and the other keys are not its business.
TEST(StoreFollower, RereadsWhenTheStoreKnowsItsValuesAndWhenTheFileBringsItsKeys) {
  const QString path = vptest::freshFolder("follower") + "/Follower.plist";
  QVariantMap file{{"followed", "from the file"}, {"other", 1}};
  // The writer is set up before the store opens the same path, so the store starts out without its
  // values, as the assertion below requires.
  vptest::InPlaceWriter writer(path, vp::writePropertyList(file), {1000, 0, 1, 0, 2000});
  UserDefaults store(path);
  ASSERT_FALSE(store.knowsItsValues());
  QObject owner;
  QStringList seen;
  // The callback reads the store again each time, and records "-" if the key has no value.
  auto* follower = new vp::StoreFollower({"followed"}, [&] { seen << store.string("followed").value_or("-"); },
                                         &owner, store);
  bool told = false;
  QObject::connect(follower, &vp::StoreFollower::knownChanged, &owner, [&](bool known) { told = known; });
  EXPECT_FALSE(follower->known());

  ASSERT_TRUE(vptest::waitUntil([&] { return store.knowsItsValues(); }, 60000));
  EXPECT_TRUE(writer.finish());
  EXPECT_TRUE(follower->known());
  EXPECT_TRUE(told);
  // How often the follower reread while the file was arriving is left open; only the last value
  // read matters.
  ASSERT_FALSE(seen.isEmpty());
  EXPECT_EQ(seen.last(), "from the file");

  seen.clear();
  // The file then gets the same "ours" together with a new value for the other key. Waiting until
  // `other` is 2 proves that the file was read, so an empty list means the follower stayed quiet
  // and not that the news was still on its way.
  store.set("followed", "ours");
  file.insert("followed", "ours");
  file.insert("other", 2);
  ASSERT_TRUE(vptest::writeStoreFile(path, file));
  ASSERT_TRUE(vptest::waitUntil([&] { return store.integer("other") == 2; }));
  EXPECT_TRUE(seen.isEmpty());

  // Now the file disagrees with the store about the followed key, which must cause exactly one
  // reread.
  file.insert("followed", "theirs");
  ASSERT_TRUE(vptest::writeStoreFile(path, file));
  ASSERT_TRUE(vptest::waitUntil([&] { return !seen.isEmpty(); }));
  EXPECT_EQ(seen, QStringList{"theirs"});

  // Made once the store knows its values, a follower knows them at once.
  EXPECT_TRUE(vp::StoreFollower({"followed"}, [] {}, &owner, store).known());
}
