// Uniform type identifiers on the MIME database: one table from identifiers
// ("public.jpeg", "public.image", …) to MIME types, used by every type test
// of the library.
#pragma once

#include <QMimeType>
#include <QString>

#include <optional>

namespace vntksl {

// The identifier of a MIME type; a type without one is named by its MIME name.
QString identifierForMimeType(const QMimeType& mime);
// The MIME type name of an identifier ("image/*" for a family); a MIME name
// stands for itself; nothing for an unknown identifier.
std::optional<QString> mimeTypeNameForIdentifier(const QString& type);
// Whether a file of `mime` conforms to the identifier (public.item: always;
// public.data: anything but a folder).
bool mimeTypeConformsToIdentifier(const QMimeType& mime, const QString& type);

}  // namespace vntksl
