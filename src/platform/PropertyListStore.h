// What the stores kept in one property-list file (the user defaults, the
// cloud key-value store) share about taking a new value.
#pragma once

#include "platform/PropertyList.h"

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <QVariantMap>

namespace vp {

// A store's file with one more value: `dictionary` with `key` set to
// `value`, serialised whole. A value that would take the file past what a
// reader takes (PlistLimits), or that `format` cannot hold, is refused: the
// stores say so and keep saving the rest, where a value kept in memory would
// make every later save fail. Returns the file's bytes and sets the entry;
// on refusal returns nothing, leaves `dictionary` as it was and says why.
QByteArray setWithinLimits(QVariantMap& dictionary, const QString& key, const QVariant& value, PlistFormat format,
                           QString* error = nullptr);

}  // namespace vp
