/*
 * Checks the text helpers by feeding them literal inputs and comparing whole results, mostly from
 * tables of input and expected output. Typed text is followed along its path: parsedInput() sorts
 * it into an address or a search, and formalizeURLString() turns it into the URL to open, built
 * here for comparison by plainSearch(). The search host comes from the preferences, which the
 * tests share, so a test that sets one removes it again. Where printed lines matter, a
 * CapturedOutput is created just before the call, because its whole list of lines is compared.
 */
#include "helpers/TextHelpers.h"

#include "platform/UserDefaults.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace vp;

namespace {
// The query must already be percent-encoded, since it is appended as it stands. The host is looked
// up on each call, so the expected URL follows the configured one.
QString plainSearch(const QString& encodedQuery) {
  return "https://" + searchEngineHost(SearchEngine::plainSearch) + "/?q=" + encodedQuery;
}
}  // namespace

TEST(FormalizeURLString, TurnsTypedTextIntoAURLOrASearch) {
  const std::pair<QString, std::optional<QString>> cases[] = {
      {"two words", plainSearch("two%20words")},
      {"  two  words \n", plainSearch("two%20%20words")},
      // Blank text is an empty search.
      {"", plainSearch("")},
      {"   ", plainSearch("")},
      {"\t\n", plainSearch("")},
      // An address that does not parse is searched for as typed.
      {"http://[::1", plainSearch("http://%5B::1")},
      {"https://example.com/%zz", plainSearch("https://example.com/%25zz")},
      {"ftp://host:99999", plainSearch("ftp://host:99999")},
      {"http://[::1]:8080/", "http://[::1]:8080/"},
      {"hello", plainSearch("hello")},
      {"example.com", "http://example.com"},
      {"example.com/path?x=1", "http://example.com/path?x=1"},
      {"https://example.com/a?b=c#d", "https://example.com/a?b=c#d"},
      {" https://example.com ", "https://example.com"},
      {"https://example.com/a b", plainSearch("https://example.com/a%20b")},
      {"localhost:8080", "localhost:8080"},
      {"a&b=c", plainSearch("a&b=c")},
      {"50% off", plainSearch("50%25%20off")},
      {"caf\u00e9", plainSearch("caf%C3%A9")},
  };
  for (const auto& [typed, expected] : cases) {
    // Names the typed text in a failure, since the comparison below is the same line for each
    // case.
    SCOPED_TRACE(typed.toStdString());
    EXPECT_EQ(formalizeURLString(typed), expected);
  }
}

TEST(FormalizeURLString, PrintsWhereItGoes) {
  vptest::CapturedOutput out;
  formalizeURLString("example.com");
  EXPECT_EQ(out.lines(), QStringList{"Navigating to URL: http://example.com"});
}

TEST(ParsedInput, KeepsTheTrimmedQuery) {
  const InputType search = parsedInput("  two words ");
  EXPECT_EQ(search.kind, InputType::Kind::searchQuery);
  EXPECT_EQ(search.query, "two words");
  const InputType site = parsedInput("example.com");
  EXPECT_EQ(site.kind, InputType::Kind::validURL);
  EXPECT_EQ(site.url.host(), "example.com");
  const InputType blank = parsedInput(" \t ");
  EXPECT_EQ(blank.kind, InputType::Kind::searchQuery);
  EXPECT_EQ(blank.query, "");
  const InputType broken = parsedInput(" http://[::1 ");
  EXPECT_EQ(broken.kind, InputType::Kind::searchQuery);
  EXPECT_EQ(broken.query, "http://[::1");
  // A colon after a word is not enough to make an address; this text with its bare percent sign is
  // a search.
  EXPECT_EQ(parsedInput("word:50%").kind, InputType::Kind::searchQuery);
}

TEST(SearchURL, UsesTheEndpointOfTheEngine) {
  // The fully encoded form is compared because QUrl's default text shows %20 as a plain space,
  // which would hide a missing encoding.
  EXPECT_EQ(searchURL("a b", SearchEngine::mobileSearch)->toString(QUrl::FullyEncoded),
            "https://" + searchEngineHost(SearchEngine::mobileSearch) + "/m/search?q=a%20b");
  // The characters & = + ? and / stay literal in a search query. makeURL() differs: it encodes &
  // inside an item's value.
  const QUrl plain = *searchURL("a&b=c+d?/e", SearchEngine::plainSearch);
  EXPECT_EQ(plain.toString(QUrl::FullyEncoded), plainSearch("a&b=c+d?/e"));
}

TEST(SearchURL, TheHostIsAConfigurationValue) {
  // The checks are EXPECT, not ASSERT, so a mismatch still reaches the remove() below and the
  // changed host does not leak into later tests.
  UserDefaults::standard().set("prefPlainSearchHost", "search.example.org");
  EXPECT_EQ(formalizeURLString("two words"), "https://search.example.org/?q=two%20words");
  UserDefaults::standard().remove("prefPlainSearchHost");
}

TEST(MakeURL, BuildsFromPartsAndEncodesTheQuery) {
  EXPECT_EQ(makeURL("http", "todo.local", 8080, "", {})->toString(QUrl::FullyEncoded), "http://todo.local:8080");
  EXPECT_EQ(makeURL("https", "example.com", std::nullopt, "/a b", {})->toString(QUrl::FullyEncoded),
            "https://example.com/a%20b");
  // The three items cover the three forms of a value: text gives "q=...", an empty string keeps
  // the equals sign as in "k%3D1=", and no value gives the bare "flag". Port 443 is written out
  // although it is the default for https.
  const QList<URLQueryItem> items{{"q", QString("a b&c=d+e")}, {"k=1", QString("")}, {"flag", std::nullopt}};
  EXPECT_EQ(makeURL("https", "example.com", 443, "/search", items)->toString(QUrl::FullyEncoded),
            "https://example.com:443/search?q=a%20b%26c=d+e&k%3D1=&flag");
  // With a host present, a path must be empty or start with a slash; otherwise there is no URL.
  EXPECT_EQ(makeURL("http", "example.com", std::nullopt, "relative", {}), std::nullopt);
  // A host that is neither a name nor an address stays, percent-encoded.
  const struct {
    const char* host;
    std::optional<int> port;
    const char* path;
    const char* expected;
  } hosts[] = {
      {"<resolving\u2026>", 8080, "", "http://%3Cresolving%E2%80%A6%3E:8080"},
      {"a b", std::nullopt, "/x y", "http://a%20b/x%20y"},
      {"vptest-host.local", 8080, "", "http://vptest-host.local:8080"},
  };
  for (const auto& h : hosts) {
    const auto url = makeURL("http", QString::fromUtf8(h.host), h.port, h.path, {});
    // Has to be an ASSERT, because the next line dereferences the optional.
    ASSERT_TRUE(url.has_value()) << h.host;
    EXPECT_EQ(url->toString(QUrl::FullyEncoded), h.expected);
  }
  // Encoding an unusual host does not relax the rule for the path.
  EXPECT_EQ(makeURL("http", "a b", std::nullopt, "relative", {}), std::nullopt);
  // Created after the calls above, so the list holds the line of one call only.
  vptest::CapturedOutput out;
  makeURL("http", "h", std::nullopt, "", {});
  EXPECT_EQ(out.lines(), QStringList{"Inside URL->init(scheme:host:port:path:queryItems:) ......."});
}

TEST(FormatForQuery, MakesALowerCaseQueryOfTheURL) {
  // The scheme is dropped, the rest is lower-cased and each slash becomes %20, so host and path
  // read as three words.
  EXPECT_EQ(formatForQuery(QUrl("HTTPS://Example.com/Some/Page")), "example.com%20some%20page");
}

TEST(TimeTexts, WriteDurationsInWordsAndAsAClock) {
  // Seconds are cut, not rounded: 59.9 gives "59 sec", and 7322.7 is 2 × 3600 + 2 × 60 + 2.7,
  // giving "2 hrs 2 mins 2 sec". Units that are zero are left out, and fractions smaller than one
  // second show two decimals.
  const std::pair<double, QString> verbose[] = {
      {0.5, "0.50 sec"}, {-0.25, "-0.25 sec"}, {1, "1 sec"},       {59.9, "59 sec"},
      {60, "1 min"},     {61, "1 min 1 sec"},  {120, "2 mins"},    {3600, "1 hr"},
      {3661, "1 hr 1 min 1 sec"}, {7322.7, "2 hrs 2 mins 2 sec"}, {-5, "-5 sec"},
      // No upload records yet: an average of nothing is not a number.
      {std::nan(""), "0.00 sec"}, {std::numeric_limits<double>::infinity(), "0.00 sec"},
      {-std::numeric_limits<double>::infinity(), "0.00 sec"},
  };
  for (const auto& [seconds, text] : verbose) EXPECT_EQ(toVerboseTime(seconds), text) << seconds;
  // The value is far beyond any integer type, so only the unit at the end is compared, not the
  // digits.
  EXPECT_TRUE(toVerboseTime(1e300).endsWith(" sec"));

  // 3725 is 1 × 3600 + 2 × 60 + 5. Hours do not wrap at a day: 360000 / 3600 gives 100.
  const std::pair<double, QString> clock[] = {
      {3725, "01:02:05"}, {0.9, "00:00:00"}, {360000, "100:00:00"},
      {std::nan(""), "00:00:00"}, {std::numeric_limits<double>::infinity(), "00:00:00"},
  };
  for (const auto& [seconds, text] : clock) EXPECT_EQ(toHMS(seconds), text) << seconds;
}

TEST(TimeTexts, DatesFollowTheStylesLocaleAndZone) {
  // Berlin is one hour ahead of UTC in December, so 09:05:07 must read 10:05:07 below.
  const QDateTime moment(QDate(2026, 12, 14), QTime(9, 5, 7), Qt::UTC);
  const QString text = formatDate(moment, DateStyle::medium, DateStyle::medium, QLocale("en_US"), QTimeZone("Europe/Berlin"));
  EXPECT_TRUE(text.startsWith("Dec 14, 2026")) << text.toStdString();
  EXPECT_TRUE(text.contains("10:05:07")) << text.toStdString();
  EXPECT_EQ(formatDate(moment, DateStyle::none, DateStyle::short_, QLocale("de_DE"), QTimeZone("UTC")), "09:05");
  // No locale or zone is passed here, so the exact text is left open.
  EXPECT_FALSE(toLocalString(3600, DateStyle::medium, DateStyle::medium).isEmpty());
}

TEST(ElapsedSeconds, IsTheDifferenceOrZero) {
  const QDateTime start(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC);
  vptest::CapturedOutput out;
  // The first argument is the later moment: 1500 ms after the start gives 1.5, and swapped moments
  // give a negative result. An invalid date gives 0 instead of an error.
  EXPECT_DOUBLE_EQ(elapsedSeconds(start.addMSecs(1500), start), 1.5);
  EXPECT_EQ(out.lines(), QStringList{"will return => 1.5"});
  EXPECT_DOUBLE_EQ(elapsedSeconds(start, start.addSecs(2)), -2.0);
  EXPECT_DOUBLE_EQ(elapsedSeconds(QDateTime(), start), 0.0);
}

TEST(NameHelpers, CutAndCleanTexts) {
  // Parts are counted from 1 after the extension and outer blanks are cut, and empty parts are
  // skipped, so "a__b.png" has "b" as its second. An index outside the parts, including 0, gives
  // no value.
  const std::tuple<QString, int, std::optional<QString>> parts[] = {
      {"IMG_0042_final.jpg", 1, "IMG"}, {"IMG_0042_final.jpg", 3, "final"},
      {"IMG_0042_final.jpg", 4, std::nullopt}, {"IMG_0042_final.jpg", 0, std::nullopt},
      {"a__b.png", 2, "b"}, {" code_x ", 1, "code"}, {"noext", 1, "noext"},
  };
  for (const auto& [text, index, expected] : parts) EXPECT_EQ(getPart(text, index), expected) << text.toStdString();

  // Text made up of letters and digits alone gives an empty result; the cleaned text comes back in
  // the cases where something was removed.
  EXPECT_EQ(filterValidAlpaNumeric("abc123"), "");
  EXPECT_EQ(filterValidAlpaNumeric(""), "");
  EXPECT_EQ(filterValidAlpaNumeric("a-b c!"), "abc");
  EXPECT_EQ(filterValidAlpaNumeric("Gr\u00fc\u00dfe-1"), "Gr\u00fc\u00dfe1");
  // Both "." and "*" become "dot" and "@" becomes "at", while the dash and the space vanish.
  EXPECT_EQ(removeUnwantedCharsForCode("a.b@c-d *e"), "adotbatcddote");
}

TEST(ListHelpers, ConvertBetweenTextsAndRows) {
  // The view row in the middle has no text, so asStrings() skips it and keeps the order of the
  // others.
  const QList<ItemType> rows{ItemType::text("a"), ItemType::view([](QWidget*) { return nullptr; }), ItemType::text("b")};
  EXPECT_EQ(asStrings(rows), (QStringList{"a", "b"}));
  EXPECT_EQ(asItemTypes({"x", "y"}), (QList<ItemType>{ItemType::text("x"), ItemType::text("y")}));
  EXPECT_TRUE(asItemTypes({}).isEmpty());
  EXPECT_EQ(sortedByKey({{"b", 2}, {"a", 1}}), (QList<std::pair<QString, QVariant>>{{"a", 1}, {"b", 2}}));
}

TEST(VersionString, ComesFromTheInformationDictionary) {
  // The second argument appears in neither expected text; the result rests on the dictionary, and
  // an empty one gives a fixed phrase.
  EXPECT_EQ(getVersionString({}, "Bundle"), "unknown version");
  const QVariantMap info{{"CFBundleShortVersionString", "1.2"}, {"CFBundleVersion", "42"},
                         {"DTXcode", "1500"}, {"DTSDKName", "linux"}};
  EXPECT_EQ(getVersionString(info, "Bundle"), "Version: 1.2 (b42 xc=1500 sdk=linux)");
}
