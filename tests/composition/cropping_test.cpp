#include "composition/CroppingContentView.h"

#include "platform/UserDefaults.h"
#include "support/TestSupport.h"
#include "views/DraggableData.h"
#include "views/TransformedView.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

namespace {

using vp::CropOverlay2;

TEST(CropOverlayGeometry, CornerPositionsOfEachHandle) {
  const QRectF r(50, 50, 200, 200);
  const std::pair<int, QPointF> cases[] = {
      {0, {50, 50}}, {1, {250, 50}}, {2, {250, 250}}, {3, {50, 250}}, {4, {0, 0}}, {-1, {0, 0}}};
  for (const auto& [index, corner] : cases) EXPECT_EQ(CropOverlay2::getCornerPosition(r, index), corner) << index;
}

TEST(CropOverlayGeometry, HandleDragsMoveTheirEdgesWithinTheLimits) {
  const QRectF start(50, 50, 200, 200);
  struct Case {
    const char* what;
    int handle;
    QPointF to;
    QRectF result;
  } cases[] = {
      {"bottom-right grows, top-left stays", 2, {300, 320}, {50, 50, 250, 270}},
      {"top-left follows, bottom-right stays", 0, {20, 30}, {20, 30, 230, 220}},
      {"top-right: bottom-left stays", 1, {280, 20}, {50, 20, 230, 230}},
      {"bottom-left: top-right stays", 3, {30, 290}, {30, 50, 220, 240}},
      {"top-left past the opposite edge", 0, {300, 50}, {300, 50, 50, 200}},
      {"negative width limits x", 0, {390, 50}, {260, 50, 50, 200}},
      {"wider than the area", 2, {500, 250}, {0, 50, 400, 200}},
      {"out past the top-left", 0, {-30, -30}, {0, 0, 280, 280}},
      {"never under 50 high", 2, {250, 60}, {50, 50, 200, 50}},
      {"unknown handle: limits only", 9, {10, 10}, {50, 50, 200, 200}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CropOverlay2::adjustCorner(start, QSizeF(400, 400), c.handle, c.to), c.result) << c.what;
}

TEST(CropOverlayGeometry, MovingTheRectangleStopsAtTheEdges) {
  const QRectF start(50, 50, 200, 200);
  const std::pair<QPointF, QRectF> cases[] = {
      {{200, 150}, {100, 50, 200, 200}}, {{0, 0}, {0, 0, 200, 200}}, {{1000, 1000}, {200, 200, 200, 200}}};
  for (const auto& [to, result] : cases) EXPECT_EQ(CropOverlay2::moveRect(start, QSizeF(400, 400), to), result);
}

class CroppingScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* k : {"prefmystructkey3", "prefmystructkeyDefault"}) vp::UserDefaults::standard().remove(k);
  }
  static std::unique_ptr<vp::CroppingContentView> openScreen() {
    auto screen = std::make_unique<vp::CroppingContentView>();
    screen->resize(800, 600);
    screen->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(screen.get()));
    return screen;
  }
  // A left-button drag on the shifted stack, from and to points in the crop
  // area's coordinates, in steps.
  static void drag(vp::CroppingContentView& screen, QPointF from, QPointF to) {
    QWidget* stack = screen.shiftedStack();
    const QPointF origin = screen.areaOrigin() - QPointF(stack->geometry().topLeft());
    auto send = [&](QEvent::Type type, QPointF at, Qt::MouseButtons buttons) {
      const QPointF local = at + origin;
      QMouseEvent e(type, local, stack->mapToGlobal(local), Qt::LeftButton, buttons, Qt::NoModifier);
      QApplication::sendEvent(stack, &e);
    };
    send(QEvent::MouseButtonPress, from, Qt::LeftButton);
    for (int i = 1; i <= 4; ++i) send(QEvent::MouseMove, from + (to - from) * i / 4.0, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, to, Qt::NoButton);
  }
};

// The box's own texts and the three labels laid over it stay apart, at the
// window sizes users have.
TEST_F(CroppingScreenTest, TextsOnTheBoxStayApart) {
  auto screen = openScreen();
  QWidget* box = screen->floatingBox();
  QWidget* overlayLabels = screen->findChild<QWidget*>(QStringLiteral("overlayLabels"));
  ASSERT_TRUE(box && overlayLabels);
  for (const QSize size : {QSize(800, 600), QSize(800, 571), QSize(1000, 800)}) {
    SCOPED_TRACE(std::to_string(size.width()) + "x" + std::to_string(size.height()));
    screen->resize(size);
    for (int i = 0; i < 3; ++i) QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    screen->grab();  // lays the box out as it is drawn
    QList<QLabel*> labels = box->findChildren<QLabel*>(Qt::FindDirectChildrenOnly);
    labels += overlayLabels->findChildren<QLabel*>();
    ASSERT_GE(labels.size(), 5);
    for (QLabel* a : labels) {
      const QRect ra(a->mapTo(screen.get(), QPoint(0, 0)), a->size());
      for (QLabel* b : labels)
        if (a != b)
          EXPECT_FALSE(ra.intersects(QRect(b->mapTo(screen.get(), QPoint(0, 0)), b->size())))
              << a->text().toStdString() << " over " << b->text().toStdString();
    }
  }
}

TEST_F(CroppingScreenTest, HandlesStartAtTheCornersInTheirColours) {
  auto screen = openScreen();
  EXPECT_EQ(screen->cropRect(), QRectF(50, 50, 200, 200));
  EXPECT_EQ(screen->cropOverlay().imageSize(), QSizeF(800, 600));
  const QImage shot = screen->grab().toImage();
  const std::pair<QPointF, QColor> handles[] = {
      {{50, 50}, Qt::red}, {{250, 50}, Qt::green}, {{250, 250}, Qt::blue}, {{50, 250}, QColor(128, 0, 128)}};
  for (const auto& [corner, colour] : handles) {
    // Beside the white digit, inside the circle.
    const QPoint at = (screen->areaOrigin() + corner + QPointF(0, 15)).toPoint();
    EXPECT_EQ(shot.pixelColor(at), colour) << corner.x() << "," << corner.y();
  }
}

TEST_F(CroppingScreenTest, TheFloatingBoxIsDrawnWholeBelowABarAndAfterAMove) {
  // As pushed in the window: below a bar, not at the window's top-left.
  QWidget window;
  auto* column = new QVBoxLayout(&window);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* bar = new QWidget(&window);
  bar->setFixedHeight(150);
  column->addWidget(bar);
  auto* screen = new vp::CroppingContentView(&window);
  column->addWidget(screen);
  window.resize(800, 750);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  ASSERT_EQ(screen->size(), QSize(800, 600));

  // Points of the white card near its bottom edge and its right edge (inside
  // the padding, beside the rectangles).
  auto cardPoints = [&] {
    const QSizeF box(screen->floatingBox()->size());
    const QPointF at(screen->floatingBox()->pos());
    std::vector<QPoint> points;
    for (const QPointF local : {QPointF(box.width() * 0.25, box.height() - 4), QPointF(box.width() / 2, box.height() - 4),
                                QPointF(box.width() - 4, box.height() / 2), QPointF(box.width() - 4, box.height() - 20)}) {
      const QPointF inStack = screen->shiftedStack()->mapFromContent(at + local);
      points.push_back(screen->shiftedStack()->mapTo(&window, inStack.toPoint()));
    }
    return points;
  };
  auto expectCardDrawn = [&](const char* when) {
    const QImage shot = window.grab().toImage();
    for (const QPoint& p : cardPoints())
      EXPECT_EQ(shot.pixelColor(p), QColor(Qt::white)) << when << " at " << p.x() << "," << p.y();
  };
  expectCardDrawn("first show");
  drag(*screen, {600, 500}, {640, 520});  // away from the crop rectangle: the box moves
  ASSERT_EQ(screen->draggableData()->offsetSize(), QSizeF(40, 20));
  expectCardDrawn("after the move");
}

TEST_F(CroppingScreenTest, DragsMoveTheCropOrTheBoxAndReopeningStartsAfresh) {
  {
    auto screen = openScreen();
    // A drag shorter than the minimum distance changes nothing.
    drag(*screen, {250, 250}, {255, 255});
    EXPECT_EQ(screen->cropRect(), QRectF(50, 50, 200, 200));
    drag(*screen, {250, 250}, {300, 320});
    EXPECT_EQ(screen->cropRect(), QRectF(50, 50, 250, 270));
    drag(*screen, {150, 150}, {0, 0});
    EXPECT_EQ(screen->cropRect(), QRectF(0, 0, 250, 270));
    EXPECT_EQ(screen->draggableData()->offsetSize(), QSizeF(0, 0)) << "the crop drags left the box alone";
    // Away from the crop rectangle the box itself moves and its shift is kept.
    drag(*screen, {600, 500}, {640, 520});
    EXPECT_EQ(screen->cropRect(), QRectF(0, 0, 250, 270));
    EXPECT_EQ(screen->draggableData()->offsetSize(), QSizeF(40, 20));
  }
  vp::UserDefaults::standard().reload();
  auto again = openScreen();
  EXPECT_EQ(again->cropRect(), QRectF(50, 50, 200, 200));
  EXPECT_EQ(again->draggableData()->offsetSize(), QSizeF(40, 20));
}

}  // namespace
