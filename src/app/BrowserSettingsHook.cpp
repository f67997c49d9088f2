#include "app/BrowserSettingsHook.h"

#include "platform/Print.h"
#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"

// Until the browser's settings store is in place, start-up reads the
// dictionary itself and migrates nothing.
namespace vp::startup {

QVariant readAllWebViewSettings() {
  const QVariant v = UserDefaults::standard().object(QStringLiteral("prefWebViewSettings"));
  if (!isDictionary(v)) {
    print(QStringLiteral("this is bad - prefWebViewSettings does not exist...?????"));
    return {};
  }
  return v;
}

void migrateLegacyWebViewSettings() {}

void printDictionary(const QVariantMap& dictionary) {
  print(QStringLiteral("Inside Dictionary<String, Any>->prettystring()....."));
  for (auto it = dictionary.cbegin(); it != dictionary.cend(); ++it)
    print(it.key() + QStringLiteral(" => ") + describe(it.value()));
}

}  // namespace vp::startup
