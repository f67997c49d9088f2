// This machine's IPv4 networks, and the choice, among a service's
// addresses, of the IPv4 address on the most specific of them.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <netinet/in.h>

#include <optional>

struct IPv4Network {
  in_addr networkAddress{};  // address AND mask, network byte order
  in_addr mask{};
};

// Strict dotted IPv4 text to an address; nothing for anything else.
std::optional<in_addr> inAddr(const QString& text);

// Every IPv4 address of every interface (loopback and down ones included),
// in the order the system lists them; empty when the list cannot be read.
QList<IPv4Network> fetchLocalIPv4Networks();

// The IPv4 candidate on the local network with the longest mask (the first
// one listed among equals), with any "%zone" cut off; "FailedToResolve"
// when no candidate lies on a local network with a mask of /1 or more.
QString getBestIpAddress(const QStringList& candidates);
