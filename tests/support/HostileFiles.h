// Property-list files an attacker would write, shared by the readers' tests
// and the fuzz harnesses' regression seeds.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace vptest {

// A binary property list of already encoded objects: references are
// `refSize` bytes, the top object is `top`.
QByteArray binaryPlist(const QList<QByteArray>& objects, int refSize = 1, quint64 top = 0);

struct HostileFile {
  QString name;
  QByteArray bytes;
};
// Every input here must be refused by the reader with an error.
QList<HostileFile> hostilePropertyLists();

}  // namespace vptest
