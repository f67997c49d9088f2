// Any file as a settings-bundle pane: the generated settings screen is
// built from it (or refused) without harm.
#include "FuzzTarget.h"

#include "platform/Bundle.h"
#include "settings/SettingsView.h"

#include <QDir>
#include <QFile>

VP_FUZZ_TARGET(settingsbundle) {
  const QString folder = vpfuzz::scratchFolder("settingsbundle");
  QDir().mkpath(folder + QStringLiteral("/Settings.bundle"));
  {
    QFile f(folder + QStringLiteral("/Settings.bundle/Fuzz.plist"));
    vpfuzz::check(f.open(QIODevice::WriteOnly) && f.write(input) == input.size(), "the input is written");
  }
  vp::Bundle::main().setResourcePathOverride(folder);
  { vp::SettingsView view(QStringLiteral("Fuzz")); }
  vp::Bundle::main().setResourcePathOverride(QString());
}
