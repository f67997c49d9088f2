// Reads an XML document of nested elements into nested dictionaries and
// lists. Three sets of lower-case element names decide the shape:
// itemNeedsArray elements become lists, itemNeedsDictionary elements
// dictionaries (and so does every element that carries attributes, from
// then on), and itemNeedsSpecialCare elements gather their occurrences
// under one dictionary in a list. Other elements are leaves: their text is
// stored under their name in the nearest container. The dictionary under
// rootKey, when the document makes one, is the result.
//
// Diagnostic lines go to the system log. External entities are never read.
#pragma once

#include "vntksl/XmlEvents.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace vntksl {

class KovoNSXmlParser : private vp::XmlEventDelegate {
 public:
  explicit KovoNSXmlParser(const QByteArray& data);
  ~KovoNSXmlParser() override;

  // Reads the document once; true when it ended well. The result is then in
  // mDictionary(), else parserError() says why.
  bool parse();

  struct Node;
  using NodeRef = std::shared_ptr<Node>;

  // The reader's state, each part with its plain read and write. Written
  // before parse(), it is where the reading starts from.

  // The result; absent until the document has ended.
  std::optional<QVariantMap> mDictionary() const { return mDictionary_; }
  void setMDictionary(const std::optional<QVariantMap>& value) { mDictionary_ = value; }
  // The pending text: the last non-blank text seen since a value was stored.
  std::optional<QString> mCurrentStringValue() const { return mCurrentStringValue_; }
  void setMCurrentStringValue(const std::optional<QString>& value) { mCurrentStringValue_ = value; }
  // The enclosing containers, top first; at the start one empty dictionary
  // that receives the root element.
  const std::vector<NodeRef>& mStack() const { return mStack_; }
  void setMStack(std::vector<NodeRef> value) { mStack_ = std::move(value); }
  // The container that receives values; none at the start.
  NodeRef curNode() const { return curNode_; }
  void setCurNode(NodeRef value) { curNode_ = std::move(value); }
  // Lower-case element names that become lists.
  const QSet<QString>& itemNeedsArray() const { return itemNeedsArray_; }
  void setItemNeedsArray(const QSet<QString>& value) { itemNeedsArray_ = value; }
  // Lower-case element names that become dictionaries; the reading adds
  // every element that carries attributes.
  const QSet<QString>& itemNeedsDictionary() const { return itemNeedsDictionary_; }
  void setItemNeedsDictionary(const QSet<QString>& value) { itemNeedsDictionary_ = value; }
  // Whether the trace lines are written.
  bool doVerbose() const { return doVerbose_; }
  void setDoVerbose(bool value) { doVerbose_ = value; }
  // The key of the root container whose dictionary becomes the result.
  const QString& rootKey() const { return rootKey_; }
  void setRootKey(const QString& value) { rootKey_ = value; }
  // Lower-case element names whose occurrences under one dictionary are
  // gathered in a list.
  const QSet<QString>& itemNeedsSpecialCare() const { return itemNeedsSpecialCare_; }
  void setItemNeedsSpecialCare(const QSet<QString>& value) { itemNeedsSpecialCare_ = value; }

  std::optional<QString> parserError() const { return parserError_; }

 private:
  void startDocument() override;
  void startElement(const QString& name, const vp::XmlAttributes& attributes) override;
  void endElement(const QString& name) override;
  void characters(const QString& text) override;
  void comment(const QString& text) override;
  void endDocument() override;
  void parseErrorOccurred(const vp::XmlParseError& error) override;

  void pushOnStack(const NodeRef& node);
  NodeRef popFromStack();
  void addToCurNodeWithData(const std::optional<QString>& data, const QString& elementName);
  void addToParNode(const NodeRef& parNode, const NodeRef& data, const QString& elementName);
  void takeRun();
  // A trace line behind the reader's name; `bare` lines go out as they are.
  void trace(const QString& line, bool bare = false) const;

  const QByteArray data_;
  bool used_ = false;
  std::optional<QVariantMap> mDictionary_;
  std::optional<QString> parserError_;
  std::optional<QString> mCurrentStringValue_;
  QString run_;  // text since the last tag, in pieces as the reader gives it
  std::vector<NodeRef> mStack_;  // top at the front
  NodeRef curNode_;
  QSet<QString> itemNeedsArray_{QStringLiteral("ids"), QStringLiteral("groupcodes"), QStringLiteral("templates")};
  QSet<QString> itemNeedsDictionary_{QStringLiteral("image"),    QStringLiteral("response"),
                                     QStringLiteral("subdictionary"), QStringLiteral("subdictionary2"),
                                     QStringLiteral("key"),      QStringLiteral("result"),
                                     QStringLiteral("appfiles"), QStringLiteral("set")};
  bool doVerbose_ = true;
  QString rootKey_ = QStringLiteral("result");
  QSet<QString> itemNeedsSpecialCare_{QStringLiteral("image")};
};

// A container of the reading: a list, or a dictionary keyed by element name;
// its values are texts and further containers.
struct KovoNSXmlParser::Node {
  using Value = std::variant<QString, NodeRef>;
  bool isList = false;
  QMap<QString, Value> dictionary;
  QList<Value> list;

  static NodeRef makeList();
  // A dictionary holding a copy of the attributes.
  static NodeRef makeDictionary(const vp::XmlAttributes& attributes = {});
  static QVariant toVariant(const Value& value);
  // The container as nested QVariantMaps, QVariantLists and QStrings.
  QVariant toVariant() const;
  QString describe() const;
};

}  // namespace vntksl
