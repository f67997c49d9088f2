#include "composition/AspectRatio.h"
#include "composition/FloatingViews.h"
#include "composition/PageLayers.h"
#include "composition/TestZoomShiftView.h"
#include "composition/ZoomShiftControls.h"

#include "platform/Bundle.h"
#include "platform/Folders.h"
#include "platform/InPlaceWriter.h"
#include "support/WaitNotice.h"
#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"
#include "support/TestSupport.h"
#include "views/AppState.h"
#include "views/DraggableData.h"
#include "views/ShiftZoomModifiers.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QCoreApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QTest>

namespace {

class ZoomShiftTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A known photo: an opaque green bar, 50 x 200.
    const QString resources = vptest::freshFolder("resources");
    QDir().mkpath(resources + "/Assets");
    QImage bar(50, 200, QImage::Format_RGB32);
    bar.fill(QColor(0, 200, 0));
    bar.save(resources + "/Assets/bgremoval.png");
    vp::Bundle::main().setResourcePathOverride(resources);
    for (const char* k : {"unknownkey", "prefmystructkeyDefault"}) vp::UserDefaults::standard().remove(k);
  }

  static std::unique_ptr<vp::TestZoomShiftView> openScreen() {
    auto screen = std::make_unique<vp::TestZoomShiftView>();
    screen->resize(1000, 800);
    screen->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(screen.get()));
    return screen;
  }
  static vp::FloatingImageView* photo(vp::TestZoomShiftView& screen) {
    return screen.drawingView()->findChild<vp::FloatingImageView*>();
  }
};

TEST(PaperGeometry, LargestCentredRectangleOfTheRatio) {
  struct Case {
    QSizeF area;
    double ratio;
    QRectF paper;
  } cases[] = {
      {{1000, 800}, 4.0 / 3.0, {200, 0, 600, 800}},
      {{1000, 800}, 1.0, {100, 0, 800, 800}},
      {{400, 1000}, 1.25, {0, 250, 400, 500}},
      {{600, 600}, 1.5, {100, 0, 400, 600}},
  };
  for (const Case& c : cases) EXPECT_EQ(vp::paperRect(c.area, c.ratio), c.paper);
  // A ratio that is no usable proportion lays out a square, never a
  // non-finite rectangle.
  for (double bad : {0.0, -1.0, std::numeric_limits<double>::infinity(), std::nan("")})
    EXPECT_EQ(vp::paperRect({1000, 800}, bad), QRectF(100, 0, 800, 800));
}

TEST(AspectRatioPicker, PresetsCustomSizesAndHostTexts) {
  vptest::CapturedOutput out;
  vp::PickAspectRatioView picker("3x4", 4.0 / 3.0);
  EXPECT_EQ(picker.valueLabel()->text(), "aspectRatioValue: 1.333333");
  EXPECT_TRUE(picker.customRow()->isHidden());

  picker.setSelectedAspectRatio("5x7");
  EXPECT_EQ(picker.aspectRatioValue(), 1.4);
  EXPECT_EQ(picker.valueLabel()->text(), "aspectRatioValue: 1.400000");
  picker.setSelectedAspectRatio("4x6");
  EXPECT_TRUE(out.contains("onChange of selectedAspectRatio = 4x6"));
  EXPECT_TRUE(out.contains("back to PRESET aspect ratio..."));

  // The menu chooses "_custom": the row shows and the value stays.
  picker.menu()->setCurrentIndex(picker.menu()->findText("_custom"));
  emit picker.menu()->activated(picker.menu()->currentIndex());
  EXPECT_EQ(picker.selectedAspectRatio(), "_custom");
  EXPECT_TRUE(out.contains("back to CUSTOM aspect ratio..."));
  EXPECT_TRUE(out.contains("showCustomAspectRatio CHANGED to : true"));
  EXPECT_FALSE(picker.customRow()->isHidden());
  EXPECT_EQ(picker.aspectRatioValue(), 1.5);

  QTest::keyClicks(picker.widthField(), "16");
  EXPECT_EQ(picker.aspectRatioValue(), 1.5);  // one size alone changes nothing
  EXPECT_TRUE(picker.customRatioLabel()->isHidden());
  QTest::keyClicks(picker.heightField(), "9");
  EXPECT_EQ(picker.aspectRatioValue(), 0.5625);
  EXPECT_FALSE(picker.customRatioLabel()->isHidden());
  EXPECT_EQ(picker.customRatioLabel()->text(), "Custom Aspect Ratio: 16x9 = [0.562500]");

  // A zero size would give no usable proportion: the value stays.
  picker.widthField()->setText("0");
  EXPECT_EQ(picker.aspectRatioValue(), 0.5625);
  picker.widthField()->setText("1.5");
  EXPECT_EQ(picker.widthField()->text(), "15");
  EXPECT_EQ(picker.aspectRatioValue(), 0.6);

  // Emptying a size keeps the value and hides the custom line.
  picker.heightField()->clear();
  EXPECT_EQ(picker.aspectRatioValue(), 0.6);
  EXPECT_TRUE(picker.customRatioLabel()->isHidden());

  // A host text that names no template: menu on 8x10, row hidden, 1.0.
  picker.setSelectedAspectRatio("A4");
  EXPECT_EQ(picker.menu()->currentText(), "8x10");
  EXPECT_TRUE(picker.customRow()->isHidden());
  EXPECT_EQ(picker.aspectRatioValue(), 1.0);

  // Choosing the entry that is already selected prints nothing.
  picker.setSelectedAspectRatio("1x1");
  out.clear();
  picker.setSelectedAspectRatio("1x1");
  EXPECT_TRUE(out.lines().isEmpty());
}

TEST_F(ZoomShiftTest, ControlPanelButtonsCommandThePhoto) {
  auto screen = openScreen();
  screen->enableControlsToggle()->click();
  EXPECT_FALSE(screen->controls()->isHidden());
  vp::ZoomShiftControls* panel = screen->controls();
  EXPECT_EQ(panel->button("shiftleft")->property("symbol").toString(), "arrow.left.square.fill");
  EXPECT_TRUE(panel->button("zoomin")->autoRepeat());
  EXPECT_FALSE(panel->button("zoomreset")->autoRepeat());
  EXPECT_EQ(panel->findChildren<QLabel*>("keyname").size(), 2);  // both headers show the key
  EXPECT_GE(panel->zoomSection()->width(), 60);

  vp::FloatingImageView* floating = photo(*screen);
  panel->button("zoomreset")->click();
  panel->button("zoomin")->click();
  panel->button("zoomin")->click();
  EXPECT_NEAR(floating->magnificationModifier()->totalZoom(), 1.02, 1e-9);
  for (int i = 0; i < 4; ++i) panel->button("shiftright")->click();
  EXPECT_EQ(floating->shiftModifier()->getNewOrigin(), QSizeF(2, 0));
  EXPECT_EQ(screen->offsetPoint(), QPointF(2, 0));

  // The two resets act on their own section only.
  panel->button("zoomreset")->click();
  EXPECT_EQ(floating->shiftModifier()->getNewOrigin(), QSizeF(2, 0));
  panel->button("shiftreset")->click();
  EXPECT_EQ(floating->magnificationModifier()->totalZoom(), 1.0);
  EXPECT_EQ(floating->shiftModifier()->getNewOrigin(), QSizeF(0, 0));
}

TEST_F(ZoomShiftTest, ControlPanelButtonsAreWholeAndApartAtEverySize) {
  for (const QSize size : {QSize(1000, 800), QSize(800, 600), QSize(1400, 1000)}) {
    auto screen = openScreen();
    screen->resize(size);
    screen->enableControlsToggle()->click();
    vp::ZoomShiftControls* panel = screen->controls();
    ASSERT_TRUE(vptest::waitUntil([&] { return panel->isVisible(); }));
    // Lay out what the change asked for (a layout may ask for another).
    for (int i = 0; i < 3; ++i) QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    const QList<QAbstractButton*> buttons = panel->findChildren<QAbstractButton*>();
    ASSERT_EQ(buttons.size(), 8);
    for (QAbstractButton* b : buttons) {
      // Inside its section, and the section inside the panel.
      EXPECT_TRUE(b->parentWidget()->rect().contains(b->geometry())) << size.width() << " " << b->objectName().toStdString();
      const QRect at(b->mapTo(panel, QPoint(0, 0)), b->size());
      for (QAbstractButton* other : buttons) {
        if (other == b) continue;
        EXPECT_FALSE(at.intersects(QRect(other->mapTo(panel, QPoint(0, 0)), other->size())))
            << size.width() << " " << b->objectName().toStdString() << " over " << other->objectName().toStdString();
      }
    }
    for (QWidget* section : {panel->zoomSection(), panel->shiftSection()}) {
      EXPECT_TRUE(panel->rect().contains(section->geometry())) << size.width();
      EXPECT_GE(section->width(), 60);
      EXPECT_GE(section->height(), 60);
    }
  }
}

TEST_F(ZoomShiftTest, ScreenLayoutAndDebugPanels) {
  auto screen = openScreen();
  // With nothing shown, the paper lies beside the settings, inside the
  // screen's black frame.
  const QRect shownPaper = screen->paper()->geometry();
  EXPECT_FALSE(shownPaper.intersects(screen->showDebugToggle()->parentWidget()->geometry()));
  EXPECT_TRUE(screen->rect().adjusted(4, 4, -4, -4).contains(shownPaper));
  EXPECT_NEAR(double(shownPaper.width()) / shownPaper.height(), 0.75, 0.01);
  EXPECT_GE(shownPaper.height(), 780);
  EXPECT_EQ(screen->myfloatingviewrect(), QRectF(QPointF(0, 0), QSizeF(shownPaper.size())));
  EXPECT_TRUE(screen->topDebugView()->isHidden());
  screen->showDebugToggle()->click();
  EXPECT_EQ(screen->showDebugToggle()->text(), "HideDebug");
  EXPECT_FALSE(screen->topDebugView()->isHidden());
  EXPECT_FALSE(screen->botDebugView()->isHidden());
  EXPECT_EQ(screen->topDebugLines().value(3), "AspectRatio = 3x4 [1.333333]");
  EXPECT_EQ(screen->topDebugLines().value(2), "Shift NOT allowed...");
  screen->toastButton()->click();
  EXPECT_TRUE(vp::AppState::shared().showtoast.get());
  EXPECT_EQ(vp::AppState::shared().toaststring.get(), "dummy toast message....");

  // While the debug texts show, the paper of the new ratio lies in the room
  // they and the settings leave.
  screen->aspectRatioPicker()->setSelectedAspectRatio("8x10");
  const QRect settings = screen->showDebugToggle()->parentWidget()->geometry();
  const QRect panel = screen->topDebugView()->parentWidget()->geometry();
  const QRect paper = screen->paper()->geometry();
  EXPECT_FALSE(paper.intersects(settings));
  EXPECT_LT(paper.right(), panel.left());
  EXPECT_NEAR(double(paper.width()) / paper.height(), 0.8, 0.01);
  EXPECT_GE(paper.width(), 400);
  EXPECT_EQ(screen->topDebugLines().value(3), "AspectRatio = 8x10 [1.250000]");

  // The overlay picture lets clicks through to the photo below.
  vp::FloatingImageView* floating = photo(*screen);
  const QPoint corner = floating->mapTo(screen.get(), QPoint(20, floating->height() - 20));
  EXPECT_EQ(screen->childAt(corner), floating);
}

// The paper clips nothing on screen: a photo shifted off it shows beside it,
// over the background, cut off only by the screen's edge.
TEST_F(ZoomShiftTest, APhotoShiftedOffThePaperShowsBesideIt) {
  auto screen = openScreen();
  const QRect paper = screen->paper()->geometry();
  ASSERT_GT(paper.left(), 100);
  auto greenPixels = [&](bool leftOfPaper) {
    const QImage shot = screen->grab().toImage();
    int n = 0;
    for (int y = 0; y < shot.height(); ++y)
      for (int x = leftOfPaper ? 0 : paper.left() + 5; x < (leftOfPaper ? paper.left() : paper.right() - 5); ++x)
        if (shot.pixelColor(x, y) == QColor(0, 200, 0)) ++n;
    return n;
  };
  EXPECT_EQ(greenPixels(true), 0);
  const int onPaper = greenPixels(false);
  EXPECT_GT(onPaper, 10000);
  photo(*screen)->setOffset(QPointF(-450, 0));
  // The bar's left part now lies beyond the screen's edge; the rest shows
  // left of the paper.
  EXPECT_TRUE(vptest::waitUntil([&] { return greenPixels(true) > onPaper / 2; })) << greenPixels(true);
  EXPECT_LT(greenPixels(true), onPaper);
  EXPECT_EQ(greenPixels(false), 0);
}

TEST_F(ZoomShiftTest, OffsetAndZoomSurviveClosingAndANewProcess) {
  {
    auto screen = openScreen();
    vp::DraggableData* data = screen->draggableData();
    for (int i = 0; i < 4; ++i) data->setShiftcommand("shiftright");
    data->setZoomcommand("zoomin");
  }
  EXPECT_EQ(vp::ShiftModifier::installedMonitorCount(), 0);
  vp::UserDefaults::standard().reload();  // what a new process reads
  auto screen = openScreen();
  vp::FloatingImageView* floating = photo(*screen);
  EXPECT_EQ(floating->shiftModifier()->getNewOrigin(), QSizeF(2, 0));
  EXPECT_NEAR(floating->magnificationModifier()->totalZoom(), 1.01, 1e-9);
  EXPECT_EQ(vp::ShiftModifier::installedMonitorCount(), 1);
  EXPECT_EQ(vp::MagnificationViewModifier::installedMonitorCount(), 1);
  QTest::keyClick(screen.get(), Qt::Key_Down);
  EXPECT_EQ(floating->shiftModifier()->getNewOrigin(), QSizeF(2, 0.5));
}

// The preferences are still being written by another program when the
// screen opens: the photo shows the factory placement meanwhile, and what
// would change it waits (the control panel, the keys, the commands), so
// that nothing built on the factory placement is saved. Once the file is
// read, the photo is where the user left it, and a change is made to that.
TEST_F(ZoomShiftTest, AScreenOpenedWhileThePreferencesAreWrittenTakesTheStoredPlacement) {
  auto& d = vp::UserDefaults::standard();
  vp::MyStruct users;
  users.name = "placed";
  users.offsetSize = QSizeF(100, 50);
  users.zoomFactor = 1.5;
  QVariantMap file = d.persistentDomain();
  file.insert("unknownkey", users.toJson());
  vptest::InPlaceWriter writer(d.filePath(), vp::writePropertyList(file), {1000, 0, 1, 0, 2000});
  d.reload();
  ASSERT_FALSE(d.knowsItsValues());

  auto screen = openScreen();
  screen->enableControlsToggle()->click();
  vp::FloatingImageView* floating = photo(*screen);
  vp::ZoomShiftControls* panel = screen->controls();
  EXPECT_EQ(floating->shiftModifier()->getNewOrigin(), QSizeF(0, 0));
  EXPECT_EQ(floating->magnificationModifier()->totalZoom(), 1.0);
  EXPECT_FALSE(panel->isEnabled());
  vp::DraggableData* data = screen->draggableData();
  data->setZoomcommand("zoomin");
  data->setShiftcommand("shiftright");
  QTest::keyClick(screen.get(), Qt::Key_Down);
  EXPECT_EQ(floating->magnificationModifier()->totalZoom(), 1.0);
  EXPECT_EQ(floating->shiftModifier()->getNewOrigin(), QSizeF(0, 0));
  // The screen says why, with the control panel shown or not.
  EXPECT_TRUE(vptest::saysItWaitsForThePreferences(*screen));
  screen->enableControlsToggle()->click();
  EXPECT_TRUE(vptest::saysItWaitsForThePreferences(*screen));
  screen->enableControlsToggle()->click();
  ASSERT_FALSE(d.knowsItsValues()) << "the wait ended before the screen was looked at";

  ASSERT_TRUE(vptest::waitUntil([&] { return d.knowsItsValues(); }, 60000));
  EXPECT_TRUE(writer.finish());
  EXPECT_FALSE(vptest::saysItWaitsForThePreferences(*screen));
  EXPECT_EQ(floating->shiftModifier()->getNewOrigin(), QSizeF(100, 50));
  EXPECT_EQ(floating->magnificationModifier()->totalZoom(), 1.5);
  EXPECT_EQ(screen->offsetPoint(), QPointF(100, 50));
  EXPECT_TRUE(panel->isEnabled());
  const auto storedRecord = [&] { return vp::MyStruct::loadFromUserDefaults("unknownkey"); };
  EXPECT_EQ(storedRecord(), users);

  panel->button("zoomin")->click();
  ASSERT_TRUE(storedRecord());
  EXPECT_EQ(storedRecord()->offsetSize, users.offsetSize);
  EXPECT_NEAR(storedRecord()->zoomFactor, 1.51, 1e-9);
  EXPECT_EQ(storedRecord()->name, "placed");
  const auto inFile = [&] {
    return vp::MyStruct::fromJson(vp::readPropertyListFile(d.filePath()).toMap().value("unknownkey").toByteArray());
  };
  ASSERT_TRUE(vptest::waitUntil([&] { return inFile() && inFile()->offsetSize == users.offsetSize; }));
  EXPECT_NEAR(inFile()->zoomFactor, 1.51, 1e-9);
}

TEST_F(ZoomShiftTest, RenderedPageFollowsShiftTimesZoom) {
  auto screen = openScreen();
  vp::DraggableData* data = screen->draggableData();
  data->setZoomcommand("zoomreset");
  for (int i = 0; i < 100; ++i) data->setZoomcommand("zoomin");
  ASSERT_NEAR(photo(*screen)->magnificationModifier()->totalZoom(), 2.0, 1e-9);

  // The photo's left edge on the row y = 300 of the page.
  auto leftEdge = [](const QImage& page) {
    for (int x = 0; x < page.width(); ++x) {
      const QRgb p = page.pixel(x, 300);
      if (qGreen(p) > 150 && qRed(p) < 90 && qBlue(p) < 90) return x;
    }
    return -1;
  };
  screen->render();
  ASSERT_TRUE(screen->cpimage());
  const QImage first = *screen->cpimage();
  ASSERT_EQ(first.size(), QSize(568, 757));
  ASSERT_NE(screen->renderSheet(), nullptr);
  EXPECT_TRUE(screen->renderSheet()->isVisible());
  EXPECT_NE(screen->renderSheet()->findChild<QLabel*>("renderedImage"), nullptr);
  screen->renderSheet()->findChild<QAbstractButton*>("dismissButton")->click();
  EXPECT_TRUE(vptest::waitUntil([&] { return !screen->renderSheet() || !screen->renderSheet()->isVisible(); }));

  for (int i = 0; i < 20; ++i) data->setShiftcommand("shiftright");  // +10 points
  screen->render();
  const QImage second = *screen->cpimage();
  const int x1 = leftEdge(first);
  const int x2 = leftEdge(second);
  ASSERT_GE(x1, 0);
  EXPECT_NEAR(x2 - x1, 2.0 * 10, 1.0);

  // The file on the desktop is the same page, a 568 x 757 JPEG.
  const QImage file(vp::Folders::desktop() + "/rendered-page.jpg");
  ASSERT_EQ(file.size(), QSize(568, 757));
  EXPECT_NEAR(leftEdge(file), x2, 2.0);
}

}  // namespace

namespace {

// One text or control of a screen and where it shows, in the screen's
// coordinates.
struct Shown {
  QString what;
  QRect rect;
};

QRect onScreen(QWidget* w, QWidget* screen) { return QRect(w->mapTo(screen, QPoint(0, 0)), w->size()); }

// The part of a label that its text takes.
QRect textOnScreen(QLabel* l, QWidget* screen) {
  const int m = l->margin();
  const QRect area = l->contentsRect().marginsRemoved(QMargins(m, m, m, m));
  const QSize text = l->fontMetrics().size(0, l->text()).boundedTo(area.size());
  return QStyle::alignedRect(l->layoutDirection(), l->alignment(), text, area).translated(l->mapTo(screen, QPoint(0, 0)));
}

// The part of a check box that its box and text take.
QRect checkBoxOnScreen(QCheckBox* b, QWidget* screen) {
  return QRect(b->mapTo(screen, QPoint(0, 0)), b->sizeHint().boundedTo(b->size()));
}

// Where a widget laid out inside the photo's content is drawn on the screen.
QRect drawnOnScreen(vp::FloatingImageView* photo, QWidget* inContent, QWidget* screen) {
  const QRectF at(inContent->mapTo(photo->content(), QPoint(0, 0)), QSizeF(inContent->size()));
  return photo->contentTransform().mapRect(at).toAlignedRect().translated(photo->mapTo(screen, QPoint(0, 0)));
}

// With nothing, the debug texts, the controls or both shown, at the sizes
// the screen gets in windows of 800 x 600 and 1000 x 800 (with and without
// the tab bar), and at the storyboard's 568 x 757: the paper, the page's title, its caption, the photo's key and X,Y
// lines and zoom lines, the debug lines, the control headings and every
// control show whole, inside the screen's black frame, and none over another.
TEST_F(ZoomShiftTest, TitleDebugLinesHeadingsAndPhotoTextsStayApart) {
  const struct {
    bool debug;
    bool controls;
  } settings[] = {{false, false}, {true, false}, {false, true}, {true, true}};
  for (const QSize size : {QSize(800, 600), QSize(800, 571), QSize(800, 510), QSize(1000, 800), QSize(1000, 771),
                           QSize(1000, 710), QSize(568, 757)}) {
    for (const auto& s : settings) {
      SCOPED_TRACE(std::to_string(size.width()) + "x" + std::to_string(size.height()) + (s.debug ? " debug" : "") +
                   (s.controls ? " controls" : ""));
      vp::TestZoomShiftView screen;
      screen.resize(size);
      screen.show();
      ASSERT_TRUE(QTest::qWaitForWindowExposed(&screen));
      if (s.debug) screen.showDebugToggle()->click();
      if (s.controls) screen.enableControlsToggle()->click();
      // Lay out what the change asked for (a layout may ask for another).
      for (int i = 0; i < 3; ++i) QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
      screen.grab();  // lays the photo's texts out as they are drawn

      QList<Shown> items;
      for (QCheckBox* b : {screen.showDebugToggle(), screen.enableControlsToggle()})
        items.append({b->text(), checkBoxOnScreen(b, &screen)});
      QWidget* picker = screen.aspectRatioPicker();
      items.append({"picker", picker->childrenRect().translated(picker->mapTo(&screen, QPoint(0, 0)))});
      if (s.debug) {
        for (QLabel* line : screen.topDebugView()->findChildren<QLabel*>())
          items.append({line->text(), textOnScreen(line, &screen)});
        items.append({"Toast Message", onScreen(screen.toastButton(), &screen)});
        items.append({"render to file...", onScreen(screen.renderButton(), &screen)});
      }
      if (s.controls) {
        for (QAbstractButton* b : screen.controls()->findChildren<QAbstractButton*>())
          items.append({b->objectName(), onScreen(b, &screen)});
        for (QLabel* l : screen.controls()->findChildren<QLabel*>())
          if (!l->text().isEmpty() && !qobject_cast<QAbstractButton*>(l->parentWidget()))
            items.append({l->text(), textOnScreen(l, &screen)});
      }
      // Toggles and picker, six lines and two buttons, eight buttons and four
      // headings.
      ASSERT_EQ(items.size(), 3 + (s.debug ? 8 : 0) + (s.controls ? 12 : 0));

      // The page's texts as drawn: its caption, the photo's title and zoom
      // lines, and the key and X,Y lines drawn across the photo's middle.
      for (QLabel* caption : screen.drawingView()->findChildren<QLabel*>("caption", Qt::FindDirectChildrenOnly))
        items.append({caption->text(), textOnScreen(caption, &screen)});
      vp::FloatingImageView* floating = photo(screen);
      for (QLabel* line : {floating->captionLabel(), floating->currentZoomLabel(), floating->totalZoomLabel()})
        items.append({line->text(), drawnOnScreen(floating, line, &screen)});
      const QFontMetrics fm(floating->font());
      const QRectF content(QPointF(0, 0), QSizeF(floating->content()->size()));
      const QRectF keyLines(content.left(), content.center().y() - 2 * fm.height(), content.width(), 4 * fm.height());
      items.append({"key and X,Y lines", floating->contentTransform().mapRect(keyLines).toAlignedRect().translated(
                                             floating->mapTo(&screen, QPoint(0, 0)))});

      const QRect inside = screen.rect().adjusted(4, 4, -4, -4);  // the screen's black frame
      // The paper, its border included, shows whole beside them, and the
      // pictures behind and over it (their frame along the page's edge) lie
      // clear of the toggles and the picker.
      EXPECT_TRUE(inside.contains(screen.paper()->geometry())) << "paper";
      for (QWidget* layer : screen.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (!dynamic_cast<vp::PictureLayer*>(layer)) continue;  // no meta-object of its own
        for (qsizetype i = 0; i < 3; ++i)
          EXPECT_FALSE(layer->geometry().intersects(items[i].rect)) << "a picture under " << items[i].what.toStdString();
      }
      for (qsizetype i = 0; i < items.size(); ++i) {
        EXPECT_TRUE(inside.contains(items[i].rect)) << items[i].what.toStdString();
        for (qsizetype j = i + 1; j < items.size(); ++j) {
          EXPECT_FALSE(items[i].rect.intersects(items[j].rect))
              << items[i].what.toStdString() << " over " << items[j].what.toStdString();
        }
      }
    }
  }
}

}  // namespace
