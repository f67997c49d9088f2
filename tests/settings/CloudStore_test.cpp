/*
 * Checks typed values kept as JSON bytes in a key-value store, and a screen value tied to one of
 * its keys. setCodable() encodes and codableValue() decodes, and both report trouble by throwing
 * iCloudKVSError, whose kind tells a missing value from a bad one. iCloudSynced() builds on the
 * same storage but prints such errors instead. The default store is shared by the tests, so those
 * that need it empty clear it first.
 */
#include "settings/CloudStore.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QLabel>

#include <limits>

#include "support/TestSupport.h"

using namespace vp;

namespace {

CloudKeyValueStore& store() { return CloudKeyValueStore::defaultStore(); }

void clearStore() {
  for (const QString& key : store().allKeys()) store().remove(key);
  store().synchronize();
}

// T appears in no argument, so callers must name it: the same bytes can decode as one type and
// fail as another.
template <class T>
iCloudKVSError::Kind failureOf(const QString& key) {
  try {
    codableValue<T>(store(), key);
  } catch (const iCloudKVSError& e) {
    return e.kind();
  }
  // ADD_FAILURE does not leave the function, so a value must still be returned. The test fails
  // even if the caller expected that very kind.
  ADD_FAILURE() << "no error for " << key.toStdString();
  return iCloudKVSError::Kind::noDataFound;
}

}  // namespace

TEST(CloudHelpersTest, CodableValuesRoundTripAndFailClearly) {
  clearStore();
  EXPECT_TRUE(allKeys().isEmpty());

  EXPECT_EQ(failureOf<QString>("never"), iCloudKVSError::Kind::noDataFound);
  // A value stored as text rather than bytes counts as no data, just like a key that was never
  // set.
  store().set("text", QStringLiteral("not data"));
  EXPECT_EQ(failureOf<QString>("text"), iCloudKVSError::Kind::noDataFound);

  const QMap<QString, QString> favourites{{"AAAA", "https://a.test"}, {"BBBB", "https://b.test"}};
  setCodable(store(), favourites, "zfav");
  // The extra parentheses keep the comma between the template arguments from splitting the macro's
  // arguments.
  EXPECT_EQ((codableValue<QMap<QString, QString>>(store(), "zfav")), favourites);
  setCodable(store(), QStringList{"x", "y"}, "list");
  EXPECT_EQ(codableValue<QStringList>(store(), "list"), QStringList({"x", "y"}));
  setCodable(store(), qint64(42), "answer");
  EXPECT_EQ(store().data("answer"), QByteArray("42"));
  EXPECT_EQ(codableValue<qint64>(store(), "answer"), 42);

  // The bytes are valid JSON, but an object where a list is wanted: that is a decoding failure,
  // not missing data.
  EXPECT_EQ(failureOf<QStringList>("zfav"), iCloudKVSError::Kind::decodingFailed);
  store().set("broken", QByteArray("{\"a\":"));
  EXPECT_EQ(failureOf<QString>("broken"), iCloudKVSError::Kind::decodingFailed);

  try {
    setCodable(store(), AnyCodable(QDateTime::currentDateTime()), "date");
    ADD_FAILURE() << "a date encoded";
  } catch (const iCloudKVSError& e) {
    EXPECT_EQ(e.kind(), iCloudKVSError::Kind::encodingFailed);
    EXPECT_EQ(e.description(), "encodingFailed(Unsupported type Date)");
  }
  // Encoding fails before anything is stored, so the key stays absent.
  EXPECT_FALSE(store().object("date").isValid());

  // The keys come sorted, not in the order they were set. Undecodable entries are listed too;
  // "never" and "date" were not stored.
  EXPECT_EQ(allKeys(), QStringList({"answer", "broken", "list", "text", "zfav"}));
}

// Integers are kept as JSON integers and read back as integers, exactly,
// up to the ends of 64 bits, where a real would round them to 2^63.
TEST(CloudHelpersTest, IntegersNearTheEndsOf64BitsReadBackExactly) {
  const qint64 max = std::numeric_limits<qint64>::max(), min = std::numeric_limits<qint64>::min();
  // Just below 2^63 neighbouring doubles lie 1024 apart. max - 511 is 2^63 - 512, a tie that
  // rounds up to 2^63, while max - 512 rounds down to 2^63 - 1024, so a detour through a double
  // would show on either side.
  for (const qint64 n : {max, max - 1, max - 511, max - 512, min, min + 1, qint64(1) << 62}) {
    setCodable(store(), n, "big");
    EXPECT_EQ(codableValue<qint64>(store(), "big"), n) << n;
    const AnyCodable any = codableValue<AnyCodable>(store(), "big");
    EXPECT_EQ(any.value.typeId(), QMetaType::LongLong) << n;
    EXPECT_EQ(any.value.toLongLong(), n) << n;
  }
  // A real of that size is a real still, and no integer.
  store().set("big", QByteArray("9.3e18"));
  // 9.3e18 lies above 2^63, about 9.22e18, so it fits no qint64 although it is a whole number.
  EXPECT_EQ(codableValue<AnyCodable>(store(), "big").value.typeId(), QMetaType::Double);
  EXPECT_EQ(failureOf<qint64>("big"), iCloudKVSError::Kind::decodingFailed);
  store().remove("big");
}

TEST(CloudHelpersTest, AnyCodableDecodesEachKindAndComparesOddly) {
  struct Case {
    const char* json;
    QVariant expected;
  };
  const Case cases[] = {
      {"true", true},
      {"42", qint64(42)},
      {"2.5", 2.5},
      {"\"x\"", QStringLiteral("x")},
      {"[1, \"a\"]", QVariantList{qint64(1), QStringLiteral("a")}},
      {"{\"k\": [true]}", QVariantMap{{"k", QVariantList{true}}}},
  };
  for (const Case& c : cases) {
    const AnyCodable decoded = AnyCodable::fromJson(parseJsonData(c.json));
    EXPECT_EQ(decoded.value, c.expected) << c.json;
    // QVariant compares numbers by value across types, so 42 and 42.0 would pass the check above;
    // the type needs its own.
    EXPECT_EQ(decoded.value.typeId(), c.expected.typeId()) << c.json;
    // And back to the same JSON.
    EXPECT_EQ(parseJsonData(jsonData(decoded.toJson())), parseJsonData(c.json)) << c.json;
  }
  try {
    AnyCodable::fromJson(parseJsonData("null"));
    ADD_FAILURE() << "null decoded";
  } catch (const JsonCodingError& e) {
    EXPECT_EQ(e.description(), "Unsupported type");
  }

  // Equality here is narrower than it looks: two true values differ, and so do two empty lists.
  // Integers match whatever their width, but 1 and 1.0 do not. Do not rely on it to tell whether
  // such a value changed.
  EXPECT_FALSE(AnyCodable(true) == AnyCodable(true));
  EXPECT_TRUE(AnyCodable(QStringLiteral("a")) == AnyCodable(QStringLiteral("a")));
  EXPECT_FALSE(AnyCodable(qint64(1)) == AnyCodable(1.0));
  EXPECT_TRUE(AnyCodable(qint64(1)) == AnyCodable(1));
  EXPECT_FALSE(AnyCodable(QVariantList{}) == AnyCodable(QVariantList{}));
}

TEST(CloudHelpersTest, SyncedValueLoadsOnShowSavesOnChangeAndFollowsOutsideChanges) {
  clearStore();
  setCodable(store(), QStringLiteral("stored"), "myText");

  QLabel label;
  Binding<QString> value(QStringLiteral("screen"));
  iCloudSynced(&label, "myText", value);
  EXPECT_EQ(value.get(), "screen");  // nothing before the screen shows
  label.show();
  EXPECT_EQ(value.get(), "stored");

  value.set(QStringLiteral("typed"));
  EXPECT_EQ(codableValue<QString>(store(), "myText"), "typed");

  // Another process writes the key; our store announces it and the screen
  // takes the new value.
  CloudKeyValueStore other(store().folder());
  // A second store object on the same folder plays the other process, so the change reaches ours
  // through the folder and not through shared memory.
  setCodable(other, QStringLiteral("from elsewhere"), "myText");
  ASSERT_TRUE(vptest::waitUntil([&] {
    store().synchronize();
    return value.get() == "from elsewhere";
  }));

  // Undecodable data is reported and the value stays.
  vptest::CapturedOutput out;
  // Valid JSON, but an array where a text is wanted.
  store().set("myText", QByteArray("[1]"));
  // Loading happens on show, so the label is hidden and shown again to make it read the key once
  // more.
  label.hide();
  label.show();
  EXPECT_EQ(value.get(), "from elsewhere");
  EXPECT_TRUE(out.contains("iCloud load error for myText: decodingFailed("));
}

TEST(CloudHelpersTest, UnencodableValueIsReportedAndNotStored) {
  clearStore();
  QLabel label;
  Binding<AnyCodable> value;
  iCloudSynced(&label, "dated", value);
  label.show();
  vptest::CapturedOutput out;
  // The failure must not escape from set() as an exception; it is only printed, and the key stays
  // absent.
  value.set(AnyCodable(QDateTime::currentDateTime()));
  EXPECT_TRUE(out.contains("iCloud save error for dated: encodingFailed(Unsupported type Date)"));
  EXPECT_FALSE(store().object("dated").isValid());
}
