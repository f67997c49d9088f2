/*
 * Feeds small XML documents to KovoNSXmlParser and checks the dictionary it builds, the lines it
 * writes to the system log and the state it exposes. Parsing works on a stack of containers: an
 * element that needs a list or dictionary opens one, text gathers until a tag ends it, and a
 * closed container is added to its parent. What ends up under the root key becomes mDictionary.
 * Table cases go through read(), which turns that dictionary into JSON text, while the last test
 * sets the parser's fields before parse() to show that they are its starting point.
 */
#include "vntksl/KovoNSXmlParser.h"

#include "platform/SystemLog.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <mutex>

using namespace vntksl;

namespace {

// Collects system-log lines while it lives.
class SystemLogLines {
 public:
  // Installs a callback holding this object's address and remembers the one it replaces. The
  // destructor puts that one back, so nested captures must end in reverse order of creation.
  SystemLogLines() {
    previous_ = vp::setSystemLogCapture([this](const QString& l) {
      std::lock_guard lock(mutex_);
      lines_ << l;
    });
  }
  ~SystemLogLines() { vp::setSystemLogCapture(previous_); }
  // Returns a copy, so a list taken earlier does not grow as more is logged.
  QStringList lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  std::mutex mutex_;
  QStringList lines_;
  vp::SystemLogCapture previous_;
};

// The result as compact JSON, "none" when there is none.
std::string read(const QByteArray& xml, bool verbose = false) {
  KovoNSXmlParser parser(xml);
  parser.setDoVerbose(verbose);
  const bool ok = parser.parse();
  const auto result = parser.mDictionary();
  // Every read also checks that parse() returns true exactly when no parser error is set.
  EXPECT_EQ(ok, parser.parserError() == std::nullopt) << xml.constData();
  // Covers a failed parse as well as a document that yields no dictionary. QJsonObject keeps its
  // keys sorted, so expected texts list them alphabetically, whatever their order in the document.
  if (!result) return "none";
  return QJsonDocument(QJsonObject::fromVariantMap(*result)).toJson(QJsonDocument::Compact).toStdString();
}

}  // namespace

// Containers come from listed names or from attributes; other elements are leaves that land in the
// nearest open container. So b inside a ends up beside a, while foo without attributes offers its
// leaf no container and the result is none.
TEST(XmlReader, DocumentsFoldIntoDictionariesAndLists) {
  struct Case {
    const char* xml;
    const char* expected;
  };
  // A repeated leaf overwrites the earlier value, so 2, 3 and an empty a leave an empty string,
  // whereas image gathers into a list even when there is just one. Text pending when a child opens
  // passes to that child unless it has its own: xy goes to the empty a, but tail gives way to 1.
  // Text after the last child is stored as value. The root key is matched by case, so Result stays
  // wrapped under its own name.
  const Case cases[] = {
      {"<result><a>1</a><ids><id>5</id><id>6</id></ids></result>", R"({"a":"1","ids":["5","6"]})"},
      {R"(<result><image url="x"/><image url="y"/></result>)", R"({"image":[{"url":"x"},{"url":"y"}]})"},
      {R"(<result><image url="x"/></result>)", R"({"image":[{"url":"x"}]})"},
      {"<result>tail<a>1</a></result>", R"({"a":"1"})"},
      {"<result><a>1</a>tail</result>", R"({"a":"1","value":"tail"})"},
      {"<result><a><b>1</b></a></result>", R"({"a":"","b":"1"})"},
      {"<Result><a>1</a></Result>", R"({"Result":{"a":"1"}})"},
      {"<foo><a>1</a></foo>", "none"},
      {R"(<foo x="1"><a>1</a></foo>)", R"({"foo":{"a":"1","x":"1"}})"},
      {"<result><a>2</a><a>3</a><a/></result>", R"({"a":""})"},
      // Text split by the reader stays whole between two tags.
      {"<result><a>Tom &amp; Jerry</a></result>", R"({"a":"Tom & Jerry"})"},
      {"<result>Tom &amp; Jerry<!-- note --> and Spike</result>", R"({"value":"Tom & Jerry and Spike"})"},
      {"<result><![CDATA[x]]>y<a/></result>", R"({"a":"xy"})"},
      // Reading stops: html anywhere, malformed documents.
      {"<HTML><a>1</a></HTML>", "none"},
      {"<result><html/></result>", "none"},
      {"<result><a>1</result>", "none"},
      {"", "none"},
  };
  for (const Case& c : cases) EXPECT_EQ(read(c.xml), c.expected) << c.xml;
}

TEST(XmlReader, SystemLogLines) {
  SystemLogLines log;
  // A comment is logged between two rules of 42 equals signs even with the trace off, and adds
  // nothing to the result.
  EXPECT_EQ(read("<result><!--hi--><a>1</a></result>"), R"({"a":"1"})");
  EXPECT_EQ(read("<html/>"), "none");
  const QStringList lines = log.lines();
  const QString rule(42, QLatin1Char('='));
  EXPECT_EQ(lines.mid(0, 3), (QStringList{rule, "hi", rule}));
  EXPECT_TRUE(lines.contains("2011-09-16 This Parser NOT DESIGNED to parse HTML doc...."));
  // Stopping at html is reported as a parse error, and that report is the last line logged.
  EXPECT_TRUE(lines.last().startsWith("parser:parseErrorOccurred: -> Error String = Error 512 Description: "))
      << lines.last().toStdString();

  // The trace is on unless switched off.
  KovoNSXmlParser verbose("<result><a>1</a><ids><id>5</id></ids></result>");
  EXPECT_TRUE(verbose.doVerbose());
  // Marks where the trace begins, so lines from the two reads above cannot satisfy the checks
  // below.
  const qsizetype before = log.lines().size();
  verbose.parse();
  const QStringList traced = log.lines().mid(before);
  EXPECT_GT(traced.size(), 10);
  // Lines before an operation name the reader; the lines after adding to a
  // node start with the operation itself.
  const QString reader = QStringLiteral("<KovoNSXmlParser: 0x%1> => ").arg(quintptr(&verbose), 0, 16);
  const QStringList starts = {
      reader + "pushOnStack:...obj = ",
      reader + "pushOnStack:...stack is now: ",
      reader + "popFromStack...",
      reader + "popFromStack...returning obj = ",
      reader + "addToCurNodeWithData:withElementName:...\ndata = ",
      "addToCurNodeWithData:withElementName:...self.curNode [",
      reader + "addToParNode:withData:withElementName:...parNode = ",
      "addToParNode:withData:withElementName:...parNode [",
  };
  // Each start must occur somewhere; the order and number of lines are left open. The prefix
  // carries the address of this very parser in hexadecimal.
  for (const QString& start : starts)
    EXPECT_TRUE(std::any_of(traced.begin(), traced.end(), [&](const QString& l) { return l.startsWith(start); }))
        << start.toStdString();
}

TEST(XmlReader, EntitiesAndDepthAreBounded) {
  // A real file with known text, so that following the external entity would show in the result or
  // in the log.
  const QString secretPath = vptest::freshFolder("xml-entities") + "/secret.txt";
  {
    // Leaving the block closes the file, which writes out the buffered text before any parse.
    QFile secret(secretPath);
    ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
    secret.write("TOPSECRET");
  }
  QByteArray laughs = "<?xml version=\"1.0\"?><!DOCTYPE result [<!ENTITY l0 \"ha\">";
  // Each entity holds ten of the one before: l1 is ten times ha, l2 a hundred times, and l9 a
  // billion times, about two gigabytes if expanded.
  for (int i = 1; i < 10; ++i)
    laughs += QStringLiteral("<!ENTITY l%1 \"%2\">").arg(i).arg(QStringLiteral("&l%1;").arg(i - 1).repeated(10)).toUtf8();
  laughs += "]><result><a>&l9;</a></result>";
  const QByteArray external = "<?xml version=\"1.0\"?><!DOCTYPE result [<!ENTITY x SYSTEM \"file://" +
                              QFile::encodeName(secretPath) + "\">]><result><a>&x;</a></result>";
  QByteArray deep;
  // 300 levels, each of which asks for a container of its own because result is among the
  // dictionary names.
  for (int i = 0; i < 300; ++i) deep += "<result>";
  for (int i = 0; i < 300; ++i) deep += "</result>";

  SystemLogLines log;
  for (const QByteArray& xml : {laughs, deep}) EXPECT_EQ(read(xml), "none") << xml.left(80).constData();
  EXPECT_EQ(read(external), R"({"a":""})");  // declared, never fetched
  for (const QString& line : log.lines()) EXPECT_FALSE(line.contains("TOPSECRET"));
  // Well within the bounds, the same forms read.
  EXPECT_EQ(read("<!DOCTYPE result [<!ENTITY t \"Tom\">]><result><a>&t;</a></result>"), R"({"a":"Tom"})");
}

// The reader's state reads as it starts, and what is written before the
// parse is where the reading starts from.
TEST(XmlReader, ItsStateReadsAndWrites) {
  using Node = KovoNSXmlParser::Node;
  {
    // A new parser already has one empty dictionary on its stack, the holder that takes in the
    // root element's container when it closes.
    KovoNSXmlParser parser("<result><a>1</a></result>");
    EXPECT_EQ(parser.mDictionary(), std::nullopt);
    EXPECT_EQ(parser.mCurrentStringValue(), std::nullopt);
    ASSERT_EQ(parser.mStack().size(), 1u);
    EXPECT_EQ(parser.mStack().front()->toVariant(), QVariant(QVariantMap()));
    EXPECT_EQ(parser.curNode(), nullptr);
    EXPECT_EQ(parser.itemNeedsArray(), (QSet<QString>{"ids", "groupcodes", "templates"}));
    EXPECT_EQ(parser.itemNeedsDictionary(), (QSet<QString>{"image", "response", "subdictionary", "subdictionary2", "key",
                                                          "result", "appfiles", "set"}));
    EXPECT_EQ(parser.itemNeedsSpecialCare(), QSet<QString>{"image"});
    EXPECT_TRUE(parser.doVerbose());
    EXPECT_EQ(parser.rootKey(), QStringLiteral("result"));

    parser.setDoVerbose(false);
    EXPECT_FALSE(parser.doVerbose());
    // Set beforehand to show that a finished parse replaces the old dictionary and does not merge
    // into it.
    parser.setMDictionary(QVariantMap{{"old", "x"}});
    EXPECT_EQ(parser.mDictionary(), (QVariantMap{{"old", "x"}}));
    ASSERT_TRUE(parser.parse());
    EXPECT_EQ(parser.mDictionary(), (QVariantMap{{"a", "1"}}));
    // The holder left the stack and is the current container.
    EXPECT_TRUE(parser.mStack().empty());
    ASSERT_NE(parser.curNode(), nullptr);
    // The holder keeps the content under the element's name; mDictionary is the part found under
    // rootKey.
    EXPECT_EQ(parser.curNode()->toVariant(), QVariant(QVariantMap{{"result", QVariantMap{{"a", "1"}}}}));
  }
  {
    // Other names for lists, dictionaries, gathered items and the root.
    KovoNSXmlParser parser(R"(<doc><list><i>1</i><i>2</i></list><row n="1"/><row n="2"/><tag>t</tag></doc>)");
    parser.setDoVerbose(false);
    parser.setItemNeedsArray({"list"});
    parser.setItemNeedsDictionary({"doc"});
    parser.setItemNeedsSpecialCare({"row"});
    parser.setRootKey("doc");
    EXPECT_EQ(parser.rootKey(), QStringLiteral("doc"));
    ASSERT_TRUE(parser.parse());
    // The two i texts become a plain list because list is an array name. Both rows gather under
    // one key because row is set for special care, and tag remains an ordinary leaf.
    EXPECT_EQ(parser.mDictionary(), (QVariantMap{{"list", QVariantList{"1", "2"}},
                                                 {"row", QVariantList{QVariantMap{{"n", "1"}}, QVariantMap{{"n", "2"}}}},
                                                 {"tag", "t"}}));
    // Elements with attributes joined the dictionaries.
    EXPECT_EQ(parser.itemNeedsDictionary(), (QSet<QString>{"doc", "row"}));
  }
  {
    // A container given before the parse takes the leaves of a document
    // that makes none, and a pending text goes to the first leaf.
    KovoNSXmlParser parser("<foo><a/><b>2</b></foo>");
    parser.setDoVerbose(false);
    const KovoNSXmlParser::NodeRef given = Node::makeDictionary();
    parser.setCurNode(given);
    EXPECT_EQ(parser.curNode(), given);
    parser.setMCurrentStringValue(QStringLiteral("pending"));
    EXPECT_EQ(parser.mCurrentStringValue(), QStringLiteral("pending"));
    // Takes the holder away, leaving the given node as the one container that leaves can go to.
    parser.setMStack({});
    EXPECT_TRUE(parser.mStack().empty());
    ASSERT_TRUE(parser.parse());
    // The empty a takes the pending text and b has its own. foo opened no container, so it closes
    // as an empty leaf beside its own children.
    EXPECT_EQ(parser.mDictionary(), (QVariantMap{{"a", "pending"}, {"b", "2"}, {"foo", ""}}));
    // The same pointer as before: parsing filled the given node in place.
    EXPECT_EQ(parser.curNode(), given);
    EXPECT_EQ(parser.mCurrentStringValue(), std::nullopt);
  }
  {
    // A stack given with a hole: the container that ends goes nowhere.
    KovoNSXmlParser parser("<result><a>1</a></result>");
    // One null entry stands where the holder would be. With no parent to take the result
    // container, nothing is found under the root key, yet parse() still returns true.
    parser.setMStack({nullptr});
    ASSERT_TRUE(parser.parse());
    EXPECT_EQ(parser.mDictionary(), std::nullopt);
  }
}
