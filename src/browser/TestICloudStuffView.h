// The cloud screen: the dictionary demonstration kept in the cloud store,
// and buttons to clear the shared favourites, add browser "AAAA"'s
// favourites to them, print what the cloud store holds, and close.
#pragma once

#include "browser/URLFavoritesStore.h"
#include "views/Binding.h"

#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QVariantMap>
#include <QWidget>

#include <memory>

namespace vp {

class StoreWaitNotice;

// A dictionary of settings kept in the cloud store under
// "myDictionaryStore", filled on demand from browser "AAAA"'s entry.
class DictView : public QWidget {
  Q_OBJECT
 public:
  static inline const QString cloudKey = QStringLiteral("myDictionaryStore");
  explicit DictView(const QVariantMap& dict = {}, QWidget* parent = nullptr);
  ~DictView() override;

  QVariantMap dict() const { return dict_; }
  void setDict(const QVariantMap& dict);
  QPushButton* getPrefsButton() const { return getPrefs_; }
  QStringList rows() const;  // the rows shown, top to bottom

 private:
  void refresh();

  QVariantMap dict_;
  QPushButton* getPrefs_;
  QListWidget* list_;
  struct Sync;
  std::unique_ptr<Sync> sync_;
};

class TestICloudStuffView : public QWidget {
  Q_OBJECT
 public:
  TestICloudStuffView(URLFavoritesStore& store, Binding<bool> isPresented, QWidget* parent = nullptr);

  DictView* dictView() const { return dict_; }
  QPushButton* clearButton() const { return clear_; }
  QPushButton* loadButton() const { return load_; }
  QPushButton* saveButton() const { return save_; }
  QPushButton* dismissButton() const { return dismiss_; }
  QMessageBox* alert() const { return alert_; }
  StoreWaitNotice* waitNotice() const { return waitNotice_; }

  void loadUrls();
  void saveUrls();

 private:
  URLFavoritesStore& store_;
  Binding<bool> isPresented_;
  DictView* dict_;
  QPushButton* clear_;
  QPushButton* load_;
  QPushButton* save_;
  QPushButton* dismiss_;
  StoreWaitNotice* waitNotice_;
  QPointer<QMessageBox> alert_;
};

}  // namespace vp
