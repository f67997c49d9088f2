// A diagnostic dump of a value's named members, recursively, one member per
// line, indented two blanks per level. Types describe themselves to the dump
// as a DumpValue: their kind, type name and members in declaration order.
#pragma once

#include <QList>
#include <QPair>
#include <QSizeF>
#include <QString>

#include <optional>

namespace vp {

struct DumpValue {
  enum class Kind { Structure, ClassInstance, Optional, Collection, Text, Plain };
  Kind kind = Kind::Plain;
  // Structures and class instances: the type name without module prefix.
  QString typeName;
  // Named members in order; an optional holding a value has one, "some".
  QList<QPair<QString, DumpValue>> members;
  // Text: the text. Plain values and collections: the standard textual form.
  QString text;
  // Collections other than text: the number of elements.
  qsizetype count = 0;

  static DumpValue structure(const QString& typeName, QList<QPair<QString, DumpValue>> members);
  static DumpValue classInstance(const QString& typeName, QList<QPair<QString, DumpValue>> members);
  static DumpValue optional(const std::optional<DumpValue>& value);
  static DumpValue collection(qsizetype count, const QString& textualForm);
  static DumpValue textValue(const QString& text);
  static DumpValue plain(const QString& textualForm);
};

// Dump forms of common values: numbers as their shortest text (8.0), sizes as
// a structure "CGSize" of width and height.
DumpValue dumpValue(double value);
DumpValue dumpValue(qint64 value);
DumpValue dumpValue(const QString& text);
DumpValue dumpValue(const QSizeF& size);

// Prints the dump of `value` at `indentLevel`.
void prettyPrintDeep(const DumpValue& value, qint64 indentLevel);

// The standard textual form of a text inside a collection: "quoted".
QString quotedText(const QString& text);

}  // namespace vp
