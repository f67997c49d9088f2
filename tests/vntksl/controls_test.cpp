// The small controls, the loader that creates them by class name, and
// action blocks.
#include "vntksl/VNTKSL_Controls.h"

#include "TestSupport.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QLabel>
#include <QToolButton>
#include <QTranslator>

#include <gtest/gtest.h>

using namespace vntksl;

namespace {
QStringList shownTitles(const PartialPathControl& control) {
  QStringList titles;
  for (QToolButton* b : control.findChildren<QToolButton*>(QStringLiteral("pathItem"))) titles << b->text();
  return titles;
}

// Translates one key of the pop-up items.
class OneTranslation : public QTranslator {
 public:
  QString translate(const char* context, const char* source, const char*, int) const override {
    return QByteArray(context) == "PopUpButtonItem" && QByteArray(source) == "red" ? QStringLiteral("rouge") : QString();
  }
  bool isEmpty() const override { return false; }
};
}  // namespace

TEST(Controls, SelfCollapsingButtonUsesItsHeightWhenShown) {
  QWidget window;
  auto* button = new SelfCollapsingButton(&window);
  button->setText(QStringLiteral("Go"));
  button->setFixedHeight(24);
  WidthConstraint width(button);
  button->setCollapsingWidth(&width);
  window.show();
  width.setConstant(80);
  EXPECT_EQ(button->width(), 80);
  button->setHidden(true);
  EXPECT_EQ(width.constant(), 0);
  EXPECT_EQ(button->width(), 0);
  button->setHidden(false);
  EXPECT_EQ(width.constant(), 24);  // its height, not the 80 it had
  EXPECT_EQ(button->width(), 24);
}

TEST(Controls, PopUpItemsCompareByKeyAndShowTheTranslation) {
  OneTranslation translation;
  QCoreApplication::installTranslator(&translation);
  const PopUpButtonItem red(QStringLiteral("red"));
  const PopUpButtonItem blue = PopUpButtonItem::itemWithString(QStringLiteral("blue"));
  EXPECT_EQ(red.description(), QStringLiteral("rouge"));
  EXPECT_EQ(blue.description(), QStringLiteral("blue"));  // no translation: the key
  EXPECT_EQ(PopUpButtonItem().stringValue(), QString());
  EXPECT_EQ(red, PopUpButtonItem(QStringLiteral("red")));
  EXPECT_EQ(qHash(red), qHash(QStringLiteral("red")));
  EXPECT_TRUE(red.isEqualToString(QStringLiteral("red")));
  EXPECT_EQ(red.length(), 3);
  EXPECT_EQ(red.characterAtIndex(1), QChar('e'));
  PopUpButtonItem copy = red;
  EXPECT_EQ(copy.description(), QStringLiteral("rouge"));

  QByteArray archive;
  {
    QDataStream out(&archive, QIODevice::WriteOnly);
    out << red;
  }
  PopUpButtonItem decoded;
  QDataStream in(archive);
  in >> decoded;
  EXPECT_EQ(decoded.stringValue(), QStringLiteral("red"));
  QCoreApplication::removeTranslator(&translation);
}

TEST(Controls, PartialPathControlShowsTheLastItems) {
  PartialPathControl control;
  const QUrl url = QUrl::fromLocalFile(QStringLiteral("/a/b/c/d"));
  control.setUrl(url);  // five items: / a b c d, none kept at count 0
  EXPECT_TRUE(control.pathItems().isEmpty());
  EXPECT_TRUE(shownTitles(control).isEmpty());
  control.setMaxComponentCount(2);
  control.setUrl(url);
  EXPECT_EQ(shownTitles(control), (QStringList{"c", "d"}));
  EXPECT_EQ(control.pathItems().last().url, url);
  control.setPathItems({{QStringLiteral("x"), QUrl()}});
  EXPECT_EQ(shownTitles(control), QStringList{"x"});
}

TEST(Controls, LoaderCreatesTheControlsByClassName) {
  const QByteArray ui = R"(<ui version="4.0"><class>Form</class>
<widget class="QWidget" name="Form"><layout class="QVBoxLayout" name="layout">
<item><widget class="SelfCollapsingButton" name="collapse"/></item>
<item><widget class="PartialPathControl" name="path"/></item>
<item><widget class="QLabel" name="label"/></item>
</layout></widget></ui>)";
  QBuffer buffer;
  buffer.setData(ui);
  ControlLoader loader;
  std::unique_ptr<QWidget> form(loader.load(&buffer));
  ASSERT_NE(form, nullptr) << loader.errorString().toStdString();
  EXPECT_NE(form->findChild<SelfCollapsingButton*>(QStringLiteral("collapse")), nullptr);
  EXPECT_NE(form->findChild<PartialPathControl*>(QStringLiteral("path")), nullptr);
  EXPECT_NE(form->findChild<QLabel*>(QStringLiteral("label")), nullptr);
}

TEST(ActionBlocks, CallbacksGetTheControlItself) {
  QList<QObject*> calls;
  QMenu menu;
  QAction* item = addItemWithTitle(&menu, QStringLiteral("Open"), QKeySequence(QStringLiteral("Ctrl+O")),
                                   [&](QAction* a) { calls << a; });
  EXPECT_EQ(item->parent(), &menu);
  EXPECT_TRUE(menu.actions().contains(item));
  EXPECT_EQ(item->text(), QStringLiteral("Open"));
  EXPECT_EQ(item->shortcut(), QKeySequence(QStringLiteral("Ctrl+O")));
  QPushButton* button = buttonWithTitle(QStringLiteral("Go"), QIcon(), [&](QAbstractButton* b) { calls << b; });
  std::unique_ptr<QPushButton> owned(button);

  item->trigger();
  button->click();
  performActionBlock(button);
  EXPECT_EQ(calls, (QList<QObject*>{item, button, button}));

  // A new block replaces the old one; an empty one removes it.
  setActionBlock(button, [&](QAbstractButton*) { calls << nullptr; });
  button->click();
  EXPECT_EQ(calls.size(), 4);
  EXPECT_EQ(calls.last(), nullptr);
  setActionBlock(button, {});
  EXPECT_FALSE(actionBlock(button));
  button->click();
  item->trigger();
  EXPECT_EQ(calls.size(), 5);
  EXPECT_TRUE(actionBlock(item));
}
