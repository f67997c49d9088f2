#include "app/VoidpaneApp.h"

#include "app/AppWindow.h"
#include "app/LibraryBridge.h"
#include "browser/WebViewSettings.h"
#include "composition/CPImage.h"
#include "platform/Bundle.h"
#include "platform/Print.h"
#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"

#include <QLabel>

namespace vp {

namespace {
const QString kWebViewSettings = QStringLiteral("prefWebViewSettings");

// Registered browser entries become stored ones, without the placeholder.
// Made to the settings as the store holds them: the reading in which a
// browser whose lock is not known reads as locked is for readers only. What
// the start derives is never the user's change: any version of the file
// another writer makes wins over it.
void storeBrowserSettings() {
  const std::optional<QVariantMap> settings = UserDefaults::standard().dictionary(kWebViewSettings);
  if (!settings) return;
  QVariantMap dict = *settings;
  dict.remove(QStringLiteral("UndefinedIdentifier"));
  UserDefaults::standard().setDerived(kWebViewSettings, dict);
}

}  // namespace

VoidpaneApp::VoidpaneApp() {
  appDelegate_ = new CPAppDelegate(this);
  installLibraryBridge();
  // Background removal of image files goes through the foreground masks.
  registerCPImageOperations();

  print(QStringLiteral("App initialized"));
  print(QStringLiteral("can do userdefaults registration here..."));
  appDelegate_->initializeDefaults();
  print(QStringLiteral("DEBUG DEBUG DEBUG DEBUG DEBUG DEBUG DEBUG DEBUG DEBUG DEBUG "));

  // What the start derives from the stored preferences (the registered
  // browser entries made stored ones, the older keys migrated) comes from
  // the user's values: while a file still being written is awaited, or a
  // file set aside as unreadable may still be finished by its writer and
  // merged back, the start reads the factory values and writes nothing. It
  // derives once the store knows its values, so that what it writes is
  // made to them and never stands against them in a merge. What the start
  // changes is saved once, at its end; a step run later saves once at the
  // end of the step.
  UserDefaults& defaults = UserDefaults::standard();
  const UserDefaults::Batch batch(defaults);
  const auto derive = [this, &defaults](void (*step)()) {
    defaults.whenItKnowsItsValues(this, [step] {
      const UserDefaults::Batch batch(UserDefaults::standard());
      step();
    });
  };

  derive(storeBrowserSettings);
  const QVariant settings = getWebViewSetting(std::nullopt);
  if (isDictionary(settings)) {
    print(QStringLiteral("settings = "));
    prettystring(settings.toMap());
  }

  observableDefaults_ = new ObservableUserDefaults(this);
  observableDefaults_->addKeyToObserve(kWebViewSettings);
  observableDefaults_->addKeyToObserve(QStringLiteral("prefHomeUrls"));
  observableDefaults_->keyChangedCallback = [](const QString& key, const QVariant& value) {
    print(QStringLiteral("################# The key '") + key + QStringLiteral("' changed to: ") +
          describeOptional(value));
  };

  derive(convertWebSettigs);
}

VoidpaneApp::~VoidpaneApp() { delete window_; }

QWidget* VoidpaneApp::window() {
  if (!window_) window_ = new AppWindow(*this);
  return window_;
}

QWidget* VoidpaneApp::getBackground() {
  if (!appDelegate_->dobackground) return nullptr;
  auto* label = new QLabel;
  label->setObjectName(QStringLiteral("background"));
  label->setMinimumSize(600, 800);
  label->setScaledContents(true);
  const QString path = Bundle::main().pathForResource(QStringLiteral("emberpod"), QStringLiteral("jpg"));
  if (!path.isEmpty()) label->setPixmap(QPixmap(path));
  return label;
}

}  // namespace vp
