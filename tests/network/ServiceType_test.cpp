// The typed service-type rule and its check screen; the network summary's
// link classifier and texts.
#include "network/NetworkInterfaceMonitor.h"
#include "network/ServiceType.h"

#include <net/if_arp.h>

#include <gtest/gtest.h>

TEST(ServiceType, NormalisesOrRefusesTypedText) {
  // Letters are lowercased, and spaces, dots and underscores are dropped wherever they stand, so
  // "_ipp._tcp." becomes "ipptcp" and is not recognised as a finished type. Hyphens stay, even at
  // the ends. Fifteen characters pass and sixteen are refused. A precomposed é vanishes whole,
  // giving "caf", while e plus a combining accent keeps its e.
  const struct {
    QString input;
    std::optional<QString> expected;
  } cases[] = {
      {"My Service", "_myservice._tcp."},
      {"  _printer_ ", "_printer._tcp."},
      {"._._web-1_._", "_web-1._tcp."},
      {"-abc-", "_-abc-._tcp."},
      {"a.b_c", "_abc._tcp."},
      {"_ipp._tcp.", "_ipptcp._tcp."},
      {"abcdefghijklmno", "_abcdefghijklmno._tcp."},
      {"abcdefghijklmnop", std::nullopt},
      {"", std::nullopt},
      {" _._ ", std::nullopt},
      {"äöü!?", std::nullopt},
      {QStringLiteral("Caf\u00e9"), "_caf._tcp."},
      {QStringLiteral("Cafe\u0301"), "_cafe._tcp."},
      {"\n\tTab\n", "_tab._tcp."},
  };
  for (const auto& c : cases) EXPECT_EQ(asTCPServiceType(c.input), c.expected) << c.input.toStdString();
}

TEST(ServiceType, CheckScreenShowsTheResultOfTheLastPress) {
  CorrectServiceNameView view;
  // The same text stands for "never pressed" and "refused", so the label alone cannot tell them
  // apart.
  EXPECT_EQ(view.resultLabel()->text(), QStringLiteral("nil -> too long, zero lenght, or very illegal..."));
  view.field()->setText(QStringLiteral("My Service"));
  EXPECT_FALSE(view.outputstring());  // only the button applies the rule
  view.validateButton()->click();
  EXPECT_EQ(view.resultLabel()->text(), QStringLiteral("valid form: _myservice._tcp."));
  view.field()->clear();
  // A refused press must replace the earlier valid result, not leave it showing.
  view.validateButton()->click();
  EXPECT_EQ(view.resultLabel()->text(), QStringLiteral("nil -> too long, zero lenght, or very illegal..."));
}

TEST(NetworkSummary, LinksAreClassifiedAndPathsSummarised) {
  using T = NetworkStatus::InterfaceType;
  // The first two rows have Ethernet hardware too, so the wireless flag and the "wwan" kind must
  // be tested before the hardware type.
  const struct {
    LinkFacts facts;
    T expected;
  } links[] = {
      {{true, "", ARPHRD_ETHER}, T::wifi},
      {{false, "wwan", ARPHRD_ETHER}, T::cellular},
      {{false, "", ARPHRD_ETHER}, T::ethernet},
      {{false, "", ARPHRD_NONE}, T::other},
      {{false, "", ARPHRD_LOOPBACK}, T::other},
  };
  for (const auto& l : links) EXPECT_EQ(classifyLink(l.facts), l.expected);
  EXPECT_EQ(pathType({}), T::unavailable);
  // The ranking is Wi-Fi, Ethernet, cellular, other. The stronger link is listed second in each
  // pair, so simply taking the first entry would fail.
  EXPECT_EQ(pathType({T::ethernet, T::wifi}), T::wifi);
  EXPECT_EQ(pathType({T::cellular, T::ethernet}), T::ethernet);
  EXPECT_EQ(pathType({T::other, T::cellular}), T::cellular);
  EXPECT_EQ(pathType({T::other}), T::other);

  // Only the none fallback counts its calls. It is passed for every row but the one with
  // namedFallback set, and a single call is expected, from the last row; the "Home" row has a name
  // and must not ask.
  int fallbackAsked = 0;
  const auto none = [&]() -> std::optional<QString> { ++fallbackAsked; return std::nullopt; };
  const auto named = []() -> std::optional<QString> { return QStringLiteral("Cafe Net"); };
  const QString ip = QStringLiteral("10.0.0.5");
  const struct {
    NetworkStatus status;
    bool namedFallback;
    // The address appears for Ethernet and Wi-Fi only: the cellular row has one but does not show
    // it. Without an address the "@" goes as well.
    QString text;
  } summaries[] = {
      {{T::unavailable, {}, ip}, false, "Network Info: Unavailable"},
      {{T::other, {}, ip}, false, "Network Info: Unavailable"},
      {{T::cellular, {}, ip}, false, "Interface: Cellular"},
      {{T::ethernet, {}, ip}, false, "Connected to Ethernet @10.0.0.5"},
      {{T::ethernet, {}, {}}, false, "Connected to Ethernet"},
      {{T::wifi, QStringLiteral("Home"), ip}, false, "Connected to SSID: Home @10.0.0.5"},
      {{T::wifi, {}, ip}, true, "Connected to SSID: Cafe Net @10.0.0.5"},
      {{T::wifi, {}, {}}, false, "Connected to SSID: Unknown"},
  };
  for (const auto& s : summaries)
    EXPECT_EQ(composenetworkinfo(s.status, s.namedFallback ? std::function<std::optional<QString>()>(named) : none), s.text);
  EXPECT_EQ(fallbackAsked, 1);  // only for the Wi-Fi path without a name

  // Each type must survive the trip to its raw text and back; text that is no raw value gives an
  // empty result, not a default type.
  for (T t : {T::wifi, T::ethernet, T::cellular, T::other, T::unavailable})
    EXPECT_EQ(NetworkStatus::fromRawValue(NetworkStatus::rawValue(t)), t);
  EXPECT_FALSE(NetworkStatus::fromRawValue(QStringLiteral("Wifi")));
}
