// Changes a store could not write before the application ended, kept for
// the next start: a small file of this machine's, outside the folder the
// store's own file is in (a sync folder, the config folder), named after
// where that file's folder or file is as the file system resolves it. Every
// process of the store keeps its changes in the same file: each adds to what
// is there, under the file's lock, and a start that has written them takes
// out only those it wrote, unchanged since; the file goes once it holds
// nothing. What keeps killed half-way left beside it is swept first. What
// goes wrong is said in one line, in the store's name.
#pragma once

#include <QMap>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <optional>

namespace vp {

class KeptChanges {
 public:
  // Key to new value; nullopt for a removed key.
  using Changes = QMap<QString, std::optional<QVariant>>;

  // The kept changes of the store `store` (the name its lines begin with)
  // whose file is `storeFile`, found through `storePath` (its folder or the
  // file, named in any way that leads there), in
  // "<XDG data>/voidpane/<kind>/".
  KeptChanges(const QString& store, const QString& storeFile, const QString& kind, const QString& storePath);

  QString path() const { return path_; }

  // Adds `changes`, which could not be written to the store's file before
  // the application ended, to what the file holds, and names them in one
  // line: where they wait for the next start, or that they are lost. Once
  // kept they are ours (see written()).
  void keep(const Changes& changes);

  // What the file holds now, which becomes ours; nothing when there is
  // none, or when it cannot be read (said, and left there).
  Changes take();

  // Ours are in the store's file now: they leave the kept file, where they
  // still stand as we kept or took them. The caller holds the store's own
  // mutex, as for keep() and take().
  void written();

  // `values` with `changes` made to them.
  static void apply(QVariantMap& values, const Changes& changes);

 private:
  QString store_;
  QString storeFile_;
  QString path_;
  Changes ours_;  // kept or taken here, not written yet
};

}  // namespace vp
