#include "composition/AspectRatio.h"
#include "composition/FloatingViews.h"
#include "composition/PageLayers.h"
#include "composition/TestTemplateView.h"
#include "composition/TestZoomShiftView.h"
#include "composition/ZoomShiftControls.h"

#include "platform/Bundle.h"
#include "platform/Folders.h"
#include "platform/UserDefaults.h"
#include "support/TestSupport.h"
#include "views/DraggableData.h"
#include "views/NavigationStack.h"
#include "views/PushedScreenModifiers.h"
#include "views/ShiftZoomModifiers.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <functional>
#include <memory>

namespace {

// Whether one channel clearly dominates (the paper's shadow darkens the
// background a little).
bool dominant(const QColor& c, char channel) {
  const int r = c.red(), g = c.green(), b = c.blue();
  switch (channel) {
    case 'r': return r > 120 && g < 60 && b < 60;
    case 'g': return g > 120 && r < 60 && b < 60;
    case 'b': return b > 120 && r < 60 && g < 60;
    default: return r < 40 && g < 40 && b < 40;
  }
}

// The two page screens, by the names the main list pushes them under.
const struct {
  const char* name;
  std::function<QWidget*()> make;
} kPageScreens[] = {
    {"zoomshift", [] { return new vp::TestZoomShiftView; }},
    {"zoomshifttest", [] { return new vp::TestZoomShiftView_TESTING; }},
};

class TemplatePageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Blue background, an overlay opaque red only along its top, a green
    // photo bar narrower than the page.
    const QString resources = vptest::freshFolder("resources");
    QDir().mkpath(resources + "/Assets");
    QImage bg(300, 400, QImage::Format_RGB32);
    bg.fill(QColor(0, 0, 200));
    bg.save(resources + "/Assets/bgportrait.png");
    QImage overlay(300, 400, QImage::Format_ARGB32);
    overlay.fill(Qt::transparent);
    QPainter(&overlay).fillRect(0, 0, 300, 30, QColor(200, 0, 0));
    overlay.save(resources + "/Assets/overlayportrait.png");
    QImage bar(50, 200, QImage::Format_RGB32);
    bar.fill(QColor(0, 200, 0));
    bar.save(resources + "/Assets/bgremoval.png");
    vp::Bundle::main().setResourcePathOverride(resources);
    for (const char* k : {"unknownkey", "prefmystructkeyDefault"}) vp::UserDefaults::standard().remove(k);
    QFile::remove(vp::Folders::desktop() + "/rendered-page.jpg");
  }
  static void show(vp::TestZoomShiftView_TESTING& screen) {
    screen.resize(1000, 800);
    screen.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&screen));
  }
};

TEST_F(TemplatePageTest, BlankUntilShownThenThePageAndItsControls) {
  vp::TestZoomShiftView_TESTING screen;
  EXPECT_EQ(screen.drawingView(), nullptr);
  EXPECT_EQ(screen.placeholderLabel()->text(), "WHAT THE HECK?????");
  // Rendering before the first show writes a blank page.
  screen.render();
  ASSERT_TRUE(screen.cpimage());
  EXPECT_EQ(screen.cpimage()->pixelColor(284, 378), QColor(Qt::white));
  EXPECT_TRUE(QFile::exists(vp::Folders::desktop() + "/rendered-page.jpg"));
  screen.renderSheet()->close();

  show(screen);
  ASSERT_NE(screen.drawingView(), nullptr);
  EXPECT_TRUE(screen.placeholderLabel()->isHidden());
  EXPECT_EQ(screen.drawingView()->draggableData(), screen.draggableData());
  EXPECT_TRUE(screen.extrasPanel()->isHidden());
  EXPECT_EQ(screen.showControlsLabel()->text(), "ShowControls");
  screen.showControlsToggle()->click();
  EXPECT_EQ(screen.showControlsLabel()->text(), "HideControls");
  EXPECT_FALSE(screen.extrasPanel()->isHidden());
  EXPECT_FALSE(screen.controls()->isHidden());
  EXPECT_EQ(screen.topDebugLines().value(2), "Shift Allowed...");
  screen.enableZoomToggle()->click();
  EXPECT_EQ(screen.topDebugLines().value(2), "Shift NOT allowed...");
  EXPECT_TRUE(screen.controls()->isHidden());
  screen.enableZoomToggle()->click();

  // The panel and the picker drive the page shown.
  vp::FloatingImageView* photo = screen.drawingView()->photo();
  screen.controls()->button("zoomreset")->click();
  const double before = photo->scale();
  screen.controls()->button("zoomin")->click();
  EXPECT_GT(photo->scale(), before);
  EXPECT_NEAR(photo->magnificationModifier()->totalZoom(), 1.01, 1e-9);
  screen.aspectRatioPicker()->setSelectedAspectRatio("1x1");
  // Square, in the room left beside the panel.
  const QSize room = screen.drawingView()->size();
  EXPECT_GE(room.width(), 400);
  EXPECT_EQ(screen.drawingView()->paper()->geometry(), vp::paperRect(QSizeF(room), 1.0).toRect());
  EXPECT_EQ(screen.topDebugLines().value(3), "AspectRatio = 1x1 [1.000000]");
}

TEST_F(TemplatePageTest, RenderedFileHoldsBackgroundPhotoAndOverlay) {
  vp::TestZoomShiftView_TESTING screen;
  show(screen);
  screen.render();
  ASSERT_TRUE(screen.cpimage());
  ASSERT_NE(screen.renderSheet(), nullptr);
  EXPECT_NE(screen.renderSheet()->findChild<QLabel*>("renderedImage"), nullptr);
  const QImage page(vp::Folders::desktop() + "/rendered-page.jpg");
  ASSERT_EQ(page.size(), QSize(568, 757));
  EXPECT_TRUE(dominant(page.pixelColor(60, 400), 'b')) << "background beside the photo";
  EXPECT_TRUE(dominant(page.pixelColor(284, 400), 'g')) << "the photo";
  EXPECT_TRUE(dominant(page.pixelColor(284, 25), 'r')) << "the overlay over the photo";
  EXPECT_TRUE(dominant(page.pixelColor(1, 400), 'k')) << "the page's black border";
}

}  // namespace

namespace {

// As on the zoom and shift page, the paper clips nothing on screen: a photo
// shifted off it shows beside it, over the background.
TEST_F(TemplatePageTest, APhotoShiftedOffThePaperShowsBesideIt) {
  vp::TestZoomShiftView_TESTING screen;
  show(screen);
  vp::TestTemplateView* page = screen.drawingView();
  ASSERT_NE(page, nullptr);
  const QRect paper = page->paper()->geometry();
  ASSERT_GT(paper.left(), 100);
  auto greenLeftOfPaper = [&] {
    const QImage shot = page->grab().toImage();
    int n = 0;
    for (int y = 40; y < shot.height() - 40; ++y)
      for (int x = 5; x < paper.left(); ++x)
        if (dominant(shot.pixelColor(x, y), 'g')) ++n;
    return n;
  };
  EXPECT_EQ(greenLeftOfPaper(), 0);
  page->photo()->setOffset(QPointF(-450, 0));
  EXPECT_TRUE(vptest::waitUntil([&] { return greenLeftOfPaper() > 10000; })) << greenLeftOfPaper();
}

}  // namespace

namespace {

TEST_F(TemplatePageTest, DebugPanelAndSettingsStripStayClearOfEachOtherAndThePhotoCaption) {
  // 800 x 510 and 1280 x 934: what the screen gets in windows of 800 x 600
  // and 1280 x 1024.
  for (const QSize size : {QSize(1000, 800), QSize(800, 600), QSize(800, 510), QSize(1280, 934)}) {
    vp::TestZoomShiftView_TESTING screen;
    screen.resize(size);
    screen.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&screen));
    screen.showControlsToggle()->click();
    ASSERT_TRUE(vptest::waitUntil([&] { return screen.extrasPanel()->isVisible(); }));
    // Lay out what the change asked for (a layout may ask for another).
    for (int i = 0; i < 3; ++i) QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    const std::string at = std::to_string(size.width()) + "x" + std::to_string(size.height());

    // The strip's checkbox lies wholly inside the screen's black frame.
    const QRect inside = screen.rect().adjusted(4, 4, -4, -4);
    QCheckBox* toggle = screen.showControlsToggle();
    EXPECT_TRUE(inside.contains(QRect(toggle->mapTo(&screen, QPoint(0, 0)), toggle->size()))) << at;

    // The photo's key and X,Y lines are drawn across the middle of its
    // frame; no debug text crosses them.
    vp::FloatingImageView* photo = screen.drawingView()->photo();
    const QFontMetrics fm(photo->font());
    const QRect photoRect(photo->mapTo(&screen, QPoint(0, 0)), photo->size());
    const QRect caption(photoRect.left(), photoRect.center().y() - 2 * fm.height(), photoRect.width(), 4 * fm.height());
    for (QLabel* line : screen.extrasPanel()->findChildren<QLabel*>()) {
      if (!line->isVisible() || line->text().isEmpty()) continue;
      const QRect at(line->mapTo(&screen, QPoint(0, 0)), line->size());
      EXPECT_FALSE(at.intersects(caption)) << size.width() << " " << line->text().toStdString();
    }

    // Every text and control shows whole, inside the black frames of the
    // screen and of the page, and none lies over another: the panel's own
    // texts and controls, the strip's, and the photo's caption and zoom
    // lines as drawn.
    struct Item {
      QString what;
      QRect rect;
    };
    QList<Item> items;
    const auto onScreen = [&](QWidget* w) { return QRect(w->mapTo(&screen, QPoint(0, 0)), w->size()); };
    for (QWidget* w : screen.extrasPanel()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      if (!w->isVisible()) continue;
      auto* label = qobject_cast<QLabel*>(w);
      if (label && label->text().isEmpty()) continue;
      items.append({label ? label->text() : w->objectName() + w->metaObject()->className(), onScreen(w)});
    }
    ASSERT_GE(items.size(), 11) << at;  // six texts, panel, picker, toggle, two buttons
    items.append({"strip toggle", onScreen(screen.showControlsToggle())});
    items.append({"strip label", onScreen(screen.showControlsLabel())});
    // The page, its own black frame included, lies inside the screen's.
    EXPECT_TRUE(inside.contains(onScreen(screen.drawingView()))) << at << " page";
    const QRect page = onScreen(screen.drawingView()).adjusted(4, 4, -4, -4);
    // The photo's texts are laid out as they are drawn.
    screen.grab();
    for (QLabel* line : {photo->captionLabel(), photo->currentZoomLabel(), photo->totalZoomLabel()}) {
      const QRectF inContent(line->mapTo(photo->content(), QPoint(0, 0)), QSizeF(line->size()));
      const QRect drawn =
          photo->contentTransform().mapRect(inContent).toAlignedRect().translated(photo->mapTo(&screen, QPoint(0, 0)));
      EXPECT_GE(drawn.height(), QFontMetrics(line->font()).height()) << at << " " << line->text().toStdString();
      EXPECT_TRUE(page.contains(drawn)) << at << " " << line->text().toStdString();
      items.append({line->text(), drawn});
    }
    for (const Item& a : items) {
      EXPECT_TRUE(inside.contains(a.rect)) << at << " " << a.what.toStdString();
      for (const Item& b : items) {
        if (&a == &b) continue;
        EXPECT_FALSE(a.rect.intersects(b.rect)) << at << " " << a.what.toStdString() << " over " << b.what.toStdString();
      }
    }
  }
}

}  // namespace

namespace {

// Both page screens pushed as the main list pushes them, with their starting
// settings: the close button takes a click where it shows in the window, and
// Escape closes the screen too.
TEST_F(TemplatePageTest, PushedPageScreensCloseByTheirButtonAndByEscape) {
  for (const auto& screen : kPageScreens) {
    for (const QSize size : {QSize(800, 600), QSize(1000, 800)}) {
      for (const bool byEscape : {false, true}) {
        SCOPED_TRACE(std::string(screen.name) + " " + std::to_string(size.width()) + (byEscape ? " Escape" : " click"));
        vp::NavigationStack stack;
        stack.setRoot(new QLabel(QStringLiteral("root")));
        stack.setDestination([&](const QString&) { return vp::withDismissButton(screen.make(), Qt::white); });
        stack.resize(size);
        stack.show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&stack));
        stack.push(QString::fromLatin1(screen.name));
        QWidget* pushed = stack.topScreen();
        ASSERT_TRUE(vptest::waitUntil([&] { return pushed->isVisible(); }));
        // Let the screen settle its layers as it does once shown.
        for (int i = 0; i < 3; ++i) {
          QCoreApplication::processEvents();
          QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        }
        auto* close = pushed->findChild<QToolButton*>(QStringLiteral("dismissButton"));
        ASSERT_NE(close, nullptr);
        if (byEscape) {
          QTest::keyClick(stack.windowHandle(), Qt::Key_Escape);
        } else {
          const QPoint at = close->mapTo(&stack, close->rect().center());
          EXPECT_EQ(stack.childAt(at), close);
          QTest::mouseClick(stack.windowHandle(), Qt::LeftButton, {}, at);
        }
        EXPECT_TRUE(vptest::waitUntil([&] { return stack.depth() == 0; }));
      }
    }
  }
}

}  // namespace

namespace {

// Both page screens at the sizes users have, under an overlay picture framed
// like the real one: the page's caption and zoom lines show whole, inside
// the screen, inside the frame's lines and apart from each other.
TEST_F(TemplatePageTest, PageTextsStayInsideTheOverlayFrame) {
  // A 300 x 400 overlay: clear, with a frame 6 pixels wide, 20 from each edge.
  const QString resources = vptest::freshFolder("framed");
  QDir().mkpath(resources + "/Assets");
  QImage overlay(300, 400, QImage::Format_ARGB32);
  overlay.fill(Qt::transparent);
  const QList<QRect> band = {{20, 20, 260, 6}, {20, 374, 260, 6}, {20, 20, 6, 360}, {274, 20, 6, 360}};
  {
    QPainter p(&overlay);
    for (const QRect& r : band) p.fillRect(r, QColor(200, 170, 80));
  }
  overlay.save(resources + "/Assets/overlayportrait.png");
  QImage bar(50, 200, QImage::Format_RGB32);
  bar.fill(QColor(0, 200, 0));
  bar.save(resources + "/Assets/bgremoval.png");
  vp::Bundle::main().setResourcePathOverride(resources);

  // 800 x 571 and 1000 x 771: what a pushed screen gets in such windows.
  for (const auto& page : kPageScreens) {
    for (const QSize size : {QSize(800, 600), QSize(800, 571), QSize(1000, 800), QSize(1000, 771)}) {
      SCOPED_TRACE(std::string(page.name) + " " + std::to_string(size.width()) + "x" + std::to_string(size.height()));
      std::unique_ptr<QWidget> screen(page.make());
      screen->resize(size);
      screen->show();
      ASSERT_TRUE(QTest::qWaitForWindowExposed(screen.get()));
      for (int i = 0; i < 3; ++i) QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
      screen->grab();  // lays the photo's texts out as they are drawn

      // The frame's lines on screen: the overlay is fitted to the page, the
      // room the settings leave.
      QRect pageRect;
      for (QWidget* layer : screen->findChildren<QWidget*>())
        if (dynamic_cast<vp::PictureLayer*>(layer)) pageRect = QRect(layer->mapTo(screen.get(), QPoint(0, 0)), layer->size());
      ASSERT_FALSE(pageRect.isEmpty());
      const QSizeF fitted = QSizeF(overlay.size()).scaled(QSizeF(pageRect.size()), Qt::KeepAspectRatio);
      const double scale = fitted.width() / overlay.width();
      const QPointF origin = QPointF(pageRect.topLeft()) + QPointF((pageRect.width() - fitted.width()) / 2,
                                                                   (pageRect.height() - fitted.height()) / 2);
      QList<QRect> lines;
      for (const QRect& r : band)
        lines << QRectF(origin + QPointF(r.topLeft()) * scale, QSizeF(r.size()) * scale).toAlignedRect();

      QList<std::pair<QString, QRect>> texts;
      vp::FloatingImageView* photo = screen->findChild<vp::FloatingImageView*>();
      ASSERT_NE(photo, nullptr);
      for (QLabel* caption : screen->findChildren<QLabel*>())
        if (caption->text() == QStringLiteral(" Detailed View...") && caption->isVisible()) {
          const int m = caption->margin();
          texts.append({caption->text(), QRect(caption->mapTo(screen.get(), QPoint(0, 0)), caption->size())
                                             .marginsRemoved(caption->contentsMargins() + QMargins(m, m, m, m))});
        }
      for (QLabel* line : {photo->captionLabel(), photo->currentZoomLabel(), photo->totalZoomLabel()}) {
        const QRectF inContent(line->mapTo(photo->content(), QPoint(0, 0)), QSizeF(line->size()));
        texts.append({line->text(), photo->contentTransform()
                                        .mapRect(inContent)
                                        .toAlignedRect()
                                        .translated(photo->mapTo(screen.get(), QPoint(0, 0)))});
      }
      ASSERT_GE(texts.size(), 3);
      const QRect inside = screen->rect().adjusted(4, 4, -4, -4);  // the screen's black frame
      for (const auto& [text, rect] : texts) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_TRUE(inside.contains(rect));
        for (const QRect& l : lines) EXPECT_FALSE(rect.intersects(l)) << "crosses the frame's line";
        for (const auto& [other, otherRect] : texts) {
          if (other != text) {
            EXPECT_FALSE(rect.intersects(otherRect)) << "over " << other.toStdString();
          }
        }
      }
    }
  }
}

}  // namespace
