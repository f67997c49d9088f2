/*
 * Maps a screen identifier to a freshly built widget. routeTable holds one entry per screen, each
 * pairing an identifier with a builder function and a flag. retrieveView walks that table, runs
 * the builder of the first match and then applies the back button setting where the flag allows
 * it. The RouteContext passed in reaches the few builders that share state with the main list: its
 * stack and its two bindings. Every way of failing ends in one error screen that names the
 * identifier.
 */
#include "app/Router.h"

#include "app/ErrorContentView.h"
#include "app/HomeController.h"
#include "browser/EngineScreen.h"
#include "browser/TestICloudStuffView.h"
#include "composition/CroppingContentView.h"
#include "composition/LayoutSample.h"
#include "composition/TestDragContentView.h"
#include "composition/TestTemplateView.h"
#include "demos/ImportingExampleView.h"
#include "demos/ListDemos.h"
#include "demos/TestCollectionView.h"
#include "demos/TestExternalDisplays.h"
#include "demos/TestMemoryView.h"
#include "demos/TestMarchingAnts.h"
#include "demos/TestMouseView.h"
#include "composition/TestZoomShiftView.h"
#include "network/BonjourScreens.h"
#include "network/TestToDoView.h"
#include "settings/SecureCloudStore.h"
#include "settings/SettingsView.h"
#include "settings/TestCryptoDemoView.h"
#include "uploader/FolderPickerView.h"
#include "uploader/LoginForms.h"
#include "uploader/TestUploaderView.h"
#include "views/BooleanToasts.h"
#include "views/NavigationStack.h"
#include "views/Presentation.h"

namespace vp {

// One entry per screen. To plug a screen in, give its entry a builder:
//   {"testtodo", true, [](RouteContext&) -> QWidget* { return new TestToDoView; }},
const std::vector<Route>& routeTable() {
  // Filled on the first call and kept for the life of the program, so the returned reference stays
  // valid. Filling it makes no widget: the lambdas only run when a route is chosen, and each run
  // makes a new screen.
  static const std::vector<Route> table = {
      {"testmemory", false, [](RouteContext&) -> QWidget* { return new TestMemoryView; }},
      {"testuploader", false, [](RouteContext&) -> QWidget* { return new TestUploaderView; }},
      {"test", false,
       [](RouteContext&) -> QWidget* {
         // The same SettingsView also serves "quendarinesettings". This entry differs in giving
         // the screen a title and in leaving its back button alone, since its flag is false.
         auto* screen = new SettingsView(QStringLiteral("Root"), PopupManager::shared());
         setNavigationTitle(screen, QStringLiteral("SettingsMain"));
         return screen;
       }},
      {"quendarine", false,
       [](RouteContext& c) -> QWidget* {
         // c.path is a borrowed pointer to the list's stack, and it is null unless the caller
         // filled in the context.
         return new TestQuendarineView(false, false, QStringLiteral("what"), c.path);
       }},
      {"quendarinetest", true, [](RouteContext&) -> QWidget* { return new TestQuendarineViewTest; }},
      {"quendarinesettings", true,
       [](RouteContext&) -> QWidget* { return new SettingsView(QStringLiteral("Root"), PopupManager::shared()); }},
      {"testtoast", true, [](RouteContext&) -> QWidget* { return new TestToastView; }},
      {"testtodo", true, [](RouteContext&) -> QWidget* { return new TestToDoView; }},
      {"testfolderpicker", true, [](RouteContext&) -> QWidget* { return new PreferencesView; }},
      {"testicloudsecure", true, [](RouteContext&) -> QWidget* { return new TestSecureICloudStuffView; }},
      {"testicloud", true,
       [](RouteContext& c) -> QWidget* { return new TestICloudStuffView(URLFavoritesStore::appStore(), c.showcloudview); }},
      {"testcrypto", true, [](RouteContext&) -> QWidget* { return new TestCryptoDemoView; }},
      {"testbonjour", true, [](RouteContext&) -> QWidget* { return new TestBonjourView; }},
      {"testbonjourvnt", true, [](RouteContext&) -> QWidget* { return new TestBonjourViewVNT; }},
      {"dragginglist", true, [](RouteContext&) -> QWidget* { return new TestDraggingListView; }},
      {"marchingants", true, [](RouteContext&) -> QWidget* { return new TestMarchingAnts; }},
      {"externaldisplay", true, [](RouteContext&) -> QWidget* { return new ContentViewTEST; }},
      {"webview", true,
       [](RouteContext&) -> QWidget* {
         // EngineScreen gets two callbacks: one makes the page from a BrowserEngine, the other
         // supplies a widget to show in its place.
         return new EngineScreen(
             [](const BrowserEngine& engine) { return engine.makeWebViewScreen(QStringLiteral("AAAA")); },
             [](const QString&) -> QWidget* {
               // The text matches what retrieveView would show for "webview", so both failures
               // read alike. The callback's own argument is ignored.
               return new ErrorContentView(QStringLiteral("ERROR"),
                                           QStringLiteral("Unable to Construct View for identifier[webview]"));
             });
       }},
      {"layouttest", true, [](RouteContext&) -> QWidget* { return new LayOutSampleContentView(QStringLiteral("parent1")); }},
      {"filepicker", true, [](RouteContext&) -> QWidget* { return new ImportingExampleView; }},
      {"storyboardview", true,
       [](RouteContext& c) -> QWidget* {
         // Takes the binding from the context, so the screen works on the list's presentation flag
         // instead of one of its own.
         return new PlatformViewControllerWrapper(QStringLiteral("CrossPlatform-macos"),
                                                  QStringLiteral("myviewcontroller"), c.isdummyPresented);
       }},
      {"collectionview", true, [](RouteContext&) -> QWidget* { return new PickAFileContentView; }},
      {"draggable", true, [](RouteContext&) -> QWidget* { return new TestDragContentView; }},
      {"zoomshift", true, [](RouteContext&) -> QWidget* { return new TestZoomShiftView; }},
      {"zoomshifttest", true, [](RouteContext&) -> QWidget* { return new TestZoomShiftView_TESTING; }},
      {"cropping", true, [](RouteContext&) -> QWidget* { return new CroppingContentView; }},
      {"testpush", true, [](RouteContext&) -> QWidget* { return new TestPushContentView; }},
      {"testmouse", true, [](RouteContext&) -> QWidget* { return new TestMouseView; }},
  };
  return table;
}

// The builders and the error screen give the widget no parent here, so the caller has to place it
// in a parent or delete it.
QWidget* retrieveView(const QString& identifier, bool hideBackButton, RouteContext& context) {
  // With hideBackButton true, "testtodo" passes over the entries before it, is built and has its
  // back button hidden; "test" is built too, but its false flag leaves the button as the screen
  // set it.
  for (const Route& route : routeTable()) {
    if (identifier != QLatin1String(route.identifier)) continue;
    // Calling an empty std::function would throw std::bad_function_call. Leaving the loop goes
    // straight to the error screen, so a later entry with the same identifier is not tried.
    if (!route.build) break;
    QWidget* screen = route.build(context);
    if (!screen) break;
    // Runs for a false hideBackButton too, so a flagged screen has its button state set either
    // way.
    if (route.appliesBackButtonFlag) setBackButtonHidden(screen, hideBackButton);
    return screen;
  }
  // Reached by no match, an empty builder or a null result. "TestToDo" ends here as
  // identifier[TestToDo], because the comparison respects case. The back button flag is not
  // applied to this screen.
  return new ErrorContentView(QStringLiteral("ERROR"),
                              QStringLiteral("Unable to Construct View for identifier[%1]").arg(identifier));
}

}  // namespace vp
