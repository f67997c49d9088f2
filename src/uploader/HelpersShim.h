// TEMPORARY: stand-ins until the helpers' bookmarks and text helpers land.
#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

#include <optional>

namespace vp {

class FolderSelector : public QObject {
  Q_OBJECT
 public:
  explicit FolderSelector(const QString& key, QObject* parent = nullptr);
  std::optional<QUrl> folderURL() const { return folder_; }
  std::optional<QString> errorText() const { return std::nullopt; }
 signals:
  void folderURLChanged();
  void errorChanged();
 private:
  QString key_;
  std::optional<QUrl> folder_;
};

void savetobookmark(const QUrl& url, const QString& key);
std::optional<QUrl> resolveStoredBookmark(const QString& key);
QString toVerboseTime(double seconds);
QString toHMS(double seconds);
QString toLocalString(double seconds);

}  // namespace vp
