// The favourites editor as a person uses it: opened from the navigation
// bar's star, adding the page shown or a typed address, reordering and
// deleting rows, and opening a favourite through the command channel. No
// web view is attached, so the browser's loads show only as its status.
#include "browser/EditFavoritesView.h"
#include "browser/WebViewNavigationView.h"
#include "browser/WebViewSettings.h"
#include "helpers/TextHelpers.h"
#include "platform/InPlaceWriter.h"
#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"
#include "support/TestSupport.h"
#include "support/WaitNotice.h"
#include "views/CommandChannel.h"
#include "views/TestDraggingListView1.h"

#include <QMenu>
#include <QTest>
#include <gtest/gtest.h>

using namespace vp;
namespace K = vp::WebSettingKeys;

namespace {

QStringList stored(const QString& id) { return getWebViewSetting(id, K::favoriteUrls).toStringList(); }

QStringList rowTexts(const EditFavoritesView& editor) {
  QStringList out;
  for (const ItemType& row : editor.farray()) out << row.textValue();
  return out;
}

QAbstractButton* button(QMessageBox* box, const QString& text) {
  for (QAbstractButton* b : box->buttons())
    if (b->text() == text) return b;
  return nullptr;
}

// One browser's bar in a window of its own.
struct Browser {
  explicit Browser(const QString& id) : viewmodel(id), bar(&viewmodel, &window) {
    window.resize(600, 120);
    window.show();
  }
  // Flips the bar to its action face and picks the star: the editor opens in a sheet.
  EditFavoritesView* openEditor() {
    if (bar.currentindex() != 1) QTest::mouseClick(bar.gearButton(), Qt::LeftButton);
    QTest::mouseClick(bar.picker()->segment(1), Qt::LeftButton);
    if (!vptest::waitUntil([&] { return bar.sheet() && bar.sheet()->isVisible(); })) return nullptr;
    return bar.sheet()->findChild<EditFavoritesView*>();
  }
  QWidget window;
  CPWebViewCoordinator viewmodel;
  WebViewNavigationView bar;
};

class EditFavoritesViewTest : public ::testing::Test {
 protected:
  void SetUp() override { UserDefaults::standard().set(K::settings, QVariantMap{}); }
};

TEST_F(EditFavoritesViewTest, AddShowsTheOutcomeAndClosingThePanelClosesTheEditor) {
  Browser b("AAAA");
  b.viewmodel.setCurrenturl(QUrl("https://fav.example/page?q=1"));

  struct Step {
    const char* typed;  // nullptr: keep the field as the editor fills it
    const char* status;
    const char* message;
    const char* shown;  // the address the panel shows
    QStringList favourites;
  };
  const Step steps[] = {
      {nullptr, "saved", "Successfully added url:", "https://fav.example/page?q=1", {"https://fav.example/page?q=1"}},
      {nullptr, "exists", "url already exist:", "https://fav.example/page?q=1", {"https://fav.example/page?q=1"}},
      // A typed address becomes the page (encoded), is saved and then loaded.
      {"https://typed.example/a b",
       "saved",
       "Successfully added url:",
       "https://typed.example/a b",
       {"https://fav.example/page?q=1", "https://typed.example/a%20b"}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.shown);
    vptest::CapturedOutput out;
    EditFavoritesView* editor = b.openEditor();
    ASSERT_NE(editor, nullptr);
    QPointer<QDialog> sheet = b.bar.sheet();
    if (s.typed) {
      editor->favoriteField()->clear();
      QTest::keyClicks(editor->favoriteField(), s.typed);
    } else {
      EXPECT_EQ(editor->favoriteField()->text(), absoluteText(*b.viewmodel.currenturl()));
    }
    QTest::mouseClick(editor->addButton(), Qt::LeftButton);
    ASSERT_TRUE(vptest::waitUntil([&] { return editor->resultView() && editor->resultView()->isVisible(); }));
    EXPECT_EQ(editor->resultView()->texts(),
              (QStringList{QStringLiteral("result status: ") + s.status, QString(s.message) + "\n", s.shown}));
    EXPECT_EQ(stored("AAAA"), s.favourites);
    // The list shows the new or moved address as its last row.
    ASSERT_TRUE(vptest::waitUntil([&] { return rowTexts(*editor) == s.favourites; }));

    if (s.typed) {
      EXPECT_EQ(b.viewmodel.currenturl(), QUrl("https://typed.example/a%20b"));
      ASSERT_TRUE(vptest::waitUntil([&] { return out.contains("goto(_:) .......id = [AAAA]"); }));
    }
    // Return presses the panel's "dismiss"; the editor's sheet closes with it.
    QTest::keyClick(editor->resultView(), Qt::Key_Return);
    ASSERT_TRUE(vptest::waitUntil([&] { return !sheet || !sheet->isVisible(); }));
    EXPECT_TRUE(out.contains("dismiss button...."));
  }
}

// A browser without a page saves nothing on Add, and the editor says why:
// it has shown no page yet, or it waits for the preferences (a sync tool
// rewriting them) before it opens its first one.
TEST_F(EditFavoritesViewTest, AddWithoutAPageSavesNothingAndSaysWhy) {
  const struct {
    const char* name;
    bool awaitingPreferences;
    QString typed;
    QString problem;
  } cases[] = {
      {"no page", false, "", "Nothing added: this browser shows no page yet"},
      {"no page, an address typed", false, "https://typed.example/", "Nothing added: this browser shows no page yet"},
      {"while the preferences are read", true, "",
       "Nothing added: this browser opens its first page once the preferences are read"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<vptest::InPlaceWriter> writer;
    auto& d = UserDefaults::standard();
    if (c.awaitingPreferences) {
      writer.emplace(d.filePath(), writePropertyList(d.persistentDomain(), PlistFormat::Xml),
                     vptest::InPlaceRewrite{1000, -1});
      d.reload();
      ASSERT_FALSE(d.holdsItsFile());
    }
    Browser b("AAAA");
    EditFavoritesView* editor = b.openEditor();
    ASSERT_NE(editor, nullptr);
    QTest::keyClicks(editor->favoriteField(), c.typed);
    vptest::CapturedOutput out;
    // While the preferences are read, Add waits with the rest of the
    // editor; asked all the same, it says why it adds nothing.
    EXPECT_EQ(editor->addButton()->isEnabled(), !c.awaitingPreferences);
    if (c.awaitingPreferences)
      editor->add();
    else
      QTest::mouseClick(editor->addButton(), Qt::LeftButton);
    EXPECT_EQ(editor->problem(), c.problem);
    vptest::spinFor(150);
    EXPECT_TRUE(out.contains("nothing to save - viewmodel.currenturl = nil "));
    EXPECT_EQ(editor->resultSheet(), nullptr);
    EXPECT_TRUE(stored("AAAA").isEmpty());
    if (writer) {
      EXPECT_TRUE(writer->finish());
      ASSERT_TRUE(vptest::waitUntil([&] { return d.knowsItsValues(); }, 60000));
    }
  }
}

// An address typed without a scheme is taken as the address bar takes it,
// and the editor stays usable for the next one.
TEST_F(EditFavoritesViewTest, AddTakesAnAddressWithoutASchemeAsTheAddressBarDoes) {
  Browser b("AAAA");
  b.viewmodel.setCurrenturl(QUrl("http://127.0.0.1:27462/page1.html"));
  const QStringList typed{"127.0.0.1:27462/page3.html", "127.0.0.1:27462/page4.html"};
  QStringList favourites;
  for (const QString& address : typed) {
    SCOPED_TRACE(address.toStdString());
    const QString expected = "http://" + address;
    vptest::CapturedOutput out;
    EditFavoritesView* editor = b.openEditor();
    ASSERT_NE(editor, nullptr);
    QPointer<QDialog> sheet = b.bar.sheet();
    editor->favoriteField()->selectAll();
    QTest::keyClicks(editor->favoriteField(), address);
    QTest::mouseClick(editor->addButton(), Qt::LeftButton);
    EXPECT_FALSE(out.contains("nothing to save"));
    ASSERT_TRUE(vptest::waitUntil([&] { return editor->resultView() && editor->resultView()->isVisible(); }));
    EXPECT_EQ(editor->resultView()->texts(),
              (QStringList{"result status: saved", "Successfully added url:\n", expected}));
    favourites << expected;
    EXPECT_EQ(stored("AAAA"), favourites);
    EXPECT_EQ(b.viewmodel.currenturl(), QUrl(expected));
    ASSERT_TRUE(vptest::waitUntil([&] { return out.contains("goto(_:) .......id = [AAAA]"); }));
    QTest::keyClick(editor->resultView(), Qt::Key_Return);
    ASSERT_TRUE(vptest::waitUntil([&] { return !sheet || !sheet->isVisible(); }));
  }
}

// Typed text is read as the address bar reads it: an address or a search
// term is saved; blank text and an address that does not parse save nothing,
// leave the page as it was and say why.
TEST_F(EditFavoritesViewTest, TypedTextIsSavedAsTheAddressBarReadsItOrRefused) {
  const struct {
    QString typed;
    std::optional<QString> saved;
    QString refusal;
  } cases[] = {
      {"   ", std::nullopt, "Nothing to add: the text is blank"},
      {"http://[::1", std::nullopt, "Not an address: http://[::1"},
      {"https://example.com/%zz", std::nullopt, "Not an address: https://example.com/%zz"},
      {"ftp://host:99999", std::nullopt, "Not an address: ftp://host:99999"},
      {"cats", formalizeURLString("cats"), {}},
      {"example.org/x", "http://example.org/x", {}},
      {"http://[::1]:8080/", "http://[::1]:8080/", {}},
      // An address whose escapes are valid is kept as typed, not encoded again.
      {"https://example.com/a%20b.html", "https://example.com/a%20b.html", {}},
      {"https://example.com/find?q=a%26b&r=%C3%A4", "https://example.com/find?q=a%26b&r=%C3%A4", {}},
  };
  const QUrl page("https://fav.example/page");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed.toStdString());
    Browser b("AAAA");
    b.viewmodel.setCurrenturl(page);
    const QStringList before = stored("AAAA");
    EditFavoritesView* editor = b.openEditor();
    ASSERT_NE(editor, nullptr);
    QPointer<QDialog> sheet = b.bar.sheet();
    editor->favoriteField()->selectAll();
    QTest::keyClicks(editor->favoriteField(), c.typed);
    ASSERT_EQ(editor->favoriteField()->text(), c.typed);
    QTest::mouseClick(editor->addButton(), Qt::LeftButton);
    if (!c.saved) {
      EXPECT_EQ(editor->problem(), c.refusal);
      vptest::spinFor(150);
      EXPECT_EQ(editor->resultSheet(), nullptr);
      EXPECT_EQ(stored("AAAA"), before);
      EXPECT_EQ(b.viewmodel.currenturl(), page);
      sheet->close();
      continue;
    }
    ASSERT_TRUE(vptest::waitUntil([&] { return editor->resultView() && editor->resultView()->isVisible(); }));
    EXPECT_EQ(editor->problem(), QString());
    EXPECT_EQ(stored("AAAA"), QStringList(before) << *c.saved);
    EXPECT_EQ(b.viewmodel.currenturl(), QUrl(*c.saved));
    QTest::keyClick(editor->resultView(), Qt::Key_Return);
    ASSERT_TRUE(vptest::waitUntil([&] { return !sheet || !sheet->isVisible(); }));
  }
}

TEST_F(EditFavoritesViewTest, ReorderAndDeleteAreStoredAtOnce) {
  saveWebViewSetting("AAAA", K::favoriteUrls, QVariantList{"https://a/", "https://b/", "https://c/"});
  Browser b("AAAA");
  EditFavoritesView* editor = b.openEditor();
  ASSERT_NE(editor, nullptr);
  TestDraggingListView1* list = editor->list();
  ASSERT_EQ(list->list()->count(), 3);

  // "Edit", then a row dropped at the top (as a drag ends).
  QTest::mouseClick(list->header()->findChild<QPushButton*>("editButton"), Qt::LeftButton);
  ASSERT_TRUE(list->isEditing());
  list->list()->model()->moveRow(QModelIndex(), 2, QModelIndex(), 0);
  ASSERT_TRUE(vptest::waitUntil([&] { return stored("AAAA").first() == "https://c/"; }));
  EXPECT_EQ(stored("AAAA"), (QStringList{"https://c/", "https://a/", "https://b/"}));

  // Delete through the row's menu: cancelled keeps it, confirmed removes it.
  for (const char* answer : {"Cancel", "Delete"}) {
    list->contextMenuFor(1, list)->findChild<QAction*>("deleteAction")->trigger();
    ASSERT_NE(list->alert(), nullptr);
    QTest::mouseClick(button(list->alert(), answer), Qt::LeftButton);
    ASSERT_TRUE(vptest::waitUntil([&] { return !list->itemToDelete(); }));
  }
  EXPECT_EQ(stored("AAAA"), (QStringList{"https://c/", "https://b/"}));

  // "Dismiss" closes the editor and writes nothing more.
  saveWebViewSetting("AAAA", K::favoriteUrls, QVariantList{"https://elsewhere/"});
  QTest::mouseClick(editor->dismissButton(), Qt::LeftButton);
  ASSERT_TRUE(vptest::waitUntil([&] { return !b.bar.sheet(); }));
  EXPECT_EQ(stored("AAAA"), QStringList{"https://elsewhere/"});
}

// The editor opened while another program still rewrites the preferences
// in place says that it waits, and nothing in it edits the favourites; once
// they are read it shows the stored favourites, and every later change of
// them, from the file or from this process, and a row deleted then leaves
// the others as they are stored.
TEST_F(EditFavoritesViewTest, OpenedWhileThePreferencesAreWrittenItFollowsTheStoredFavourites) {
  saveWebViewSetting("AAAA", K::favoriteUrls, QVariantList{"https://a/", "https://b/"});
  auto& d = UserDefaults::standard();
  // A file being written stays so until the writer is told to finish.
  const vptest::QuickSettle quick(std::chrono::milliseconds(100), std::chrono::seconds(600));
  QVariantMap file = d.persistentDomain();
  vptest::InPlaceWriter writer(d.filePath(), writePropertyList(file), vptest::InPlaceRewrite{1000, -1});
  d.reload();
  ASSERT_FALSE(d.knowsItsValues());

  Browser b("AAAA");
  EditFavoritesView* editor = b.openEditor();
  ASSERT_NE(editor, nullptr);
  EXPECT_TRUE(vptest::saysItWaitsForThePreferences(*editor));
  for (QWidget* control : std::initializer_list<QWidget*>{editor->favoriteField(), editor->addButton(), editor->list()})
    EXPECT_FALSE(control->isEnabled());
  EXPECT_TRUE(editor->dismissButton()->isEnabled());

  ASSERT_TRUE(writer.finish());
  ASSERT_TRUE(vptest::waitUntil(
      [&] { return d.knowsItsValues() && rowTexts(*editor) == QStringList{"https://a/", "https://b/"}; }, 60000));
  EXPECT_FALSE(vptest::saysItWaitsForThePreferences(*editor));
  EXPECT_TRUE(editor->addButton()->isEnabled());
  EXPECT_TRUE(editor->list()->isEnabled());

  // Another program's version of the file, then a change made here.
  QVariantMap settings = toMap(file.value(K::settings));
  settings.insert("AAAA", QVariantMap{{K::favoriteUrls, QVariantList{"https://a/", "https://b/", "https://x/"}}});
  file.insert(K::settings, settings);
  ASSERT_TRUE(vptest::writeStoreFile(d.filePath(), file));
  ASSERT_TRUE(
      vptest::waitUntil([&] { return rowTexts(*editor) == QStringList{"https://a/", "https://b/", "https://x/"}; }));
  saveWebViewSetting("AAAA", K::favoriteUrls, QVariantList{"https://a/", "https://b/", "https://x/", "https://y/"});
  ASSERT_TRUE(vptest::waitUntil([&] { return editor->list()->list()->count() == 4; }));

  TestDraggingListView1* list = editor->list();
  list->contextMenuFor(1, list)->findChild<QAction*>("deleteAction")->trigger();
  ASSERT_NE(list->alert(), nullptr);
  QTest::mouseClick(button(list->alert(), "Delete"), Qt::LeftButton);
  ASSERT_TRUE(vptest::waitUntil([&] { return !list->itemToDelete(); }));
  EXPECT_EQ(stored("AAAA"), (QStringList{"https://a/", "https://x/", "https://y/"}));
}

TEST_F(EditFavoritesViewTest, OnlyTheNamedBrowserOpensAFavourite) {
  saveWebViewSetting("AAAA", K::favoriteUrls, QVariantList{"https://open.example/x%20y"});
  Browser a("AAAA");
  Browser other("BBBB");
  EditFavoritesView* otherEditor = other.openEditor();
  ASSERT_NE(otherEditor, nullptr);
  EditFavoritesView* editor = a.openEditor();
  ASSERT_NE(editor, nullptr);
  QPointer<QDialog> sheet = a.bar.sheet();

  vptest::CapturedOutput out;
  editor->list()->contextMenuFor(0, editor->list())->findChild<QAction*>("openAction")->trigger();
  ASSERT_TRUE(vptest::waitUntil([&] { return a.viewmodel.loadstatus() == WebLoadStatus::loading; }));
  EXPECT_TRUE(out.contains("we need to open url => https://open.example/x%20y"));  // as stored, not decoded
  EXPECT_TRUE(out.contains("we are viewmodel.myidentifier[BBBB]"));
  EXPECT_TRUE(out.contains("print missing info or not for us???"));
  EXPECT_FALSE(out.contains("goto(_:) .......id = [BBBB]"));
  EXPECT_EQ(other.viewmodel.loadstatus(), WebLoadStatus::done);
  // The list closes the sheet that shows it; the other browser's stays.
  ASSERT_TRUE(vptest::waitUntil([&] { return !sheet || !sheet->isVisible(); }));
  EXPECT_TRUE(other.bar.sheet() && other.bar.sheet()->isVisible());

  // A command naming "BBBB" reaches only the other editor.
  out.clear();
  postCommand({{"openurlstring", "https://b.example/"}, {"identifier", "BBBB"}});
  ASSERT_TRUE(vptest::waitUntil([&] { return other.viewmodel.loadstatus() == WebLoadStatus::loading; }));
  EXPECT_TRUE(out.contains("we need to open url => https://b.example/"));
  // A closed editor listens no more.
  EXPECT_FALSE(out.contains("we are viewmodel.myidentifier[AAAA]"));
}

}  // namespace
