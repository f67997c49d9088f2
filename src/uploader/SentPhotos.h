// The photos the upload engine has sent (or that failed for good) and could
// not file: the folder they were to go to took nothing (no permission, a
// read-only or full disk, a folder gone). Each is listed by its path, with
// the folders it goes from and into, its file as it was once sent and the
// SHA-256 of what was sent, and is known by its content: a file that holds
// the same bytes, at that path or at another (renamed, copied), is not sent
// again, whatever its times say; it is filed once its folder can take it.
//
// The record lives in a file of the application's own, written whole
// (atomically, replacing whatever stands at its name, a link included, and
// never writing where a link leads) when its owner keeps it, so that a
// restart does not send them again. A record that cannot be written is
// written by the next keep(); one that another program removed, replaced or
// wrote over is written again. Whatever stands at its name and cannot be
// read as a record (damaged, too large, not a file) is set aside, never
// removed, before the record is written there; a link there is read for the
// record it leads to, and replaced by the record's next write.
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
  // The path under which `photos` lists a photo of `size` bytes whose
  // SHA-256 is `sha256`; empty when none does.
  static QString withContent(const std::map<QString, Photo>& photos, qint64 size, const QByteArray& sha256);
  // Each change is kept by the next keep().
  void put(const QString& path, Photo photo);
  void remove(const QString& path);
  // Writes the record when it has changed since it was last written, or
  // when its file is no longer the one written last; answers whether the
  // file holds the record. A failure is said once until a write succeeds.
  bool keep();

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
  // The file at the record's name, as a link itself and not what it leads to.
  struct FileId {
    quint64 device = 0, inode = 0;
    qint64 size = 0, modifiedNs = 0, changedNs = 0;
    bool operator==(const FileId&) const = default;
  };
  static std::optional<FileId> idOf(const QString& path);
  // Moves what stands at the record's name aside; false, said, when it
  // cannot be (tried again by the next keep()).
  bool setAside(const QString& why);
  void cannotKeep(const QString& why);

  QString file_;
  std::map<QString, Photo> photos_;
  bool unkept_ = false;
  bool toldUnkept_ = false;
  // What stands at the record's name is not a record and is still to be
  // set aside.
  bool toSetAside_ = false;
  // The file last written or read; none while nothing is kept there.
  std::optional<FileId> written_;
};

}  // namespace vp
