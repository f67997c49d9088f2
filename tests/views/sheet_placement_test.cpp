#include "views/Presentation.h"

#include <gtest/gtest.h>

#include <QDialog>
#include <QLabel>
#include <QMessageBox>
#include <QTest>
#include <QVBoxLayout>

#include "support/LayoutCheck.h"
#include "support/TestSupport.h"

using namespace vp;

namespace {

std::string text(const QRect& r) {
  return QStringLiteral("%1x%2 at %3,%4").arg(r.width()).arg(r.height()).arg(r.x()).arg(r.y()).toStdString();
}

// Where the frame of a sheet of `size` belongs over `window`.
QRect expectedOver(const QWidget& window, const QWidget& sheet, QSize size) {
  const QRect inside(window.mapToGlobal(QPoint(0, 0)), window.size());
  const QMargins frame = sheet.windowHandle()->frameMargins();
  const QSize framed = size.grownBy(frame);
  return QRect(inside.left() + (inside.width() - framed.width()) / 2, inside.top(), framed.width(), framed.height());
}

}  // namespace

// Room for the sheet's own frame is kept inside the window; a sheet too
// large for the window is made smaller, never below its minimum.
TEST(SheetPlacement, FitsTheSheetAndItsFrameUnderTheWindowsTop) {
  const QRect inside(100, 80, 800, 600);
  const QMargins frame(1, 25, 1, 1);
  struct Case {
    QSize size, minimum;
    QRect placed;
  };
  const Case cases[] = {
      {{640, 480}, {0, 0}, {180, 105, 640, 480}},
      {{900, 700}, {300, 200}, {101, 105, 798, 574}},
      {{900, 700}, {798, 600}, {101, 105, 798, 600}},  // its minimum, taller than the room, wins
  };
  for (const Case& c : cases)
    EXPECT_EQ(text(sheetGeometry(inside, c.size, c.minimum, frame)), text(c.placed)) << text(QRect({}, c.size));
}

// However a sheet was opened and sized, it lies inside its window, centred
// across it and at its top, and goes with the window when the window moves
// or changes size.
TEST(SheetPlacement, SheetsLieInsideTheirWindowAndFollowIt) {
  struct Case {
    const char* name;
    QSize grownTo;   // what its content sizes it to once it shows; empty: its own size
    bool fromChild;  // opened from a view inside the window rather than the window
    bool messageBox;
  };
  const Case cases[] = {
      {"sized by its content after it shows", {480, 360}, false, false},
      {"larger than the window", {700, 520}, false, false},
      {"opened from a view inside the window", {300, 200}, true, false},
      {"a message box", {}, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QWidget window;
    auto* child = new QWidget(&window);
    child->setGeometry(400, 300, 100, 100);
    window.setGeometry(100, 80, 600, 450);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QDialog* sheet = nullptr;
    if (c.messageBox) {
      auto* box = new QMessageBox(QMessageBox::Information, "Sheet", "A message in a sheet", QMessageBox::Ok,
                                  c.fromChild ? child : &window);
      sheet = box;
    } else {
      sheet = new QDialog(c.fromChild ? child : &window);
      (new QVBoxLayout(sheet))->addWidget(new QLabel("content"));
    }
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->open();
    ASSERT_TRUE(isSheet(sheet));
    if (c.grownTo.isValid()) sheet->resize(c.grownTo);
    const QMargins frame = sheet->windowHandle()->frameMargins();
    const QSize size = c.grownTo.isValid() ? c.grownTo.boundedTo(window.size().shrunkBy(frame)) : QSize();
    const auto placed = [&] {
      return sheet->frameGeometry() == expectedOver(window, *sheet, size.isValid() ? size : sheet->size());
    };
    EXPECT_TRUE(vptest::waitUntil(placed)) << text(sheet->frameGeometry());
    EXPECT_EQ(vptest::outsideWindow(sheet, &window).toStdString(), "");

    window.setGeometry(40, 30, 700, 540);
    EXPECT_TRUE(vptest::waitUntil(placed)) << "after the window moved and grew: " << text(sheet->frameGeometry());
    window.move(60, 50);
    EXPECT_TRUE(vptest::waitUntil(placed)) << "after the window moved: " << text(sheet->frameGeometry());
    sheet->close();
  }
}

// An ordinary dialog (not window-modal) or a window of its own is left
// where it was put.
TEST(SheetPlacement, LeavesOtherWindowsAlone) {
  QWidget window;
  window.setGeometry(100, 80, 600, 450);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  auto* dialog = new QDialog(&window);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setGeometry(10, 20, 200, 150);
  dialog->show();
  EXPECT_FALSE(isSheet(dialog));
  window.move(120, 90);
  vptest::spinFor(30);
  EXPECT_EQ(text(dialog->geometry()), text(QRect(10, 20, 200, 150)));
  dialog->close();
}
