// Reading the application's settings bundle ("Settings.bundle" among the
// resources): one property list per pane, whose "PreferenceSpecifiers" list
// describes the rows of a generated settings screen.
#pragma once

#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <optional>

namespace vp {

// The property list "<fileName>.plist" of the settings bundle, when it exists,
// parses and is a dictionary. A read or parse failure prints one line.
std::optional<QVariantMap> loadSettingsBundle(const QString& fileName);

// Splits a specifier list into sections: the specifiers before the first
// group specifier, then one list per group specifier (which heads it).
// Specifiers without a text "Type" are dropped. Always at least one group.
std::optional<QVariantList> rearrangeByGroupSpecifier(const QVariantList& specifiers);

// Writes `values` as an XML property list at `path` (atomically). Failures
// are silent.
void saveToPlist(const QVariantList& values, const QString& path);

// True when `type` names `name`, whatever the case of either.
bool specifierTypeIs(const QString& type, const QString& name);

}  // namespace vp
