// Keeps a navigation path (a list of screen identifiers) in the file
// "SavedPathStore" in the user's documents folder: loaded when the store is
// made, saved after every change of the path.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

namespace vp {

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
  void load();
  void save();

  QStringList path_;
  QString savePath_;
};

}  // namespace vp
