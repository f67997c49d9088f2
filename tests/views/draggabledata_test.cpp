#include "views/DraggableData.h"
#include "views/ShiftZoomModifiers.h"

#include "support/TestSupport.h"
#include "platform/UserDefaults.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

namespace {

vp::UserDefaults& defaults() { return vp::UserDefaults::standard(); }

class DraggableDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const QString& k : {QStringLiteral("item1"), QStringLiteral("item2"), vp::kDefaultMyStructKey})
      defaults().remove(k);
  }
  void TearDown() override { SetUp(); }
};

TEST_F(DraggableDataTest, RecordIsJsonDataWithExactlyFourKeys) {
  vp::MyStruct s;
  s.offsetSize = QSizeF(10, 20.5);
  s.zoomFactor = 1.5;
  s.saveToUserDefaults("item1");
  const QVariant stored = defaults().object("item1");
  ASSERT_EQ(stored.typeId(), QMetaType::QByteArray);
  const QJsonObject o = QJsonDocument::fromJson(stored.toByteArray()).object();
  EXPECT_EQ(o.keys(), (QStringList{"age", "name", "offsetSize", "zoomFactor"}));
  EXPECT_EQ(o.value("offsetSize").toVariant().toList(), (QVariantList{10.0, 20.5}));
  EXPECT_EQ(vp::MyStruct::loadFromUserDefaults("item1"), s);
}

TEST_F(DraggableDataTest, LoadsOwnRecordThenFallbackThenBuiltInDefaults) {
  vptest::CapturedOutput out;
  vp::MyStruct fallback;
  fallback.name = "factory";
  fallback.offsetSize = QSizeF(10, 20);
  fallback.zoomFactor = 1.5;
  fallback.saveToUserDefaults(vp::kDefaultMyStructKey);

  vp::DraggableData data("label", QString("item1"));
  EXPECT_TRUE(out.contains("settng keyname = "));
  EXPECT_EQ(data.totalzoom(), 0.0);  // nothing loaded at creation
  data.loadsettings();
  EXPECT_EQ(data.offsetSize(), QSizeF(10, 20));
  EXPECT_EQ(data.totalzoom(), 1.5);
  EXPECT_TRUE(out.contains("Inside DraggableData->loadsettings()......settings[item1]  USING FACTORY DEFAULTS..."));

  // Its own record wins over the fallback.
  vp::MyStruct own;
  own.offsetSize = QSizeF(-3, 4);
  own.zoomFactor = 2.0;
  own.saveToUserDefaults("item1");
  data.loadsettings();
  EXPECT_EQ(data.offsetSize(), QSizeF(-3, 4));
  EXPECT_EQ(data.totalzoom(), 2.0);

  // Neither record: the built-in record (natural size), not an invisible zoom 0.
  defaults().remove("item1");
  defaults().remove(vp::kDefaultMyStructKey);
  vp::DraggableData fresh("label", QString("item2"));
  out.clear();
  fresh.loadsettings();
  EXPECT_TRUE(out.contains("......UNABLE to load settings[item2]"));
  EXPECT_EQ(fresh.offsetSize(), QSizeF(0, 0));
  EXPECT_EQ(fresh.totalzoom(), 1.0);
}

TEST_F(DraggableDataTest, UndecodableRecordCountsAsMissing) {
  vptest::CapturedOutput out;
  defaults().set("item1", QByteArray(R"({"name":"x","offsetSize":[1,2],"zoomFactor":2})"));
  vp::MyStruct fallback;
  fallback.zoomFactor = 0.75;
  fallback.saveToUserDefaults(vp::kDefaultMyStructKey);
  vp::DraggableData data("label", QString("item1"));
  data.loadsettings();
  EXPECT_TRUE(out.contains("Failed to decode object: "));
  EXPECT_EQ(data.totalzoom(), 0.75);
}

TEST_F(DraggableDataTest, SaveKeepsNameAndAgeAndNeverWritesTheFallback) {
  vp::MyStruct loaded;
  loaded.name = "kept";
  loaded.age = 44;
  loaded.saveToUserDefaults(vp::kDefaultMyStructKey);
  vp::DraggableData a("a", QString("item1"));
  a.loadsettings();
  a.setOffsetSize(QSizeF(5, 6));
  a.setTotalzoom(2.5);
  a.savesettings();
  const auto savedA = vp::MyStruct::loadFromUserDefaults("item1");
  ASSERT_TRUE(savedA);
  EXPECT_EQ(savedA->name, "kept");
  EXPECT_EQ(savedA->age, 44);
  EXPECT_EQ(savedA->offsetSize, QSizeF(5, 6));
  EXPECT_EQ(savedA->zoomFactor, 2.5);
  EXPECT_EQ(vp::MyStruct::loadFromUserDefaults(vp::kDefaultMyStructKey), loaded);

  // Without a load: the starting record; and keys never touch each other.
  vp::DraggableData b("b", QString("item2"));
  b.setTotalzoom(0.5);
  b.savesettings();
  const auto savedB = vp::MyStruct::loadFromUserDefaults("item2");
  ASSERT_TRUE(savedB);
  EXPECT_EQ(savedB->name, "noname");
  EXPECT_EQ(savedB->age, 18);
  EXPECT_EQ(vp::MyStruct::loadFromUserDefaults("item1")->zoomFactor, 2.5);
}

TEST_F(DraggableDataTest, WithoutKeyNothingIsReadOrWritten) {
  vptest::CapturedOutput out;
  vp::DraggableData data("label", std::nullopt);
  data.setTotalzoom(2.0);
  data.savesettings();
  data.loadsettings();
  EXPECT_EQ(data.totalzoom(), 2.0);
  EXPECT_TRUE(out.contains("Inside DraggableData->savesettings()......keyname NOT set..."));
  EXPECT_TRUE(out.contains("Inside DraggableData->loadsettings()......keyname NOT set..."));
}

// The committed zoom's range, as the magnification modifier keeps it; the
// check and the test method change nothing.
TEST_F(DraggableDataTest, ConstrainsAZoomToTheCommittedRangeAndChangesNothing) {
  vp::DraggableData data("label", QString("item1"));
  data.setTotalzoom(2.0);
  int changes = 0;
  QObject::connect(&data, &vp::DraggableData::changed, [&] { ++changes; });
  const struct {
    double zoom, expected;
  } cases[] = {{-1, 0.5}, {0, 0.5}, {0.49, 0.5}, {0.5, 0.5}, {1.0, 1.0}, {2.99, 2.99}, {3.0, 3.0}, {4.0, 3.0}};
  for (const auto& c : cases) {
    EXPECT_EQ(data.constrainzoom(c.zoom), c.expected) << c.zoom;
    EXPECT_EQ(vp::MagnificationViewModifier::clampZoom(c.zoom), c.expected) << c.zoom;
  }
  vptest::CapturedOutput out;
  data.testmethod();
  EXPECT_TRUE(out.contains("Inside DraggableData->testmethod() ......."));
  EXPECT_EQ(changes, 0);
  EXPECT_EQ(data.totalzoom(), 2.0);
  EXPECT_FALSE(defaults().persistentContains("item1"));
}

}  // namespace
