// What start-up needs of the per-browser settings store.
#pragma once

#include <QVariant>

namespace vp::startup {

// The whole "prefWebViewSettings" dictionary (absent when there is none).
QVariant readAllWebViewSettings();
// Moves the older per-browser keys into "prefWebViewSettings".
void migrateLegacyWebViewSettings();
// Prints a dictionary entry by entry.
void printDictionary(const QVariantMap& dictionary);

}  // namespace vp::startup
