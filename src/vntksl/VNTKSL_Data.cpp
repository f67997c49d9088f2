/*
 * Converts bytes to and from text and folds XML into dictionaries. Both XML readers get a parsed
 * tree from readXml, walk its nodes with the helpers here and copy names and text into Qt strings,
 * so the result does not depend on the tree, which is freed on return. One reader looks at the
 * root's children alone, while the other recurses through convert. Neither looks at attributes.
 * Comments and unexpected nodes met on the way go to the logger.
 */
#include "vntksl/VNTKSL_Data.h"

#include "vntksl/Logger.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <memory>
#include <mutex>

namespace vntksl {

QString encodedBase64(const QByteArray& data) { return QString::fromLatin1(data.toBase64()); }

// Collects six bits per known character and writes three bytes for every four. "=" counts as
// unknown, so padding may be present or absent. Text without any known character gives empty data,
// not nothing.
std::optional<QByteArray> decodedBase64IgnoringUnknownCharacters(QStringView text) {
  auto value = [](char16_t c) -> int {
    if (c >= u'A' && c <= u'Z') return c - u'A';
    if (c >= u'a' && c <= u'z') return c - u'a' + 26;
    if (c >= u'0' && c <= u'9') return c - u'0' + 52;
    if (c == u'+') return 62;
    if (c == u'/') return 63;
    return -1;
  };
  QByteArray out;
  out.reserve(text.size() * 3 / 4);
  quint32 bits = 0;
  int count = 0;
  for (QChar ch : text) {
    const int v = value(ch.unicode());
    if (v < 0) continue;
    // For "TWFu" the values 19, 22, 5 and 46 build up 0x4D616E, the bytes of "Man".
    bits = (bits << 6) | static_cast<quint32>(v);
    if (++count == 4) {
      out.append(static_cast<char>((bits >> 16) & 0xFF));
      out.append(static_cast<char>((bits >> 8) & 0xFF));
      out.append(static_cast<char>(bits & 0xFF));
      bits = 0;
      count = 0;
    }
  }
  if (count == 1) return std::nullopt;
  // Two characters hold 12 bits, one byte and 4 spare bits that are dropped: "TQ" gives 1232, and
  // 1232 >> 4 is 77, "M".
  if (count == 2) out.append(static_cast<char>((bits >> 4) & 0xFF));
  // Three characters hold 18 bits, two bytes and 2 spare bits: "TWE" gives "Ma".
  if (count == 3) {
    out.append(static_cast<char>((bits >> 10) & 0xFF));
    out.append(static_cast<char>((bits >> 2) & 0xFF));
  }
  return out;
}

std::optional<QString> encodedBase16(const QByteArray& data) {
  if (data.isEmpty()) return std::nullopt;
  static const char digits[] = "0123456789ABCDEF";
  QString text;
  text.reserve(data.size() * 2);
  for (char byte : data) {
    // Where char is signed, a byte from 0x80 up would be negative and index outside the digits.
    const auto b = static_cast<unsigned char>(byte);
    text += QLatin1Char(digits[b >> 4]);
    text += QLatin1Char(digits[b & 0x0F]);
  }
  return text;
}

QString hexDump(const QByteArray& data) {
  QString text;
  const qsizetype size = data.size();
  // Each row begins with its line feed, so the text does not end with one. For 17 bytes the second
  // row starts at 00000010, and blanks fill its 15 unused columns to keep the bars aligned.
  for (qsizetype row = 0; row < size; row += 16) {
    text += QStringLiteral("\n%1  ").arg(static_cast<qulonglong>(row), 8, 16, QLatin1Char('0'));
    for (qsizetype column = 0; column < 16; ++column) {
      const qsizetype i = row + column;
      if (i < size)
        text += QStringLiteral("%1 ").arg(static_cast<unsigned char>(data[i]), 2, 16, QLatin1Char('0'));
      else
        text += QStringLiteral("   ");
      if (column == 7) text += QLatin1Char(' ');
    }
    text += QStringLiteral(" |");
    for (qsizetype i = row; i < row + 16 && i < size; ++i) {
      const auto b = static_cast<unsigned char>(data[i]);
      if (b == '%')
        text += QStringLiteral("%%");
      else if (b >= 0x20 && b <= 0x7E)
        text += QLatin1Char(static_cast<char>(b));
      else
        text += QLatin1Char('.');
    }
    text += QLatin1Char('|');
  }
  return text;
}

// ---- XML ------------------------------------------------------------------

namespace {

// Frees the whole tree, so node pointers are valid only while their Document lives.
struct DocFree {
  void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using Document = std::unique_ptr<xmlDoc, DocFree>;

QString fromXml(const xmlChar* text) { return text ? QString::fromUtf8(reinterpret_cast<const char*>(text)) : QString(); }

QString contentOf(const xmlNode* node) {
  // libxml2 returns an allocated copy, which the caller has to release with xmlFree.
  xmlChar* content = xmlNodeGetContent(node);
  QString text = fromXml(content);
  xmlFree(content);
  return text;
}

// Node kinds as the library reports them in its messages.
unsigned long nodeKind(const xmlNode* node) {
  // These numbers differ from libxml2's own enum values: an element is 2 here but 1 there. Kinds
  // without a case, such as entity references, give 0.
  switch (node->type) {
    case XML_DOCUMENT_NODE: return 1;
    case XML_ELEMENT_NODE: return 2;
    case XML_ATTRIBUTE_NODE: return 3;
    case XML_NAMESPACE_DECL: return 4;
    case XML_PI_NODE: return 5;
    case XML_COMMENT_NODE: return 6;
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE: return 7;
    case XML_DTD_NODE: return 8;
    case XML_ENTITY_DECL: return 9;
    case XML_ATTRIBUTE_DECL: return 10;
    case XML_ELEMENT_DECL: return 11;
    case XML_NOTATION_NODE: return 12;
    default: return 0;
  }
}

bool isText(const xmlNode* node) { return node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE; }

QList<const xmlNode*> childrenOf(const xmlNode* node) {
  QList<const xmlNode*> list;
  // Direct children in document order; libxml2 keeps attributes in a separate list, so they do not
  // appear.
  for (const xmlNode* child = node->children; child; child = child->next) list << child;
  return list;
}

QString nameOf(const xmlNode* node) {
  QString name = fromXml(node->name);
  if (node->ns && node->ns->prefix) name = fromXml(node->ns->prefix) + QLatin1Char(':') + name;
  return name;
}

void logComment(const xmlNode* node, int level, qsizetype index) {
  // The comment text is filled in last, so that a "%1" inside it is not taken for a placeholder by
  // a later arg.
  Logger::setError(QStringLiteral("Found embedded comment (level:%1, index:%2): %3")
                       .arg(level)
                       .arg(index)
                       .arg(contentOf(node)));
}

void logUnexpected(const xmlNode* node) {
  Logger::setError(QStringLiteral("Found unexpected XML element kind:\n%1").arg(nodeKind(node)));
}

// Reads leniently; no network, no DTD loading, no entity expansion.
Document readXml(const QByteArray& xml) {
  static std::once_flag initialised;
  std::call_once(initialised, [] { xmlInitParser(); });
  xmlParserCtxtPtr context = xmlNewParserCtxt();
  if (!context) return nullptr;
  // NOBLANKS drops ignorable blank nodes, so that indentation does not count as children, and
  // NOCDATA turns CDATA into plain text nodes. NOERROR and NOWARNING silence libxml2's own output;
  // the last error can still be read from the context.
  const int options = XML_PARSE_RECOVER | XML_PARSE_NONET | XML_PARSE_NOBLANKS | XML_PARSE_NOERROR |
                      XML_PARSE_NOWARNING | XML_PARSE_NOCDATA;
  Document doc(xmlCtxtReadMemory(context, xml.constData(), static_cast<int>(xml.size()), nullptr, nullptr, options));
  // Recovery can yield a document without a root element, which counts as unreadable as well. When
  // a root exists, repaired errors are not logged.
  if (!doc || !xmlDocGetRootElement(doc.get())) {
    // The error belongs to the context, so it is read before the context is freed.
    const xmlError* error = xmlCtxtGetLastError(context);
    if (error && error->code != XML_ERR_OK) {
      Logger::setError(QStringLiteral("XML error %1 at line %2: %3")
                           .arg(error->code)
                           .arg(error->line)
                           .arg(QString::fromUtf8(error->message).trimmed()));
    } else if (xml.isEmpty()) {
      Logger::setError(QStringLiteral("XML error: empty document"));
    }
    doc.reset();
  }
  xmlFreeParserCtxt(context);
  return doc;
}

int depthOf(const xmlNode* node) {
  int depth = 0;
  // The node itself counts: the root element has depth 1, its children 2 and their children 3.
  for (const xmlNode* n = node; n && n->type != XML_DOCUMENT_NODE; n = n->parent) ++depth;
  return depth;
}

// Gives an empty map or a map with exactly one entry. For <r><a>1</a><b><c>2</c><d>3</d></b></r>,
// c and d lie at depth 3 and shrink to their values, so the result is {r: [{a: 1}, {b: [2, 3]}]}.
// The index serves the comment log alone.
QVariantMap convert(const xmlNode* node, qsizetype index) {
  if (node->type == XML_COMMENT_NODE) {
    logComment(node, depthOf(node), index);
    return {};
  }
  if (node->type != XML_ELEMENT_NODE) {
    logUnexpected(node);
    return {};
  }
  const QList<const xmlNode*> children = childrenOf(node);
  if (children.isEmpty()) return {};
  if (children.size() == 1) {
    const xmlNode* child = children.first();
    if (isText(child)) return {{nameOf(node), contentOf(child)}};
    // The element's own name is dropped here: <r><a>1</a></r> gives {a: 1}.
    if (child->type == XML_ELEMENT_NODE) return convert(child, 0);
    return {};
  }
  QVariantList list;
  for (qsizetype i = 0; i < children.size(); ++i) {
    // Text between sibling elements also lands here and is logged as kind 7, since text is taken
    // only from a sole child.
    const QVariantMap converted = convert(children[i], i);
    if (converted.isEmpty()) continue;
    if (converted.size() == 1 && depthOf(children[i]) >= 3)
      list << converted.first();
    else
      list << converted;
  }
  return {{nameOf(node), list}};
}

}  // namespace

std::optional<QVariantMap> asSimpleDictionaryFromXML(const QByteArray& xml) {
  const Document doc = readXml(xml);
  if (!doc) return std::nullopt;
  const xmlNode* root = xmlDocGetRootElement(doc.get());
  QVariantMap result;
  const QList<const xmlNode*> children = childrenOf(root);
  for (qsizetype i = 0; i < children.size(); ++i) {
    const xmlNode* child = children[i];
    if (child->type == XML_COMMENT_NODE) {
      logComment(child, depthOf(child), i);
    } else if (child->type == XML_ELEMENT_NODE) {
      const QList<const xmlNode*> inner = childrenOf(child);
      // Empty elements and elements with nested content are passed over without a log entry.
      if (inner.size() == 1 && isText(inner.first())) result.insert(nameOf(child), contentOf(inner.first()));
    } else {
      logUnexpected(child);
    }
  }
  return result;
}

std::optional<QVariantMap> asSimpleDictionaryFromTolvekXML(const QByteArray& xml) {
  const Document doc = readXml(xml);
  if (!doc) return std::nullopt;
  // A readable document whose root is empty gives an empty map; nothing is returned only when
  // reading fails.
  return convert(xmlDocGetRootElement(doc.get()), 0);
}

}  // namespace vntksl
