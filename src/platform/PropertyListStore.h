// What the stores kept in one property-list file (the user defaults, the
// cloud key-value store) share about taking a new value and about reading
// their file.
#pragma once

#include "platform/PropertyList.h"

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <chrono>

namespace vp {

// A store's file with one more value: `dictionary` with `key` set to
// `value`, serialised whole. A value that would take the file past what a
// reader takes (PlistLimits), or that `format` cannot hold, is refused: the
// stores say so and keep saving the rest, where a value kept in memory would
// make every later save fail. Returns the file's bytes and sets the entry;
// on refusal returns nothing, leaves `dictionary` as it was and says why.
QByteArray setWithinLimits(QVariantMap& dictionary, const QString& key, const QVariant& value, PlistFormat format,
                           QString* error = nullptr);

// A store's file as settledRead() found it.
struct SettledRead {
  enum Outcome {
    Read,           // `value` holds the dictionary the file holds
    Missing,        // there is no file
    Empty,          // the file stayed empty
    Unreadable,     // it stayed what no store can read (`bytes` as read)
    StillChanging,  // it was still being written when the wait ended
    Failed,         // it could not be read at all (permissions, I/O)
  };
  Outcome outcome = Missing;
  QVariantMap value;
  QByteArray bytes;
  // Why, for every outcome but Read and Missing: for Empty, StillChanging
  // and a file that does not parse the reason alone, else the reader's
  // "cannot read <path>: <reason>".
  QString error;
  int errorNumber = 0;
};

// Reads a store's property-list file (a dictionary) at `path`. A sync tool
// may rewrite the file in place, truncating it and writing it again piece by
// piece, so a read can give a torn or empty file that parses as nothing, or
// one that changes while it is read. Such a file is judged only once it has
// stopped changing: it is watched until its size, times and identity stay
// the same for `quiet`, then read again, for at most `bound` in all. What is
// unreadable even then is Unreadable; what never stayed quiet in time is
// StillChanging. A file that reads well at once costs no wait.
SettledRead settledRead(const QString& path, std::chrono::milliseconds bound = std::chrono::milliseconds(2000),
                        std::chrono::milliseconds quiet = std::chrono::milliseconds(200));

}  // namespace vp
