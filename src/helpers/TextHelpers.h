// Text, URL and time helpers: typed text to a URL or a web search, the URL
// builder, name and code clean-ups, and the duration and clock texts.
#pragma once

#include "platform/AttributedString.h"
#include "views/ItemType.h"

#include <QColor>
#include <QDateTime>
#include <QList>
#include <QLocale>
#include <QString>
#include <QStringList>
#include <QTimeZone>
#include <QUrl>
#include <QVariantMap>

#include <optional>
#include <utility>

namespace vp {

// What typed text stands for.
struct InputType {
  enum class Kind { validURL, searchQuery };
  Kind kind = Kind::searchQuery;
  QUrl url;       // validURL
  QString query;  // searchQuery

  static InputType validURL(const QUrl& url) { return {Kind::validURL, url, {}}; }
  static InputType searchQuery(const QString& query) { return {Kind::searchQuery, {}, query}; }
};

// The two web-search endpoints; both take the query under "q".
enum class SearchEngine {
  mobileSearch,  // https://<host>/m/search?q=<query>
  plainSearch,   // https://<host>/?q=<query>
};

// The endpoint's host: the user-defaults text under "prefMobileSearchHost" /
// "prefPlainSearchHost" when set, else the built-in one.
QString searchEngineHost(SearchEngine engine);

// Typed text to a URL or a search: trimmed; nothing left (an empty search)
// or with a space: a search; a URL with a scheme as typed; a dotted name as
// "http://" + name; else (an address that does not parse among them) a
// search.
InputType parsedInput(const QString& text);

// True for text written as an address, "scheme://" and no space, that does
// not parse as one ("http://[::1", "ftp://host:99999"): the address bar
// searches for it, while a list of addresses to keep refuses it.
bool isBrokenAddress(const QString& text);

// The URL text to load for typed text: the URL, or the plain web search for
// it (blank text and an address that does not parse give their search);
// when no search URL can be made, the text itself. Always present.
std::optional<QString> formalizeURLString(const QString& text);

// The search URL for the text (percent-encoded as a URL query: a space
// becomes %20, while & = + ? / pass unchanged).
std::optional<QUrl> searchURL(const QString& text, SearchEngine engine);

// The URL as a lower-case query text: schemes dropped, "/" as blanks,
// trimmed and percent-encoded.
QString formatForQuery(const QUrl& url);

struct URLQueryItem {
  QString name;
  std::optional<QString> value;
};

// A URL made from its parts. QUrl holds a URL whose host is a name or an
// address; any other host text (a service's "<resolving…>") still forms a
// URL, with the host percent-encoded, which only its text shows.
class PartsURL {
 public:
  PartsURL(QUrl url, QString refusedHost) : url_(std::move(url)), refusedHost_(std::move(refusedHost)) {}
  // The URL, when QUrl holds it whole.
  std::optional<QUrl> url() const;
  // The URL's text as QUrl gives it; a host that QUrl does not hold is shown
  // percent-encoded whatever the options.
  QString toString(QUrl::FormattingOptions options = QUrl::PrettyDecoded) const;

 private:
  QUrl url_;            // every part but a refused host
  QString refusedHost_;  // percent-encoded; empty when url_ has the host
};

// A URL from its parts; no "?" when there are no query items. Names and
// values are percent-encoded as a query (a name also encodes & and =, a value
// &). Nothing when the parts do not form a URL, for example a path that does
// not begin with "/" together with a host.
std::optional<PartsURL> makeURL(const QString& scheme, const QString& host, std::optional<int> port,
                                const QString& path, const QList<URLQueryItem>& queryItems = {});

// Piece number `index` (from 1) of a file name without its extension, split
// on "_": "IMG_0042_final.jpg", 3 gives "final". Nothing out of range.
std::optional<QString> getPart(const QString& text, int index);

// " " and "-" removed, "@" as "at", "." and "*" as "dot".
QString removeUnwantedCharsForCode(const QString& text);

// Empty for text of ASCII letters and digits only (or empty text); otherwise
// the text's letters and numbers, in order.
QString filterValidAlpaNumeric(const QString& text);

// The text in the colour.
std::optional<AttributedString> getAttributedString(const QString& text, const QColor& color);

// Seconds as words: "0.50 sec", "1 min 1 sec", "2 hrs 2 mins 2 sec". Not a
// number or infinite: "0.00 sec".
QString toVerboseTime(double seconds);
// Seconds as "HH:MM:SS" (more hour digits when needed). Not a number or
// infinite: "00:00:00".
QString toHMS(double seconds);

enum class DateStyle { none, short_, medium, long_, full };
// The moment `seconds` from now, written by a date formatter of the styles,
// locale and time zone.
QString toLocalString(double seconds, DateStyle dateStyle, DateStyle timeStyle,
                      const QLocale& locale = QLocale(), const QTimeZone& timeZone = QTimeZone::systemTimeZone());
// The same for a given moment.
QString formatDate(const QDateTime& moment, DateStyle dateStyle, DateStyle timeStyle, const QLocale& locale,
                   const QTimeZone& timeZone);

// Seconds from `startdate` to `date` (negative when `startdate` is later);
// 0.0 when either is not a valid date. Prints the result.
double elapsedSeconds(const QDateTime& date, const QDateTime& startdate);

// "Version: <short version> (b<build> xc=<tools> sdk=<sdk>)" from the
// application's information dictionary; "unknown version" without one.
std::optional<QString> getVersionString();
std::optional<QString> getVersionString(const QVariantMap& infoDictionary, const QString& bundleDescription);

// The texts of the text rows, in order.
QStringList asStrings(const QList<ItemType>& items);
// One text row per string, in order.
QList<ItemType> asItemTypes(const QStringList& strings);

// A dictionary's entries in ascending order of key.
QList<std::pair<QString, QVariant>> sortedByKey(const QVariantMap& dictionary);

}  // namespace vp
