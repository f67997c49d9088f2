/*
 * Builds styled text by appending format ranges that span the whole string, and compares two such
 * texts.
 */
#include "platform/AttributedString.h"

namespace vp {

AttributedString::AttributedString(QString text, const QTextCharFormat& format) : string(std::move(text)) {
  // An empty format adds no range, so the text equals one built without it.
  if (format.isValid() && !format.properties().isEmpty()) addAttributes(format);
}

void AttributedString::addAttributes(const QTextCharFormat& format) {
  QTextLayout::FormatRange range;
  range.start = 0;
  range.length = int(string.size());
  range.format = format;
  attributes.append(range);
}

bool AttributedString::operator==(const AttributedString& other) const {
  if (string != other.string || alignment != other.alignment || attributes.size() != other.attributes.size()) return false;
  // Ranges must match one by one: 0 to 4 differs from 0 to 2 plus 2 to 4.
  for (qsizetype i = 0; i < attributes.size(); ++i) {
    const auto& a = attributes[i];
    const auto& b = other.attributes[i];
    if (a.start != b.start || a.length != b.length || a.format != b.format) return false;
  }
  return true;
}

}  // namespace vp
