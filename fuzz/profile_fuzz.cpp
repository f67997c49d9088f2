// Any text as a stored profile: read or refused; a profile read writes to
// JSON that reads back as the same profile.
#include "FuzzTarget.h"

#include "settings/MySettingsStore.h"
#include "uploader/ProfileSettings.h"

VP_FUZZ_TARGET(profile) {
  if (const auto p = vp::MyProfileSettings::fromJson(input)) {
    const auto again = vp::MyProfileSettings::fromJson(p->toJson());
    vpfuzz::check(again && *again == *p, "a profile survives its JSON", QString::fromUtf8(p->toJson()));
    (void)vp::describe(*p);
  }
  if (const auto p = vp::ProfileSettings::fromJson(input)) {
    const auto again = vp::ProfileSettings::fromJson(p->toJson());
    vpfuzz::check(again && *again == *p, "an account profile survives its JSON", QString::fromUtf8(p->toJson()));
  }
}
