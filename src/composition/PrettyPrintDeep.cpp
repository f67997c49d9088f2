/*
 * Builds DumpValue trees and prints them as indented text. The factory functions set the fields
 * that belong to their kind, and dump() walks the tree, calling itself for structures, class
 * instances and optionals. The line being built travels through that recursion as `pending`: a
 * parent stores the member's label there, and the first text printed for the member completes the
 * line and empties it.
 */
#include "composition/PrettyPrintDeep.h"

#include "composition/NumberText.h"
#include "platform/Print.h"

namespace vp {

DumpValue DumpValue::structure(const QString& typeName, QList<QPair<QString, DumpValue>> members) {
  DumpValue v;
  v.kind = Kind::Structure;
  v.typeName = typeName;
  v.members = std::move(members);
  return v;
}

DumpValue DumpValue::classInstance(const QString& typeName, QList<QPair<QString, DumpValue>> members) {
  DumpValue v = structure(typeName, std::move(members));
  v.kind = Kind::ClassInstance;
  return v;
}

// An absent value leaves `members` empty, so the dump shows a bare "<optional>" line with nothing
// below it.
DumpValue DumpValue::optional(const std::optional<DumpValue>& value) {
  DumpValue v;
  v.kind = Kind::Optional;
  v.typeName = QStringLiteral("Optional");
  if (value) v.members.append({QStringLiteral("some"), *value});
  return v;
}

DumpValue DumpValue::collection(qsizetype count, const QString& textualForm) {
  DumpValue v;
  v.kind = Kind::Collection;
  v.count = count;
  v.text = textualForm;
  return v;
}

DumpValue DumpValue::textValue(const QString& text) {
  DumpValue v;
  v.kind = Kind::Text;
  v.text = text;
  return v;
}

DumpValue DumpValue::plain(const QString& textualForm) {
  DumpValue v;
  v.kind = Kind::Plain;
  v.text = textualForm;
  return v;
}

DumpValue dumpValue(double value) { return DumpValue::plain(shortestDoubleText(value)); }
DumpValue dumpValue(qint64 value) { return DumpValue::plain(QString::number(value)); }
DumpValue dumpValue(const QString& text) { return DumpValue::textValue(text); }
DumpValue dumpValue(const QSizeF& size) {
  return DumpValue::structure(QStringLiteral("CGSize"), {{QStringLiteral("width"), dumpValue(size.width())},
                                                         {QStringLiteral("height"), dumpValue(size.height())}});
}

QString quotedText(const QString& text) {
  QString escaped = text;
  // Backslashes must be doubled before the quotes are escaped: a"b becomes a\"b, while the
  // opposite order would double the backslash just added and give a\\"b.
  escaped.replace(QLatin1Char('\\'), QLatin1String("\\\\")).replace(QLatin1Char('"'), QLatin1String("\\\""));
  return QLatin1Char('"') + escaped + QLatin1Char('"');
}

namespace {

// Prints the dump; `pending` is the start of the current line, which the
// first printed text continues.
void dump(const DumpValue& value, qint64 level, QString& pending) {
  // Negative levels count as 0; level 2 gives four blanks.
  const QString indent = QString(2 * std::max<qint64>(level, 0), QLatin1Char(' '));
  auto endLine = [&pending](const QString& text) {
    print(pending + text);
    pending.clear();
  };
  if (value.kind == DumpValue::Kind::Optional) {
    endLine(QStringLiteral("<optional>"));
  } else {
    // The indent is added even after a pending label. A CGSize member "size" of a level 0
    // structure prints "  size:   CGSize:", followed by lines such as "    width: 8.0".
    endLine(indent + value.typeName + QLatin1Char(':'));
  }
  for (const auto& [name, member] : value.members) {
    // A member without a name is skipped together with everything below it.
    if (name.isEmpty()) continue;
    // The value of an optional gets no label. Since "<optional>" has just ended its line, a plain
    // value inside starts at the left edge, without indent.
    if (name.toLower() != QLatin1String("some")) pending = indent + QStringLiteral("  ") + name + QStringLiteral(": ");
    switch (member.kind) {
      case DumpValue::Kind::Structure:
      case DumpValue::Kind::ClassInstance:
      case DumpValue::Kind::Optional:
        dump(member, level + 1, pending);
        break;
      case DumpValue::Kind::Text:
        endLine(QLatin1Char('[') + member.text + QLatin1Char(']'));
        break;
      case DumpValue::Kind::Collection:
        endLine(QLatin1Char('[') + QString::number(member.count) + QStringLiteral(" items]"));
        // The line above emptied `pending`, so the textual form stands on a line of its own,
        // without label or indent.
        endLine(member.text);
        break;
      case DumpValue::Kind::Plain:
        endLine(member.text);
        break;
    }
  }
}

}  // namespace

void prettyPrintDeep(const DumpValue& value, qint64 indentLevel) {
  QString pending;
  // Plain values, texts and collections have no named members: only their
  // header is printed.
  if (value.kind != DumpValue::Kind::Structure && value.kind != DumpValue::Kind::ClassInstance &&
      value.kind != DumpValue::Kind::Optional) {
    DumpValue header = value;
    header.members.clear();
    if (header.typeName.isEmpty()) header.typeName = value.kind == DumpValue::Kind::Text ? QStringLiteral("String")
                                                                                          : QStringLiteral("Array");
    dump(header, indentLevel, pending);
    return;
  }
  dump(value, indentLevel, pending);
}

}  // namespace vp
