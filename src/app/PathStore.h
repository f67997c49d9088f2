// Keeps a navigation path (a list of screen identifiers) in the file
// "SavedPathStore" in the user's documents folder: loaded when the store is
// made, saved after every change of the path. What is not a regular file of
// a reasonable size there is moved aside unread; a save that fails is said
// once and tried again every few seconds until it goes through.
//
// The file holds the path's codable form: a JSON array of pairs, last
// identifier first, each pair a type tag ("Swift.String") and the JSON text
// of the identifier, e.g. ["Swift.String","\"test\"","Swift.String","\"testtoast\""]
// for the path testtoast > test. A plain JSON array of identifiers, as older
// versions wrote, is still read.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <optional>

namespace vp {

// The codable form of a path, and back (nothing when the bytes are neither
// that form nor a plain array of identifiers).
QByteArray encodeNavigationPath(const QStringList& path);
std::optional<QStringList> decodeNavigationPath(const QByteArray& data);

class PathStore : public QObject {
  Q_OBJECT
 public:
  explicit PathStore(QObject* parent = nullptr);
  // For tests: a store on another file.
  PathStore(const QString& savePath, QObject* parent);

  QStringList path() const { return path_; }
  void setPath(const QStringList& path);
  QString savePath() const { return savePath_; }

 signals:
  void pathChanged(const QStringList& path);

 private:
  static constexpr int kRetryMs = 2000;

  void load();
  void save();

  QStringList path_;
  QString savePath_;
  bool unsaved_ = false;
  QTimer retry_;
};

// A second holder of a navigation path, declared beside the store; nothing
// in the application creates it. save() writes the path, in the same form,
// to the store's file.
class MyModelObject : public QObject {
  Q_OBJECT
 public:
  explicit MyModelObject(QObject* parent = nullptr);
  // For tests: saving to another file.
  MyModelObject(const QString& savePath, QObject* parent);

  QStringList path() const { return path_; }
  void setPath(const QStringList& path);
  void save();

 signals:
  void pathChanged(const QStringList& path);

 private:
  QStringList path_;
  QString savePath_;
};

}  // namespace vp
