// The photos the upload engine has sent (or that failed for good) and could
// not file: the folder they were to go to took nothing (no permission, a
// read-only or full disk, a folder gone). Each is known by its path, with
// the folders it goes from and into, its file as it was once sent and the
// SHA-256 of what was sent. While its content stays the same it is not sent
// again, whatever its times say; it is filed once its folder can take it.
//
// The record lives in a file of the application's own, written whole
// (atomically) when its owner keeps it, so that a restart does not send
// them again.
// A record file that cannot be read as one is set aside, never removed.
#pragma once

#include "platform/ReadLease.h"

#include <QByteArray>
#include <QString>

#include <map>
#include <optional>

namespace vp {

class SentPhotos {
 public:
  struct Photo {
    QString source;       // the source folder it lies in
    QString target;       // the done or failed folder it goes to
    bool failed = false;  // its upload failed for good: `target` is the failed folder
    ReadLease::Stamp stamp;
    QByteArray sha256;  // empty when its bytes could not be read
  };

  // Reads the record kept at `file` (none yet: an empty one).
  explicit SentPhotos(QString file);

  const std::map<QString, Photo>& photos() const { return photos_; }
  bool empty() const { return photos_.empty(); }
  const Photo* find(const QString& path) const;
  // Each change is kept by the next keep().
  void put(const QString& path, Photo photo);
  void remove(const QString& path);
  bool unkept() const { return unkept_; }
  // Writes the record when it has changed since it was last written.
  void keep();

  // Whether the file at `path`, as `now` found it, holds the bytes that were
  // sent as `sent`: nothing done to it since, on a file system whose change
  // time proves it; otherwise the same size and the same digest. Its times
  // alone prove nothing (a clock set wrong, a copy, a touch); a file of
  // another size is another content without being read. May read the whole
  // file: never on the main thread.
  static bool holdsWhatWasSent(const Photo& sent, const QString& path, const ReadLease::Stamp& now);
  // The SHA-256 of the file at `path`, read in pieces; empty when it cannot
  // be read.
  static QByteArray digestOf(const QString& path);

 private:
  QString file_;
  std::map<QString, Photo> photos_;
  bool unkept_ = false;
  bool toldUnsaved_ = false;
};

}  // namespace vp
