/*
 * Builds a tree of dictionaries and lists from XML as vp::parseXml() reports its tags and text. An
 * element that needs a container becomes the current node while the enclosing one waits on a
 * stack; other elements store their text in the current node. At its end tag a container is added
 * to the one popped from the stack, until the holder made in the constructor is current again.
 * endDocument() turns that holder into the result. Start and end handling consult the same name
 * sets, which must agree for the stack to stay balanced.
 */
#include "vntksl/KovoNSXmlParser.h"

#include "platform/SystemLog.h"

#include <QVariantList>

#include <variant>

namespace vntksl {

using vp::systemLog;

KovoNSXmlParser::NodeRef KovoNSXmlParser::Node::makeList() {
  auto n = std::make_shared<Node>();
  n->isList = true;
  return n;
}

// Attributes become ordinary string entries, so a child element of the same name that holds only
// text later replaces the attribute.
KovoNSXmlParser::NodeRef KovoNSXmlParser::Node::makeDictionary(const vp::XmlAttributes& attributes) {
  auto n = std::make_shared<Node>();
  for (auto it = attributes.cbegin(); it != attributes.cend(); ++it) n->dictionary.insert(it.key(), it.value());
  return n;
}

// A value is either a text or a nested node; a null node becomes an invalid QVariant.
QVariant KovoNSXmlParser::Node::toVariant(const Value& v) {
  if (const auto* s = std::get_if<QString>(&v)) return *s;
  const NodeRef& node = std::get<NodeRef>(v);
  return node ? node->toVariant() : QVariant();
}

// Copies the whole tree below this node, so later changes to the nodes do not show in the result.
QVariant KovoNSXmlParser::Node::toVariant() const {
  if (isList) {
    QVariantList out;
    for (const Value& v : list) out << toVariant(v);
    return out;
  }
  QVariantMap out;
  for (auto it = dictionary.cbegin(); it != dictionary.cend(); ++it) out.insert(it.key(), toVariant(it.value()));
  return out;
}

QString KovoNSXmlParser::Node::describe() const {
  return isList ? QStringLiteral("NSMutableArray") : QStringLiteral("NSMutableDictionary");
}

namespace {
const QString kRule42 = QString(42, QLatin1Char('='));
const QString kPlus48 = QString(48, QLatin1Char('+'));

// Nested values are written recursively: a map with a text and a list reads {a = 1; b = (x, y)},
// with the keys in sorted order.
QString show(const QVariant& v) {
  if (v.typeId() == QMetaType::QVariantMap) {
    QStringList parts;
    const QVariantMap m = v.toMap();
    for (auto it = m.cbegin(); it != m.cend(); ++it) parts << it.key() + QStringLiteral(" = ") + show(it.value());
    return QStringLiteral("{") + parts.join(QStringLiteral("; ")) + QStringLiteral("}");
  }
  if (v.typeId() == QMetaType::QVariantList) {
    QStringList parts;
    for (const QVariant& e : v.toList()) parts << show(e);
    return QStringLiteral("(") + parts.join(QStringLiteral(", ")) + QStringLiteral(")");
  }
  return v.toString();
}

// A container as the trace shows it; the stack and the current container
// may be given holes from outside.
QString show(const KovoNSXmlParser::NodeRef& node) { return node ? show(node->toVariant()) : QStringLiteral("(null)"); }
}  // namespace

// The holder waits on the stack from the start, so the end tag of the outermost container finds a
// parent to be stored in.
KovoNSXmlParser::KovoNSXmlParser(const QByteArray& data) : data_(data) {
  mStack_.push_back(Node::makeDictionary({}));  // the holder
}

KovoNSXmlParser::~KovoNSXmlParser() { trace(QStringLiteral("dealloc...")); }

// Callers build their line before this test, so what they put into it must cope with null nodes
// even when tracing is off.
void KovoNSXmlParser::trace(const QString& line, bool bare) const {
  if (!doVerbose_) return;
  systemLog(bare ? line : QStringLiteral("<KovoNSXmlParser: 0x%1> => ").arg(quintptr(this), 0, 16) + line);
}

// The flag is set before parsing, so a failed run cannot be repeated either; the stack, nodes and
// pending text still hold what that run left.
bool KovoNSXmlParser::parse() {
  if (used_) return false;  // one reader parses one document
  used_ = true;
  return vp::parseXml(data_, *this);
}

// The top of the stack is the front of the vector, and popFromStack() takes from the same end.
void KovoNSXmlParser::pushOnStack(const NodeRef& node) {
  trace(QStringLiteral("pushOnStack:...obj = ") + show(node));
  mStack_.insert(mStack_.begin(), node);
  QStringList stack;
  for (const NodeRef& n : mStack_) stack << show(n);
  trace(QStringLiteral("pushOnStack:...stack is now: (") + stack.join(QStringLiteral(", ")) + QStringLiteral(")\n"));
}

// An empty stack gives null, which endElement() then makes the current node; texts are dropped
// while there is none.
KovoNSXmlParser::NodeRef KovoNSXmlParser::popFromStack() {
  trace(QStringLiteral("popFromStack..."));
  if (mStack_.empty()) return nullptr;
  NodeRef top = mStack_.front();
  mStack_.erase(mStack_.begin());
  trace(QStringLiteral("popFromStack...returning obj = ") + show(top));
  return top;
}

// Stores a text in the current container. A missing text is stored as an empty string, so an empty
// element still leaves its key.
void KovoNSXmlParser::addToCurNodeWithData(const std::optional<QString>& data, const QString& elementName) {
  const QString text = data.value_or(QString());
  trace(QStringLiteral("addToCurNodeWithData:withElementName:...\ndata = %1\nelementName = %2").arg(text, elementName));
  if (curNode_) {
    // A list keeps no element names, just the texts in order. In a dictionary a repeated name
    // replaces the earlier text.
    if (curNode_->isList) curNode_->list << text;
    else curNode_->dictionary.insert(elementName, text);
    trace(QStringLiteral("addToCurNodeWithData:withElementName:...self.curNode [%1]:\n%2")
              .arg(curNode_->describe(), show(curNode_->toVariant())),
          true);
  }
  // Cleared even when there was no node to store into, or the next element without text would take
  // this one over.
  mCurrentStringValue_.reset();
}

// Adds a closed container to its parent: appended to a list, gathered under its key for names
// needing special care, and otherwise stored under the name, replacing an earlier value. The sets
// are searched in lower case, but the key keeps the spelling of the document.
void KovoNSXmlParser::addToParNode(const NodeRef& parNode, const NodeRef& data, const QString& elementName) {
  if (!data || !parNode) return;
  trace(QStringLiteral("addToParNode:withData:withElementName:...parNode = %1\ndata = %2\nelementName = %3")
            .arg(show(parNode->toVariant()), show(data->toVariant()), elementName));
  if (parNode->isList) {
    parNode->list << data;
  } else if (itemNeedsSpecialCare_.contains(elementName.toLower())) {
    auto it = parNode->dictionary.find(elementName);
    if (it == parNode->dictionary.end()) {
      // The first occurrence already gets a list, so readers find the same shape for one element
      // as for many; a second <item> is appended to it.
      NodeRef gathered = Node::makeList();
      gathered->list << data;
      parNode->dictionary.insert(elementName, gathered);
    } else if (const auto* held = std::get_if<NodeRef>(&*it); held && (*held)->isList) {
      (*held)->list << data;
    } else {
      // The key is taken by something other than a list, for instance an attribute of the same
      // name. The earlier value stays and the new one goes no further than the log.
      const QString line = QStringLiteral("KovoNSXmlParser: dropped a '%1' value: the key already holds %2")
                               .arg(elementName, Node::toVariant(*it).toString());
      systemLog(line);
      systemLog(line);
    }
  } else {
    parNode->dictionary.insert(elementName, data);
  }
  trace(QStringLiteral("addToParNode:withData:withElementName:...parNode [%1]:\n%2")
            .arg(curNode_ ? curNode_->describe() : QStringLiteral("(null)"), show(parNode->toVariant())),
        true);
}

// The text since the last tag, whole, replaces the pending text when it is
// not blank; texts separated by tags still replace each other.
void KovoNSXmlParser::takeRun() {
  // Blank runs, such as the line breaks and indentation between tags, leave the pending text
  // alone.
  const QString trimmed = run_.trimmed();
  run_.clear();
  if (!trimmed.isEmpty()) mCurrentStringValue_ = trimmed;
}

void KovoNSXmlParser::startDocument() { trace(QStringLiteral("parserDidStartDocument:...") + kPlus48); }

// Text before the tag is taken first, so that it cannot run together with the text inside the
// element.
void KovoNSXmlParser::startElement(const QString& name, const vp::XmlAttributes& attributes) {
  takeRun();
  const QString header = QString(20, QLatin1Char('-')) + QStringLiteral(" start of element ") + QString(20, QLatin1Char('-'));
  trace(header);
  trace(QStringLiteral("Element = [%1]").arg(name));
  trace(QStringLiteral("namespaceURI = [(null)]"));
  trace(QStringLiteral("qualifiedName = [%1]").arg(name));
  QStringList attrs;
  for (auto it = attributes.cbegin(); it != attributes.cend(); ++it) attrs << it.key() + "=" + it.value();
  trace(QStringLiteral("attributes = [%1]").arg(attrs.join(QStringLiteral(", "))));
  trace(header);

  const QString lower = name.toLower();
  if (lower == QStringLiteral("html")) {
    systemLog(QStringLiteral("2011-09-16 This Parser NOT DESIGNED to parse HTML doc...."));
    // Returns before the stack or the current node has been touched.
    abortParsing();
    return;
  }
  if (!attributes.isEmpty()) {
    trace(QStringLiteral("attributes of <%1> are a dictionary with entries").arg(name));
    // Remembered for the rest of the document: later elements of this name become dictionaries
    // even without attributes, and endElement() knows from the set that there is a container to
    // close.
    itemNeedsDictionary_.insert(lower);
  }
  NodeRef node;
  // Dictionaries are tested first, so an element from the list set that carries attributes becomes
  // a dictionary and keeps them.
  if (itemNeedsDictionary_.contains(lower)) {
    node = Node::makeDictionary(attributes);
    trace(QStringLiteral("<%1> becomes a dictionary").arg(name));
  } else if (itemNeedsArray_.contains(lower)) {
    node = Node::makeList();
    trace(QStringLiteral("<%1> becomes a list").arg(name));
  }
  if (node) {
    // With no current node there is nothing to push; for the outermost container the holder is
    // already waiting on the stack.
    if (curNode_) pushOnStack(curNode_);
    curNode_ = node;
  }
}

void KovoNSXmlParser::characters(const QString& text) {
  trace(QStringLiteral("parser:foundCharacters:..."));
  // One text may arrive in several pieces. They are joined untrimmed, so "a " and "b" give "a b"
  // and not "ab".
  run_ += text;
}

void KovoNSXmlParser::comment(const QString& text) {
  systemLog(kRule42);
  systemLog(text);
  systemLog(kRule42);
}

// Closes a container or stores a plain element's text, according to the same sets startElement()
// used.
void KovoNSXmlParser::endElement(const QString& name) {
  takeRun();
  trace(QStringLiteral("parser:didEndElement:namespaceURI:qualifiedName:...elementName = [%1]").arg(name));
  std::optional<QString> text;
  if (mCurrentStringValue_) text = mCurrentStringValue_->trimmed();
  trace(QStringLiteral("parser:didEndElement:namespaceURI:qualifiedName:...cleanString = [%1]")
            .arg(text.value_or(QStringLiteral("(null)"))));
  const QString lower = name.toLower();
  if (itemNeedsArray_.contains(lower) || itemNeedsDictionary_.contains(lower)) {
    // Text beside attributes gets a key of its own: <price unit="kg">5</price> becomes {unit = kg;
    // value = 5}. In a list it is appended like other texts. This must happen while the container
    // is still the current node.
    if (text) {
      systemLog(QStringLiteral("KovoNSXmlParser: text left inside <%1> is stored as its value: %2").arg(name, *text));
      addToCurNodeWithData(text, QStringLiteral("value"));
    }
    // The enclosing container is on top of the stack. It receives the closed one and becomes
    // current again, so following elements land beside it.
    NodeRef parent = popFromStack();
    addToParNode(parent, curNode_, name);
    curNode_ = parent;
  } else {
    addToCurNodeWithData(text.value_or(QString()), name);
  }
}

// Without a current node no result is set. A root key that is present narrows the result to the
// map under it, which is empty when that value is not a map; one that is absent leaves the whole
// map.
void KovoNSXmlParser::endDocument() {
  trace(QStringLiteral("parserDidEndDocument:...") + kPlus48);
  if (!curNode_) return;
  const QVariant result = curNode_->toVariant();
  mDictionary_ = result.toMap();
  if (!rootKey_.isNull() && mDictionary_->contains(rootKey_)) mDictionary_ = mDictionary_->value(rootKey_).toMap();
}

// Keeps the message for the caller and drops the unfinished text; the nodes built so far stay as
// they are.
void KovoNSXmlParser::parseErrorOccurred(const vp::XmlParseError& error) {
  trace(QStringLiteral("parser:parseErrorOccurred:..."));
  const QString text = QStringLiteral("Error %1 Description: %2, Line: %3, Column: %4")
                           .arg(static_cast<int>(error.code))
                           .arg(error.message)
                           .arg(error.line)
                           .arg(error.column);
  systemLog(QStringLiteral("parser:parseErrorOccurred: -> Error String = ") + text);
  parserError_ = text;
  mCurrentStringValue_.reset();
  run_.clear();
}

}  // namespace vntksl
