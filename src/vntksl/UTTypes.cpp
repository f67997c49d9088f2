/*
 * Translates between type identifiers and MIME types by linear search in one fixed table. The
 * conformance test first resolves the identifier to a MIME name, then asks the MIME database's
 * inheritance, or compares name prefixes when the row stands for a family.
 */
#include "vntksl/UTTypes.h"

#include <QList>
#include <QPair>

namespace vntksl {

namespace {

// Identifier -> MIME type (a trailing "/*" stands for a whole family).
const QList<QPair<QString, QString>>& identifierTable() {
  // Order matters for the reverse lookup, where the first match wins: text/plain stands in two
  // rows and is therefore named public.plain-text, not public.text.
  static const QList<QPair<QString, QString>> table = {
      {QStringLiteral("public.jpeg"), QStringLiteral("image/jpeg")},
      {QStringLiteral("public.png"), QStringLiteral("image/png")},
      {QStringLiteral("public.tiff"), QStringLiteral("image/tiff")},
      {QStringLiteral("public.heic"), QStringLiteral("image/heic")},
      {QStringLiteral("public.heif"), QStringLiteral("image/heif")},
      {QStringLiteral("com.compuserve.gif"), QStringLiteral("image/gif")},
      {QStringLiteral("com.microsoft.bmp"), QStringLiteral("image/bmp")},
      {QStringLiteral("org.webmproject.webp"), QStringLiteral("image/webp")},
      {QStringLiteral("public.image"), QStringLiteral("image/*")},
      {QStringLiteral("public.mpeg-4"), QStringLiteral("video/mp4")},
      {QStringLiteral("public.movie"), QStringLiteral("video/*")},
      {QStringLiteral("public.audio"), QStringLiteral("audio/*")},
      {QStringLiteral("public.plain-text"), QStringLiteral("text/plain")},
      {QStringLiteral("public.text"), QStringLiteral("text/plain")},
      {QStringLiteral("public.html"), QStringLiteral("text/html")},
      {QStringLiteral("public.xml"), QStringLiteral("application/xml")},
      {QStringLiteral("public.json"), QStringLiteral("application/json")},
      {QStringLiteral("com.adobe.pdf"), QStringLiteral("application/pdf")},
      {QStringLiteral("public.zip-archive"), QStringLiteral("application/zip")},
      {QStringLiteral("public.folder"), QStringLiteral("inode/directory")},
      {QStringLiteral("public.data"), QStringLiteral("application/octet-stream")},
  };
  return table;
}

}  // namespace

QString identifierForMimeType(const QMimeType& mime) {
  for (const auto& [id, name] : identifierTable())
    if (name == mime.name()) return id;
  // Aliases are tried only after the type's own name has failed in the whole table, so an exact
  // row wins over an alias.
  for (const QString& alias : mime.aliases())
    for (const auto& [id, name] : identifierTable())
      if (name == alias) return id;
  return mime.name();  // a type without an identifier of its own is named by its MIME name
}

std::optional<QString> mimeTypeNameForIdentifier(const QString& type) {
  for (const auto& [id, name] : identifierTable())
    if (id == type) return name;
  // The slash is the only mark of a MIME name here; the text is not checked against the MIME
  // database.
  if (type.contains(QLatin1Char('/'))) return type;
  return std::nullopt;
}

bool mimeTypeConformsToIdentifier(const QMimeType& mime, const QString& type) {
  if (type == QLatin1String("public.item")) return true;
  // Answered ahead of the table, whose application/octet-stream row would otherwise decide by
  // inheritance.
  if (type == QLatin1String("public.data")) return mime.name() != QLatin1String("inode/directory");
  const auto wanted = mimeTypeNameForIdentifier(type);
  if (!wanted) return false;
  if (wanted->endsWith(QLatin1String("/*"))) {
    const QString family = wanted->chopped(1);
    if (mime.name().startsWith(family)) return true;
    // The type's own name is not among its ancestors, which is why it was tested separately above.
    for (const QString& parent : mime.allAncestors())
      if (parent.startsWith(family)) return true;
    return false;
  }
  // This holds for the named type itself as well as for types derived from it.
  return mime.inherits(*wanted);
}


}  // namespace vntksl
