/*
 * Finds a pane's property list among the bundled resources, reads it into a dictionary, and cuts a
 * flat specifier list into one list per section. The steps share no state: the caller passes the
 * specifiers on from one to the next. A list can also be written out as XML, and a failed write
 * never reaches the caller as an exception of type DomainError.
 */
#include "settings/SettingsBundle.h"

#include <QFile>

#include "platform/Bundle.h"
#include "platform/AtomicWrite.h"
#include "platform/DomainError.h"
#include "platform/Print.h"
#include "platform/PropertyList.h"

#include <cerrno>

namespace vp {

std::optional<QVariantMap> loadSettingsBundle(const QString& fileName) {
  const QString path =
      Bundle::main().pathForResource(fileName, QStringLiteral("plist"), QStringLiteral("Settings.bundle"));
  if (path.isEmpty()) return std::nullopt;

  QFile file(path);
  QString error;
  QVariant root;
  if (!file.open(QIODevice::ReadOnly)) {
    error = file.errorString();
  } else {
    root = readPropertyList(file.readAll(), &error);
  }
  // A file that could not be opened leaves root invalid too, so this one test reports both kinds
  // of failure.
  if (!root.isValid()) {
    print(QStringLiteral("Error loading Settings.bundle: ") + error);
    return std::nullopt;
  }
  if (!isDictionary(root)) return std::nullopt;
  return root.toMap();
}

bool specifierTypeIs(const QString& type, const QString& name) {
  return type.toLower() == name.toLower();
}

std::optional<QVariantList> rearrangeByGroupSpecifier(const QVariantList& specifiers) {
  QVariantList result;
  QVariantList current;
  for (const QVariant& specifier : specifiers) {
    const QVariant type = toMap(specifier).value(QStringLiteral("Type"));
    if (!isDictionary(specifier) || !isText(type)) continue;
    if (specifierTypeIs(type.toString(), QStringLiteral("PSGroupSpecifier"))) {
      // The QVariant wrapper adds current as one nested element; appending the bare list would
      // join its items to result. For G1, a, G2 the result is an empty list, then G1 with a, then
      // G2 alone.
      result.append(QVariant(current));
      current = QVariantList{specifier};
    } else {
      current.append(specifier);
    }
  }
  result.append(QVariant(current));
  return result;
}

void saveToPlist(const QVariantList& values, const QString& path) {
  QString error;
  const QByteArray bytes = writePropertyList(QVariant(values), PlistFormat::Xml, &error);
  if (bytes.isEmpty()) return;
  try {
    writeFileAtomically(path, bytes);
  } catch (const DomainError& e) {
    // A copy for looking at: where there is no such folder, none is wanted.
    if (e.code() != ENOENT) print(e.localizedDescription());
  }
}

}  // namespace vp
