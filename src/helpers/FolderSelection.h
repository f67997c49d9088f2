// Folders picked by the user and kept as bookmarks under a user-defaults key:
// a holder that writes through on every change (FolderViewModel), a holder
// restored once at creation (FolderSelector), a one-row folder component
// (FolderViewX) and the folder panel every screen can open (pickFolder).
#pragma once

#include "helpers/Bookmarks.h"

#include <QBoxLayout>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;

namespace vp {

// Posted on the default notification centre by FolderViewModel after every
// change of its folder; sender: the view model; userInfo: {key: the folder
// URL's text, or the key itself when the folder was cleared}.
inline const QString folderURLChanged = QStringLiteral("folderURLChanged");

using FolderCallback = std::function<void(const std::optional<QUrl>&)>;

// Asks the user for one folder in a free-standing folder panel and hands the
// answer (no URL when cancelled) to `onPicked` on a later turn of the main
// loop. `view` names the caller in the printed lines; nothing is delivered
// once it is destroyed. Stores nothing.
void pickFolder(const QObject* view, const QString& title, FolderCallback onPicked);

// The folder panel that pickFolder and FolderSelector share: a free-standing
// dialog for one folder whose default button reads "Use This Folder".
// `onAnswer` runs on the main thread when it closes.
QWidget* showFolderPanel(const QString& title, FolderCallback onAnswer);

// Holds one folder; every assignment is stored at once (a fresh bookmark, or
// the key removed) and announced with `folderURLChanged`. It follows the
// store: a folder stored or removed under its key by anyone else (or read
// once the store knows its values) becomes its folder, without being
// stored again.
class FolderViewModel : public QObject {
  Q_OBJECT
 public:
  // Restores the folder stored under the key (which stores it afresh and
  // announces it); a failing bookmark is removed.
  explicit FolderViewModel(const QString& userDefaultsKey, QObject* parent = nullptr);
  ~FolderViewModel() override;

  const std::optional<QUrl>& folderURL() const { return folderURL_; }
  void setFolderURL(const std::optional<QUrl>& url);
  const QString& userDefaultsKey() const { return userDefaultsKey_; }

 signals:
  void folderChanged(const std::optional<QUrl>& url);

 private:
  void loadBookmark();
  // Takes what the store holds under the key, where it differs.
  void followStore();

  std::optional<QUrl> folderURL_;
  QString userDefaultsKey_;
  bool storing_ = false;  // while setFolderURL() writes the key
};

// Holds one folder restored from its key at creation; writes the store only
// through its own panel and clear().
class FolderSelector : public QObject {
  Q_OBJECT
 public:
  explicit FolderSelector(const QString& userDefaultsKey, QObject* parent = nullptr);

  const std::optional<QUrl>& folderURL() const { return folderURL_; }
  void setFolderURL(const std::optional<QUrl>& url);
  const std::optional<DomainError>& error() const { return error_; }
  void setError(const std::optional<DomainError>& error);
  const QString& userDefaultsKey() const { return userDefaultsKey_; }

  // Shows the folder panel; a picked folder is stored as a bookmark and
  // becomes this holder's folder. The answer reaches `onPicked` on the main
  // queue (no URL when cancelled or when the bookmark cannot be made).
  void pickFolder(const QString& title, FolderCallback onPicked);
  // Forgets the folder: stops access to it and removes the key.
  void clear();

 signals:
  void folderChanged(const std::optional<QUrl>& url);
  void errorChanged(const std::optional<vp::DomainError>& error);

 private:
  std::optional<QUrl> folderURL_;
  std::optional<DomainError> error_;
  QString userDefaultsKey_;
};

// One row: the title, the folder's path (or "< No folder selected >"), a pick
// button, "Clear" and "Reveal..". Where the row is narrow the path elides in
// its middle (whole in its tooltip) and, narrower still, the buttons go to a
// line below. A view model without a parent is adopted.
class FolderViewX : public QWidget {
  Q_OBJECT
 public:
  FolderViewX(const QString& title, const QString& buttonstring, FolderViewModel* viewModel,
              FolderCallback onpicked = {}, QWidget* parent = nullptr);

  FolderViewModel* viewModel() const { return viewModel_; }
  // What the "Clear" button does.
  void clear();

  QPushButton* pickButton() const { return pick_; }
  QPushButton* clearButton() const { return clear_; }
  QPushButton* revealButton() const { return reveal_; }
  QLabel* pathLabel() const { return path_; }
  QSize minimumSizeHint() const override;

 protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void pick();
  void reveal();
  void refresh();
  // The buttons beside the path, or below it when the row lacks the room.
  void fitRow();

  QString title_;
  QString buttonstring_;
  FolderViewModel* viewModel_;
  FolderCallback onpicked_;
  QBoxLayout* row_;
  QHBoxLayout* line_;
  QHBoxLayout* buttons_;
  QLabel* path_;
  QPushButton* pick_;
  QPushButton* clear_;
  QPushButton* reveal_;
};

}  // namespace vp
