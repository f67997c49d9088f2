// Text with character formats over ranges of it: the form in which styled
// text is built, measured and drawn.
#pragma once

#include <QList>
#include <QMetaType>
#include <QString>
#include <QTextCharFormat>
#include <QTextLayout>

namespace vp {

struct AttributedString {
  QString string;
  // Formats over ranges of `string`; later ranges win where they overlap.
  QList<QTextLayout::FormatRange> attributes;
  // Horizontal alignment of every paragraph (leading edge unless set).
  Qt::Alignment alignment = Qt::AlignLeading;

  AttributedString() = default;
  explicit AttributedString(QString text, const QTextCharFormat& format = {});

  // Applies `format` over the whole text, on top of what is there.
  void addAttributes(const QTextCharFormat& format);
  bool operator==(const AttributedString& other) const;
};

// Attributes given for a whole text: character format and paragraph
// alignment.
struct TextAttributes {
  QTextCharFormat format;
  Qt::Alignment alignment = Qt::AlignLeading;
};

}  // namespace vp

Q_DECLARE_METATYPE(vp::AttributedString)
