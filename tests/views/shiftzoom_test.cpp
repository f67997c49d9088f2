/*
 * Checks how a floating view is moved and zoomed by command words, keys, dragging and pinching,
 * and how its placement is stored. Each test builds an Item whose ShiftModifier and
 * MagnificationViewModifier share one DraggableData. Input goes in through that object or as Qt
 * events, and the tests then compare the modifier's value, what the view draws and the stored
 * record. Showing the window loads the record and starts the key handling, and hiding it stops the
 * keys, so input that must act comes after show(). The store outlives an Item, so the fixture
 * clears its keys before each test.
 */
#include "views/ShiftZoomModifiers.h"

#include "support/TestSupport.h"
#include "platform/UserDefaults.h"
#include "views/DraggableData.h"
#include "views/TransformedView.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QNativeGestureEvent>
#include <QPointingDevice>
#include <QTest>
#include <QVBoxLayout>

namespace {

// One floating item in a window, as the page screens build it.
struct Item {
  explicit Item(const QString& key, bool enabled = true) : enabled(enabled) {
    data = new vp::DraggableData("test", key, &window);
    auto* layout = new QVBoxLayout(&window);
    field = new QLineEdit(&window);
    layout->addWidget(field);
    view = new vp::TransformedView(new QWidget, &window);
    layout->addWidget(view);
    // The callback captures this and reads the member each time, so a test can switch dragging on
    // or off after construction. An Item must therefore stay at its address while its window
    // lives.
    shift = new vp::ShiftModifier(data, [this] { return this->enabled; }, view);
    zoom = new vp::MagnificationViewModifier(data, true, view);
    window.resize(400, 400);
  }
  // A failed ASSERT_TRUE returns from this function only, so the calling test still goes on.
  void show() {
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  }
  // Reads the record from the store again, so a test sees what was saved and not just what the
  // modifiers hold in memory.
  std::optional<vp::MyStruct> saved() const { return vp::MyStruct::loadFromUserDefaults(*data->keyname()); }

  bool enabled;
  QWidget window;
  vp::DraggableData* data;
  QLineEdit* field;
  vp::TransformedView* view;
  vp::ShiftModifier* shift;
  vp::MagnificationViewModifier* zoom;
};

class ShiftZoomTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* k : {"floating", "prefmystructkeyDefault"}) vp::UserDefaults::standard().remove(k);
  }
};

TEST_F(ShiftZoomTest, ShiftCommandsMoveByHalfPointsAndAreEmptied) {
  Item item("floating");
  item.show();
  // Four steps of 0.5 give 2 across, and the one step down gives 0.5. The word is emptied within
  // the setter call, so the same word can be sent again at once.
  for (int i = 0; i < 4; ++i) {
    item.data->setShiftcommand("shiftright");
    EXPECT_EQ(item.data->shiftcommand(), "");
  }
  item.data->setShiftcommand("shiftdown");
  EXPECT_EQ(item.shift->getNewOrigin(), QSizeF(2, 0.5));
  EXPECT_EQ(item.view->offset(), QPointF(2, 0.5));
  EXPECT_EQ(item.saved()->offsetSize, QSizeF(2, 0.5));

  // A word that is not a shift command is left alone.
  item.data->setShiftcommand("rotate");
  EXPECT_EQ(item.data->shiftcommand(), "rotate");
  EXPECT_EQ(item.shift->getNewOrigin(), QSizeF(2, 0.5));

  // A reset also writes a record, with a zero offset; it does not just move the view back.
  item.data->setShiftcommand("shiftreset");
  EXPECT_EQ(item.view->offset(), QPointF(0, 0));
  EXPECT_EQ(item.saved()->offsetSize, QSizeF(0, 0));
}

TEST_F(ShiftZoomTest, ZoomCommandsStepAndClamp) {
  Item item("floating");
  item.show();
  EXPECT_EQ(item.zoom->totalZoom(), 1.0);  // no record: natural size
  // Each step adds 0.01 to the factor, so two steps from 1.0 give 1.02.
  item.data->setZoomcommand("zoomin");
  item.data->setZoomcommand("zoomin");
  EXPECT_NEAR(item.zoom->totalZoom(), 1.02, 1e-9);
  EXPECT_NEAR(item.saved()->zoomFactor, 1.02, 1e-9);
  // The zooming flag outlasts the command and is cleared later from the event loop, so the test
  // has to wait for it.
  EXPECT_TRUE(item.data->isZooming());
  EXPECT_TRUE(vptest::waitUntil([&] { return !item.data->isZooming(); }));

  // The factor stays within 0.5 and 3.0. From 2.995 a step would reach 3.005 and is cut to 3.0;
  // from 0.5 a step out would reach 0.49 and stays at 0.5.
  struct Case {
    double start;
    const char* word;
    double expected;
  } cases[] = {{3.0, "zoomin", 3.0}, {2.995, "zoomin", 3.0}, {0.5, "zoomout", 0.5}, {2.2, "zoomreset", 1.0}};
  for (const Case& c : cases) {
    vp::MyStruct s;
    s.zoomFactor = c.start;
    s.saveToUserDefaults("floating");
    item.window.hide();
    item.show();  // shown again: loads the record
    item.data->setZoomcommand(c.word);
    EXPECT_NEAR(item.zoom->totalZoom(), c.expected, 1e-9) << c.word << " from " << c.start;
    EXPECT_NEAR(item.view->scale(), c.expected, 1e-9);
    EXPECT_NEAR(item.saved()->zoomFactor, c.expected, 1e-9);
    EXPECT_EQ(item.data->zoomcommand(), "");
  }
}

TEST_F(ShiftZoomTest, KeysActOnlyWhileShownAndAreConsumed) {
  Item item("floating");
  EXPECT_EQ(vp::ShiftModifier::installedMonitorCount(), 0);
  // The window has not been shown, so no filter is installed and the arrow must leave the shift at
  // zero.
  QTest::keyClick(item.field, Qt::Key_Right);
  EXPECT_EQ(item.shift->getNewOrigin(), QSizeF(0, 0));

  item.show();
  item.field->setFocus();
  item.field->setText("abc");
  item.field->setCursorPosition(3);
  QTest::keyClick(item.field, Qt::Key_Left);
  QTest::keyClick(item.field, Qt::Key_Up);
  EXPECT_EQ(item.shift->getNewOrigin(), QSizeF(-0.5, -0.5));
  EXPECT_EQ(item.field->cursorPosition(), 3);  // consumed, also with a focused field

  // Ctrl with "=" or "+" zooms in, with "-" out; "=" alone reaches the field.
  QTest::keyClick(item.field, Qt::Key_Equal, Qt::ControlModifier);
  // Two steps in and one out leave 1.0 + 0.01 + 0.01 - 0.01 = 1.01.
  QTest::keyClick(item.field, Qt::Key_Plus, Qt::ControlModifier);
  QTest::keyClick(item.field, Qt::Key_Minus, Qt::ControlModifier);
  EXPECT_NEAR(item.zoom->totalZoom(), 1.01, 1e-9);
  QTest::keyClick(item.field, Qt::Key_Equal);
  // The sign lands after "abc" because the cursor was still at 3: neither the arrows nor the Ctrl
  // keys changed the field.
  EXPECT_EQ(item.field->text(), "abc=");

  // Closing and reopening leaves exactly one filter of each kind.
  for (int i = 0; i < 3; ++i) {
    item.window.hide();
    // The counts are for the whole class, not for one item, so an item left shown elsewhere would
    // upset these numbers.
    EXPECT_EQ(vp::ShiftModifier::installedMonitorCount(), 0);
    EXPECT_EQ(vp::MagnificationViewModifier::installedMonitorCount(), 0);
    item.show();
  }
  EXPECT_EQ(vp::ShiftModifier::installedMonitorCount(), 1);
  EXPECT_EQ(vp::MagnificationViewModifier::installedMonitorCount(), 1);
  // Reopened: the saved shift comes back.
  EXPECT_EQ(item.shift->getNewOrigin(), QSizeF(-0.5, -0.5));
}

TEST_F(ShiftZoomTest, DragMovesOnlyWhileEnabled) {
  Item item("floating", false);
  item.show();
  QTest::mousePress(item.view, Qt::LeftButton, {}, QPoint(50, 50));
  QTest::mouseMove(item.view, QPoint(90, 80));
  QTest::mouseRelease(item.view, Qt::LeftButton, {}, QPoint(90, 80));
  EXPECT_EQ(item.shift->getNewOrigin(), QSizeF(0, 0));

  item.enabled = true;
  QTest::mousePress(item.view, Qt::LeftButton, {}, QPoint(50, 50));
  // The pointer is about 3.6 points from the press, since 3 and 2 are the sides, so no drag has
  // begun.
  QTest::mouseMove(item.view, QPoint(53, 52));  // under the 10-point minimum
  EXPECT_FALSE(item.data->isDragging());
  QTest::mouseMove(item.view, QPoint(90, 80));
  EXPECT_TRUE(item.data->isDragging());
  // The offset is measured from the press at (50, 50), not from where the minimum was passed: 90 -
  // 50 = 40 and 80 - 50 = 30.
  EXPECT_EQ(item.data->deltaOffset(), QSizeF(40, 30));
  EXPECT_EQ(item.view->offset(), QPointF(40, 30));
  QTest::mouseRelease(item.view, Qt::LeftButton, {}, QPoint(90, 80));
  EXPECT_FALSE(item.data->isDragging());
  EXPECT_EQ(item.saved()->offsetSize, QSizeF(40, 30));
  // The arrow keys act whether or not dragging is enabled.
  item.enabled = false;
  QTest::keyClick(&item.window, Qt::Key_Right);
  EXPECT_EQ(item.shift->getNewOrigin(), QSizeF(40.5, 30));
}

TEST_F(ShiftZoomTest, PinchDrawsUnclampedAndCommitsClamped) {
  Item item("floating");
  item.show();
  const QPointingDevice* device = QPointingDevice::primaryPointingDevice();
  // Sends the gesture straight to the view, so the test needs no trackpad. For a zoom gesture,
  // value is the change since the last event.
  auto send = [&](Qt::NativeGestureType type, double value) {
    QNativeGestureEvent e(type, device, 2, QPointF(10, 10), QPointF(10, 10), QPointF(10, 10), value, QPointF());
    QCoreApplication::sendEvent(item.view, &e);
  };
  send(Qt::BeginNativeGesture, 0);
  send(Qt::ZoomNativeGesture, 0.005);  // below the minimum change
  EXPECT_FALSE(item.data->isZooming());
  // The small change was not lost: 0.005 + 2.995 = 3.0. Added to the committed factor 1.0 it draws
  // at 4.0, past the upper limit.
  send(Qt::ZoomNativeGesture, 2.995);
  EXPECT_TRUE(item.data->isZooming());
  EXPECT_NEAR(item.data->currentzoom(), 3.0, 1e-9);
  EXPECT_NEAR(item.view->scale(), 4.0, 1e-9);
  // The end of the gesture cuts 4.0 to 3.0, saves it and sets the running change back to zero, so
  // the next pinch starts from the committed factor.
  send(Qt::EndNativeGesture, 0);
  EXPECT_NEAR(item.view->scale(), 3.0, 1e-9);
  EXPECT_NEAR(item.saved()->zoomFactor, 3.0, 1e-9);
  EXPECT_EQ(item.data->currentzoom(), 0.0);
  EXPECT_FALSE(item.data->isZooming());
}

TEST_F(ShiftZoomTest, ZoomScalesTheShift) {
  Item item("floating");
  item.show();
  item.data->setShiftcommand("shiftright");
  item.data->setShiftcommand("shiftright");
  item.data->setZoomcommand("zoomreset");
  for (int i = 0; i < 100; ++i) item.data->setZoomcommand("zoomin");
  EXPECT_NEAR(item.zoom->totalZoom(), 2.0, 1e-9);
  // Two shifts give 1 point across, and the scale applies after the shift: x is 2 * (10 + 1) = 22,
  // not 2 * 10 + 1 = 21.
  const QPointF drawn = item.view->mapFromContent(QPointF(10, 10));
  EXPECT_NEAR(drawn.x(), 2.0 * (10 + 1), 1e-9);
  EXPECT_NEAR(drawn.y(), 2.0 * 10, 1e-9);
}

// Another process stores a new placement for the shown item (the same
// screen open in a second window of another run): the item moves there, and
// the next step is made from it.
TEST_F(ShiftZoomTest, APlacementAnotherProcessStoresMovesTheShownItem) {
  Item item("floating");
  item.show();
  item.data->setShiftcommand("shiftright");
  auto& d = vp::UserDefaults::standard();
  vp::MyStruct theirs;
  theirs.offsetSize = QSizeF(30, 40);
  theirs.zoomFactor = 2.0;
  // Starts from the whole stored map, so that writing the file replaces this one key and keeps the
  // others.
  QVariantMap file = d.persistentDomain();
  file.insert("floating", theirs.toJson());
  ASSERT_TRUE(vptest::writeStoreFile(d.filePath(), file));
  ASSERT_TRUE(vptest::waitUntil([&] { return item.shift->getNewOrigin() == QSizeF(30, 40); }));
  EXPECT_EQ(item.zoom->totalZoom(), 2.0);
  EXPECT_EQ(item.view->scale(), 2.0);
  // Both steps start from the other process's values: 40 + 0.5 = 40.5 down and 2.0 + 0.01 = 2.01.
  // A modifier still holding its old values would overwrite the new placement here.
  item.data->setShiftcommand("shiftdown");
  item.data->setZoomcommand("zoomin");
  ASSERT_TRUE(item.saved());
  EXPECT_EQ(item.saved()->offsetSize, QSizeF(30, 40.5));
  EXPECT_NEAR(item.saved()->zoomFactor, 2.01, 1e-9);
}

}  // namespace
