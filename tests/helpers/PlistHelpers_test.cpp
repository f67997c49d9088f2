/*
 * Checks the helpers that delete preferences, carry dictionaries as Base64 text, save property
 * lists, and filter or load settings from bundle resources. Encoding gives a JSON array of
 * one-entry objects; decoding takes that, a plain JSON object or a property list, and the property
 * list route also copies the decoded bytes to testdata.txt on the desktop. Printed lines are
 * checked as part of the behaviour. The standard defaults, the main bundle and the desktop folder
 * are shared between tests, so leftovers from one can be seen by another.
 */
#include "helpers/PlistHelpers.h"

#include "platform/Bundle.h"
#include "platform/Folders.h"
#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"
#include "support/SmallDisk.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <functional>
#include <limits>

using namespace vp;

namespace {

UserDefaults& defaults() { return UserDefaults::standard(); }

QByteArray desktopCopy() {
  QFile f(QDir(Folders::desktop()).filePath("testdata.txt"));
  // The marker differs from an empty file and from the contents expected below, so a copy that was
  // never written cannot pass.
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// A bundle whose resources folder holds the given property lists.
class ResourcesFixture : public testing::Test {
 protected:
  void SetUp() override {
    folder_ = vptest::freshFolder("resources");
    Bundle::main().setResourcePathOverride(folder_);
  }
  // GoogleTest runs this even after a failed assertion in the test body, so the shared bundle does
  // not keep the override.
  void TearDown() override { Bundle::main().setResourcePathOverride(QString()); }
  // A failed ASSERT leaves just this function, which has to return void for it; the calling test
  // goes on.
  void addResource(const QString& name, const QVariant& root) {
    ASSERT_TRUE(writePropertyListFile(folder_ + "/" + name, root));
  }
  QString folder_;
};

}  // namespace

TEST(DeleteAllMyKeys, RemovesTheKeysOnALaterTurnInOrder) {
  defaults().set("prefA", 1);
  defaults().set("prefB", 2);
  vptest::CapturedOutput out;
  deleteAllMyKeys(defaults(), QStringList{"prefB", "prefA", "prefMissing"});
  // The call merely schedules the work. The key goes when the event loop runs, which happens
  // inside waitUntil.
  EXPECT_TRUE(defaults().persistentContains("prefA"));  // nothing removed yet
  ASSERT_TRUE(vptest::waitUntil([] { return !defaults().persistentContains("prefA"); }));
  // prefB comes before prefA in the list, so it has to be gone once prefA is.
  EXPECT_FALSE(defaults().persistentContains("prefB"));
  // The lines follow the order of the list, and a key that was never set is reported as deleted
  // like the others.
  EXPECT_EQ(out.lines(), (QStringList{"Inside NSUserDefaults->deleteAllMyKeys(_:) .......", "deleted key: prefB",
                                      "deleted key: prefA", "deleted key: prefMissing"}));
}

TEST(DeleteAllMyKeys, RemovesNothingWithoutAList) {
  defaults().set("prefKept", 1);
  vptest::CapturedOutput out;
  deleteAllMyKeys(defaults(), std::nullopt);
  deleteAllMyKeys(defaults(), QStringList{});
  // Deletion would come on a later turn of the event loop, so the loop has to run for a while
  // before a key that is still there proves anything.
  vptest::spinFor(50);
  EXPECT_TRUE(defaults().persistentContains("prefKept"));
  EXPECT_TRUE(out.contains("Inside NSUserDefaults->deleteAllMyKeys(_:) ....nil array not allowed..."));
}

TEST(Base64Dictionaries, EncodeAsSortedOneEntryObjectsAndDecodeBack) {
  const QVariantMap dictionary{{"b", 2}, {"a", 1}};
  const std::optional<QString> text = encodeToBase64String(dictionary);
  ASSERT_TRUE(text.has_value());
  // Each entry becomes an object of its own, in the key order of QVariantMap, so "a" comes first
  // although "b" was inserted first.
  EXPECT_EQ(QByteArray::fromBase64(text->toLatin1()), R"([{"a":1},{"b":2}])");
  // QVariant compares numbers by value, so it does not matter whether decoding returns an integer
  // or a floating-point type.
  EXPECT_EQ(decodeFromBase64(*text), dictionary);

  const QVariantMap nested{{"list", QVariantList{1, "x", true}}, {"map", QVariantMap{{"k", 1.5}}}};
  EXPECT_EQ(decodeFromBase64(*encodeToBase64String(nested)), nested);
  // Values that JSON cannot hold give nothing.
  EXPECT_EQ(encodeToBase64String({{"when", QDateTime::currentDateTimeUtc()}}), std::nullopt);
  // Qt's own JSON conversion would turn dates and byte arrays into strings, which could not be
  // decoded back to the same type; a refusal is expected instead.
  EXPECT_EQ(encodeToBase64String({{"raw", QByteArray("x")}}), std::nullopt);
  // Nor do numbers that JSON has no form for, wherever they sit.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Qt would write these numbers as null, so they have to be found beforehand, including inside
  // lists and nested maps. The valid entry "a" shows that one bad value rejects the whole
  // dictionary and is not just dropped.
  for (const QVariant& value :
       {QVariant(nan), QVariant(inf), QVariant(-inf), QVariant(float(inf)), QVariant(QVariantList{1, nan}),
        QVariant(QVariantMap{{"deep", QVariantMap{{"x", -inf}}}})})
    EXPECT_EQ(encodeToBase64String({{"a", 1}, {"bad", value}}), std::nullopt) << value.toString().toStdString();
}

TEST(Base64Dictionaries, DecodeJsonObjectsAndLetTheLastRepeatedKeyWin) {
  const QString array = QString::fromLatin1(QByteArray(R"([{"k":1},{"k":2},{"j":3}])").toBase64());
  // The objects are merged in order: k is first 1, then overwritten by 2, and j is added.
  EXPECT_EQ(decodeFromBase64(array), (QVariantMap{{"k", 2}, {"j", 3}}));
  const QString object = QString::fromLatin1(QByteArray(R"({"k":"v"})").toBase64());
  vptest::CapturedOutput out;
  EXPECT_EQ(decodeFromBase64(object), (QVariantMap{{"k", "v"}}));
  EXPECT_TRUE(out.contains(".....FOUND [String: Any] using JSONSerialization..."));
}

TEST(Base64Dictionaries, TextWithLineBreaksIsReadOnlyAsAPropertyList) {
  QByteArray plist = writePropertyList(QVariantMap{{"key", "value"}}, PlistFormat::Xml).toBase64();
  // The line break makes the text unacceptable to the JSON route, while the property list route
  // tolerates it. The missing JSONSerialization line below confirms which one read it.
  plist.insert(20, "\n");
  vptest::CapturedOutput out;
  EXPECT_EQ(decodeFromBase64(QString::fromLatin1(plist)), (QVariantMap{{"key", "value"}}));
  EXPECT_FALSE(out.contains("JSONSerialization"));
  EXPECT_TRUE(out.contains(".....FOUND keys using PropertyListSerialization..."));

  QByteArray json = QByteArray(R"({"k":"v"})").toBase64();
  json.insert(4, "\n");
  // The same break in JSON text leaves no route: the JSON reader refuses the text, and the decoded
  // bytes are no property list.
  EXPECT_EQ(decodeFromBase64(QString::fromLatin1(json)), std::nullopt);
  EXPECT_EQ(desktopCopy(), R"({"k":"v"})");  // copied even though it is no property list
}

TEST(Base64Dictionaries, BinaryPropertyListsAreReadToo) {
  const QByteArray binary = writePropertyList(QVariantMap{{"n", 7}}, PlistFormat::Binary);
  EXPECT_EQ(fromBase64EncodedString(QString::fromLatin1(binary.toBase64())), (QVariantMap{{"n", 7}}));
  // The copy holds the decoded bytes, not the Base64 text.
  EXPECT_EQ(desktopCopy(), binary);
  const QByteArray array = writePropertyList(QVariantList{1, 2}, PlistFormat::Xml);
  // The property list itself is valid, but its root is an array and not a dictionary, so nothing
  // is returned.
  EXPECT_EQ(fromBase64EncodedString(QString::fromLatin1(array.toBase64())), std::nullopt);
}

// On a full desktop the copy fails with one line that says why; the old
// copy stays and the dictionary is still read.
TEST(Base64Dictionaries, AFullDesktopIsSaidInOneLine) {
  // The two lists differ in their value, so the copy on the desktop tells which of them was
  // written last.
  const QByteArray first = writePropertyList(QVariantMap{{"n", 1}}, PlistFormat::Binary);
  const QByteArray second = writePropertyList(QVariantMap{{"n", 2}}, PlistFormat::Binary);
  vptest::SmallDisk disk(Folders::desktop());
  ASSERT_TRUE(disk.isMounted()) << disk.why().toStdString();
  // This call runs while there is still room and leaves the old copy that the failed write must
  // not damage.
  ASSERT_TRUE(fromBase64EncodedString(QString::fromLatin1(first.toBase64())).has_value());
  disk.fill();
  // Started after the first call and the filling of the disk, so the single expected line can come
  // from the failing copy alone.
  vptest::CapturedOutput out;
  EXPECT_EQ(fromBase64EncodedString(QString::fromLatin1(second.toBase64())), (QVariantMap{{"n", 2}}));
  const QString path = QDir(Folders::desktop()).filePath("testdata.txt");
  EXPECT_EQ(out.lines(), QStringList{"Cannot write " + path + ": No space left on device"});
  EXPECT_EQ(desktopCopy(), first);
}

TEST(SaveToFile, WritesAPropertyList) {
  const QString path = vptest::freshFolder("save") + "/photo.plist";
  EXPECT_TRUE(saveToFile({{"caption", "Lake"}, {"rating", 4}}, path));
  EXPECT_EQ(readPropertyListFile(path).toMap(), (QVariantMap{{"caption", "Lake"}, {"rating", 4}}));
  // Folders cannot be created under /proc, not even by root, so the write fails whoever runs the
  // test.
  EXPECT_FALSE(saveToFile({{"k", 1}}, "/proc/no/such/folder/x.plist"));
}

TEST_F(ResourcesFixture, ExtractValidKeysKeepsOnlyTheAcceptedOnes) {
  // Three stages follow: no allKeys.plist, one without the allTheKeys entry, and one with it. The
  // first two give nothing, as there is no list to check against.
  EXPECT_EQ(extractValidKeys({{"a", 1}}), std::nullopt);  // no resource at all
  addResource("allKeys.plist", QVariantMap{{"other", QVariantList{"a"}}});
  EXPECT_EQ(extractValidKeys({{"a", 1}}), std::nullopt);
  addResource("allKeys.plist", QVariantMap{{"allTheKeys", QVariantList{"prefX", "prefY"}}});
  EXPECT_EQ(extractValidKeys({{"prefY", 2}, {"prefZ", 3}}), (QVariantMap{{"prefY", 2}}));
  // A list exists but accepts none of the keys, so the answer is an empty dictionary, which
  // callers can tell from no answer.
  EXPECT_EQ(extractValidKeys({{"prefZ", 3}}), QVariantMap());
}

// The forms for an untyped object print their own line, then the
// dictionary form's; an object that is no dictionary gives nothing.
TEST_F(ResourcesFixture, ObjectFormsAnnounceThemselvesFirst) {
  addResource("allKeys.plist", QVariantMap{{"allTheKeys", QVariantList{"prefY"}}});
  const QVariantMap dictionary{{"prefY", 2}, {"prefZ", "z"}};
  const QString encodeLine = "Inside NSDictionary->encodeToBase64String().....";
  const QString extractLine = "Inside NSDictionary->extractValidKeys().......self = ";
  struct Case {
    const char* name;
    std::function<QVariant(const QVariant&)> call;
    QVariant object;
    // For a call that gives nothing this is the complete output; for the others, more lines may
    // follow.
    QStringList lines;  // the first lines printed
    QVariant result;    // invalid for nothing
  };
  // Both adapters turn a missing result into an invalid QVariant, so two functions with different
  // return types fit one table and one comparison.
  const auto encode = [](const QVariant& o) {
    const std::optional<QString> text = encodeObjectToBase64String(o);
    return text ? QVariant(*text) : QVariant();
  };
  const auto extract = [](const QVariant& o) {
    const std::optional<QVariantMap> kept = extractValidKeysOfObject(o);
    return kept ? QVariant(*kept) : QVariant();
  };
  const Case cases[] = {
      {"encode", encode, dictionary,
       {encodeLine, "Inside Dictionary<String, Any>->encodeToBase64String().....",
        "Inside Array<(String, Any)>->toArrayOfDictionaries()....."},
       *encodeToBase64String(dictionary)},
      {"encode a list", encode, QVariantList{1}, {encodeLine}, {}},
      {"extract", extract, dictionary,
       {extractLine + "[\"prefY\": 2, \"prefZ\": \"z\"]", "", "", "[prefY] = 2", "[prefZ] = z",
        "Inside Dictionary<String, AnyObject>->extractValidKeys().......self = "},
       QVariantMap{{"prefY", 2}}},
      {"extract from text", extract, QString("prefY"), {extractLine + "prefY"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vptest::CapturedOutput out;
    EXPECT_EQ(c.call(c.object), c.result);
    const QStringList lines = out.lines();
    EXPECT_EQ(lines.mid(0, c.lines.size()), c.lines);
    // Nothing may be printed after the form's own line here, which shows that the dictionary form
    // was not reached.
    if (!c.result.isValid()) {
      EXPECT_EQ(lines, c.lines);
    }
  }
}

TEST_F(ResourcesFixture, UseSettingsStoresEveryEntry) {
  addResource("allKeys.plist", QVariantMap{{"allTheKeys", QVariantList{"prefListed"}}});
  addResource("Defaults.plist", QVariantMap{{"prefListed", 1}, {"prefUnlisted", "two"}});
  addResource("Array.plist", QVariantList{1});
  // A missing resource and one whose root is an array are both refused.
  EXPECT_FALSE(useSettingsFromResource("Missing.plist"));
  EXPECT_FALSE(useSettingsFromResource("Array.plist"));
  EXPECT_TRUE(useSettingsFromResource("Defaults.plist"));
  EXPECT_EQ(defaults().integer("prefListed"), 1);
  // prefUnlisted is absent from allTheKeys and is stored all the same, so loading does not filter
  // by that list.
  EXPECT_EQ(defaults().string("prefUnlisted"), "two");
}
