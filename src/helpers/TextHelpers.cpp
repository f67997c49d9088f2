/*
 * Turns typed text into URLs or web searches, builds URLs from parts, and writes durations, dates
 * and version data as text. The address path runs through parsedInput: formalizeURLString and
 * isBrokenAddress both act on its verdict, and text that is no URL goes on to searchURL, which
 * takes its host from searchEngineHost. Query text is percent-encoded through one helper with a
 * shared set of extra allowed characters, which makeURL narrows for names and values. Apart from
 * constants nothing is kept between calls, so a changed search host in the user defaults takes
 * effect at the next search.
 */
#include "helpers/TextHelpers.h"

#include "platform/Bundle.h"
#include "platform/Print.h"
#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"

#include <QRegularExpression>

#include <unicode/udat.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace vp {

namespace {

// Foundation's URL-query-allowed set beyond letters, digits and "-._~".
const QByteArray kQueryAllowedExtra = "!$&'()*+,/:;=?@";

// "%" is in neither allowed set, so a literal one is encoded too: "50%" gives "50%25". The
// encoder's output is plain ASCII, which fromLatin1 converts without loss.
QString percentEncode(const QString& text, const QByteArray& alsoAllowed) {
  return QString::fromLatin1(QUrl::toPercentEncoding(text, alsoAllowed));
}

// Works on its own copy of the set, so the shared constant passed in stays whole.
QByteArray without(QByteArray set, const QByteArray& removed) {
  for (char c : removed) set.replace(QByteArray(1, c), QByteArray());
  return set;
}

QString absoluteString(const QUrl& url) { return url.toString(QUrl::FullyEncoded); }

// Whole seconds toward zero, kept within the 64-bit range.
qint64 wholeSeconds(double seconds) {
  constexpr double limit = 9.2233720368547748e18;  // just below 2^63
  // Converting a double outside the 64-bit range is undefined in C++, so both limits are tested
  // before the cast. NaN would pass both tests: callers must rule it out first, as toVerboseTime
  // and toHMS do with isfinite.
  if (seconds >= limit) return std::numeric_limits<qint64>::max();
  if (seconds <= -limit) return std::numeric_limits<qint64>::min();
  return qint64(std::trunc(seconds));
}

UDateFormatStyle icuStyle(DateStyle style) {
  switch (style) {
    case DateStyle::none: return UDAT_NONE;
    case DateStyle::short_: return UDAT_SHORT;
    case DateStyle::medium: return UDAT_MEDIUM;
    case DateStyle::long_: return UDAT_LONG;
    case DateStyle::full: return UDAT_FULL;
  }
  // Reached only by a value outside the enumeration, since the switch covers each enumerator.
  return UDAT_NONE;
}

}  // namespace

QString searchEngineHost(SearchEngine engine) {
  const bool mobile = engine == SearchEngine::mobileSearch;
  const std::optional<QString> configured =
      UserDefaults::standard().string(mobile ? QStringLiteral("prefMobileSearchHost") : QStringLiteral("prefPlainSearchHost"));
  // A stored host of blanks counts as not set, so it cannot produce a URL without a host.
  if (configured && !configured->trimmed().isEmpty()) return configured->trimmed();
  return mobile ? QStringLiteral("www.bing.com") : QStringLiteral("duckduckgo.com");
}

InputType parsedInput(const QString& input) {
  const QString text = input.trimmed();
  if (text.isEmpty() || text.contains(QLatin1Char(' '))) return InputType::searchQuery(text);
  const QUrl asTyped(text, QUrl::StrictMode);
  if (asTyped.isValid() && !asTyped.scheme().isEmpty()) return InputType::validURL(asTyped);
  if (text.contains(QLatin1Char('.'))) {
    const QUrl withScheme(QStringLiteral("http://") + text, QUrl::StrictMode);
    if (withScheme.isValid() && !withScheme.host().isEmpty()) return InputType::validURL(withScheme);
  }
  return InputType::searchQuery(text);
}

bool isBrokenAddress(const QString& text) {
  const QString trimmed = text.trimmed();
  static const QRegularExpression schemeAndSlashes(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*://"));
  return !trimmed.contains(QLatin1Char(' ')) && schemeAndSlashes.match(trimmed).hasMatch() &&
         parsedInput(trimmed).kind != InputType::Kind::validURL;
}

std::optional<QString> formalizeURLString(const QString& text) {
  const InputType input = parsedInput(text);
  if (input.kind == InputType::Kind::validURL) {
    const QString result = absoluteString(input.url);
    print(QStringLiteral("Navigating to URL: ") + printableURL(result));
    return result;
  }
  // Blank text arrives as an empty query and still gives a search URL, one that ends in "q=".
  if (const std::optional<QUrl> search = searchURL(input.query.trimmed(), SearchEngine::plainSearch)) {
    const QString result = absoluteString(*search);
    print(QStringLiteral("Searching for: ") + result);
    return result;
  }
  // Reached when the configured search host spoils the URL, for example a host with a space inside
  // it.
  return text;
}

std::optional<QUrl> searchURL(const QString& text, SearchEngine engine) {
  // "#" is not in the allowed set, so it cannot start a fragment: "c# & d" becomes "c%23%20&%20d".
  const QString encoded = percentEncode(text, kQueryAllowedExtra);
  const QString prefix = QStringLiteral("https://") + searchEngineHost(engine) +
                         (engine == SearchEngine::mobileSearch ? QStringLiteral("/m/search?q=") : QStringLiteral("/?q="));
  // The encoded text is always valid in a query, so strict parsing in effect checks the host,
  // which may come from the user defaults.
  const QUrl url(prefix + encoded, QUrl::StrictMode);
  if (!url.isValid()) return std::nullopt;
  return url;
}

QString formatForQuery(const QUrl& url) {
  QString text = absoluteString(url).toLower();
  text.remove(QStringLiteral("https://"));
  text.remove(QStringLiteral("http://"));
  text.replace(QLatin1Char('/'), QLatin1Char(' '));
  print(QStringLiteral("Inside URL->formatForQuery().......myurl.path = ") + text);
  return percentEncode(text.trimmed(), kQueryAllowedExtra);
}

std::optional<QUrl> PartsURL::url() const {
  // Without its host url_ would be a different URL, so callers get nothing and must use toString
  // instead.
  if (!refusedHost_.isEmpty()) return std::nullopt;
  return url_;
}

QString PartsURL::toString(QUrl::FormattingOptions options) const {
  if (refusedHost_.isEmpty()) return url_.toString(options);
  QString text = url_.scheme() + QStringLiteral("://") + refusedHost_;
  if (url_.port() >= 0) text += QLatin1Char(':') + QString::number(url_.port());
  return text + url_.toString(options | QUrl::RemoveScheme | QUrl::RemoveAuthority);
}

std::optional<PartsURL> makeURL(const QString& scheme, const QString& host, std::optional<int> port,
                                const QString& path, const QList<URLQueryItem>& queryItems) {
  print(QStringLiteral("Inside URL->init(scheme:host:port:path:queryItems:) ......."));
  QUrl url;
  url.setScheme(scheme);
  url.setHost(host, QUrl::StrictMode);
  // A host that QUrl refuses leaves it without one (and the next part set
  // clears the error): the host is kept apart, as URL components encode it.
  QString refusedHost;
  if (!host.isEmpty() && url.host().isEmpty()) {
    url.setHost(QString());
    refusedHost = QString::fromLatin1(QUrl::toPercentEncoding(host, "!$&'()*+,;=:[]"));
  }
  if (port) {
    // Ports 0 to 65535 pass; anything else gives no URL at all rather than one without a port.
    if (*port < 0 || *port > 65535) return std::nullopt;
    url.setPort(*port);
  }
  // The path is taken as plain text, so a "%" in it is a literal character: "/50%" is stored as
  // "/50%25".
  url.setPath(path, QUrl::DecodedMode);
  if (!queryItems.isEmpty()) {
    // A name may hold neither "&" nor "=", as either would end it early. A value may keep "=",
    // because the first one in a pair has already ended the name: name "a=b" with value "c=d"
    // gives "a%3Db=c=d".
    static const QByteArray nameAllowed = without(kQueryAllowedExtra, "&=");
    static const QByteArray valueAllowed = without(kQueryAllowedExtra, "&");
    QStringList parts;
    for (const URLQueryItem& item : queryItems) {
      QString part = percentEncode(item.name, nameAllowed);
      // An item without a value is written as its bare name, one with an empty value as "name=".
      if (item.value) part += QLatin1Char('=') + percentEncode(*item.value, valueAllowed);
      parts.append(part);
    }
    url.setQuery(parts.join(QLatin1Char('&')), QUrl::StrictMode);
  }
  // Tests the host as it was passed in, because url no longer carries a refused one. An empty path
  // is fine with a host.
  if (!url.isValid() || (!host.isEmpty() && !path.isEmpty() && !path.startsWith(QLatin1Char('/'))))
    return std::nullopt;
  return PartsURL(url, refusedHost);
}

std::optional<QString> getPart(const QString& text, int index) {
  QString name = text;
  const int slash = int(name.lastIndexOf(QLatin1Char('/')));
  const int dot = int(name.lastIndexOf(QLatin1Char('.')));
  // A dot counts as the start of an extension only after at least one character of the last path
  // component. So ".profile" keeps its name (dot 0, slash -1), and the dot in "dir.d/name" is
  // ignored.
  if (dot > slash + 1) name.truncate(dot);
  // Empty pieces are dropped before counting, so piece 2 of "IMG__0042" is "0042".
  const QStringList pieces = name.trimmed().split(QLatin1Char('_'), Qt::SkipEmptyParts);
  if (index < 1 || index > pieces.size()) return std::nullopt;
  return pieces.at(index - 1);
}

QString removeUnwantedCharsForCode(const QString& text) {
  QString s = text;
  s.remove(QLatin1Char(' '));
  s.remove(QLatin1Char('-'));
  s.replace(QLatin1Char('@'), QStringLiteral("at"));
  s.replace(QLatin1Char('.'), QStringLiteral("dot"));
  s.replace(QLatin1Char('*'), QStringLiteral("dot"));
  return s;
}

QString filterValidAlpaNumeric(const QString& text) {
  static const QRegularExpression asciiOnly(QStringLiteral("^[a-zA-Z0-9]*$"));
  // An empty result has two meanings for callers: the text was already plain ASCII letters and
  // digits, or, as with "--", nothing was left of it.
  if (!asciiOnly.isValid() || asciiOnly.match(text).hasMatch()) return QString();
  QString kept;
  // Goes by code points rather than UTF-16 units, so a letter stored as a surrogate pair is judged
  // and kept whole. Non-ASCII letters stay: "é-1" gives "é1".
  for (char32_t c : text.toUcs4())
    if (QChar::isLetterOrNumber(c)) kept.append(QString::fromUcs4(&c, 1));
  return kept;
}

std::optional<AttributedString> getAttributedString(const QString& text, const QColor& color) {
  QTextCharFormat format;
  format.setForeground(color);
  AttributedString attributed(text);
  attributed.addAttributes(format);
  return attributed;
}

QString toVerboseTime(double seconds) {
  if (!std::isfinite(seconds)) seconds = 0.0;
  if (std::fabs(seconds) < 1.0) return QString::asprintf("%.2f sec", seconds);
  const qint64 t = wholeSeconds(seconds);
  QStringList parts;
  // Below 7200 the hour count is exactly 1, which decides the plural; the minutes use 120 in the
  // same way. 3725 gives "1 hr 2 mins 5 sec", and 3600 gives just "1 hr".
  if (t >= 3600) parts << QStringLiteral("%1 hr%2").arg(t / 3600).arg(t < 7200 ? "" : "s");
  const qint64 r = t % 3600;
  if (r >= 60) parts << QStringLiteral("%1 min%2").arg(r / 60).arg(r < 120 ? "" : "s");
  const qint64 s = t % 60;
  if (s >= 1 || parts.isEmpty()) parts << QStringLiteral("%1 sec").arg(s);
  return parts.join(QLatin1Char(' '));
}

QString toHMS(double seconds) {
  // Fractions are cut, not rounded: 3725.9 gives "01:02:05". The hours are not wrapped at a day,
  // so 360000 gives "100:00:00".
  const qint64 t = std::isfinite(seconds) ? wholeSeconds(seconds) : 0;
  return QString::asprintf("%02lld:%02lld:%02lld", static_cast<long long>(t / 3600),
                           static_cast<long long>((t % 3600) / 60), static_cast<long long>(t % 60));
}

QString formatDate(const QDateTime& moment, DateStyle dateStyle, DateStyle timeStyle, const QLocale& locale,
                   const QTimeZone& timeZone) {
  UErrorCode status = U_ZERO_ERROR;
  const QByteArray localeName = locale.name().toLatin1();
  const QString zone = QString::fromLatin1(timeZone.isValid() ? timeZone.id() : QByteArrayLiteral("UTC"));
  // ICU takes the time style before the date style, the reverse of this function's parameters. The
  // zone's length is passed explicitly, and zone must outlive the call because only a pointer into
  // it is handed over.
  UDateFormat* format = udat_open(icuStyle(timeStyle), icuStyle(dateStyle), localeName.constData(),
                                  reinterpret_cast<const UChar*>(zone.utf16()), int32_t(zone.size()), nullptr, 0, &status);
  if (U_FAILURE(status) || !format) return locale.toString(moment.toTimeZone(timeZone), QLocale::ShortFormat);
  // Closes the formatter on both returns below.
  std::unique_ptr<UDateFormat, void (*)(UDateFormat*)> guard(format, udat_close);
  UChar buffer[256];
  const int32_t length =
      udat_format(format, UDate(moment.toMSecsSinceEpoch()), buffer, int32_t(std::size(buffer)), nullptr, &status);
  // A text longer than the buffer is reported as a failure and takes the same Qt fallback as a
  // formatter that cannot be opened.
  if (U_FAILURE(status)) return locale.toString(moment.toTimeZone(timeZone), QLocale::ShortFormat);
  return QString::fromUtf16(reinterpret_cast<const char16_t*>(buffer), length);
}

QString toLocalString(double seconds, DateStyle dateStyle, DateStyle timeStyle, const QLocale& locale,
                      const QTimeZone& timeZone) {
  // The bound of 8.64e18 ms lies below 2^63 (about 9.22e18), which keeps both the cast and the sum
  // with the current time in range. NaN or infinity counts as no offset, so the result is the
  // present moment.
  const double ms = std::isfinite(seconds) ? std::clamp(seconds * 1000.0, -8.64e18, 8.64e18) : 0.0;
  return formatDate(QDateTime::currentDateTimeUtc().addMSecs(qint64(ms)), dateStyle, timeStyle, locale, timeZone);
}

double elapsedSeconds(const QDateTime& date, const QDateTime& startdate) {
  double value = 0.0;
  if (date.isValid() && startdate.isValid()) value = double(startdate.msecsTo(date)) / 1000.0;
  print(QStringLiteral("will return => ") + describe(value));
  return value;
}

std::optional<QString> getVersionString() {
  const Bundle& bundle = Bundle::main();
  // The description is used only in the printed line, not in the returned text.
  return getVersionString(bundle.infoDictionary(),
                          QStringLiteral("Bundle <%1> (loaded)").arg(bundle.executableFolder()));
}

std::optional<QString> getVersionString(const QVariantMap& info, const QString& bundleDescription) {
  if (info.isEmpty()) return QStringLiteral("unknown version");
  print(bundleDescription + QStringLiteral(".infoDictionary = ") + describe(info));
  // A missing key is written as "nil", so the version text keeps its four fields.
  auto value = [&](const char* key) {
    const QVariant v = info.value(QString::fromLatin1(key));
    return v.isValid() ? describe(v) : QStringLiteral("nil");
  };
  // One arg call fills all four places at once, so a value that itself contains "%2" is not
  // substituted again.
  return QStringLiteral("Version: %1 (b%2 xc=%3 sdk=%4)")
      .arg(value("CFBundleShortVersionString"), value("CFBundleVersion"), value("DTXcode"), value("DTSDKName"));
}

QStringList asStrings(const QList<ItemType>& items) {
  QStringList strings;
  // Other kinds of row are skipped, so positions in the result need not match those in items.
  for (const ItemType& item : items)
    if (item.isText()) strings.append(item.textValue());
  return strings;
}

QList<ItemType> asItemTypes(const QStringList& strings) {
  QList<ItemType> items;
  items.reserve(strings.size());
  for (const QString& s : strings) items.append(ItemType::text(s));
  return items;
}

QList<std::pair<QString, QVariant>> sortedByKey(const QVariantMap& dictionary) {
  QList<std::pair<QString, QVariant>> entries;
  for (auto it = dictionary.cbegin(); it != dictionary.cend(); ++it) entries.append({it.key(), it.value()});
  // Keys compare by UTF-16 code unit, so "B" comes before "a".
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return entries;
}

}  // namespace vp
