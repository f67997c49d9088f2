// A screen that lists the change notices of a watched folder and opens a
// paged grid of the sample images shipped in the resources folder
// "TestCollectionViewFolder", with a detail sheet for one image.
#pragma once

#include "views/Binding.h"
#include "views/FolderObserver.h"

#include <QDialog>
#include <QLabel>
#include <QList>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QUrl>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <optional>

class QGridLayout;
class QPropertyAnimation;

namespace vp {

class FittedImageView;

// One listed image file; every listing gives it a new identity.
struct ImageFile {
  QUuid id;
  QUrl url;
  QString name;  // last path component without its extension
  bool operator==(const ImageFile& other) const { return id == other.id && url == other.url && name == other.name; }
};

// The watched folder: a path relative to the working directory.
extern const char kWatchedCollectionFolder[];

// A button label filled with `color`: white title, rounded corners.
QPushButton* filledButton(const QString& title, const QColor& color, QWidget* parent);

// An image read whole from its file (an empty picture when it cannot be
// read), fitted, with the file's name below it on one line.
class ImageView : public QWidget {
  Q_OBJECT
 public:
  explicit ImageView(const ImageFile& imageFile, QWidget* parent = nullptr);
  const ImageFile& imageFile() const { return imageFile_; }
  FittedImageView* picture() const { return picture_; }
  QLabel* nameLabel() const { return name_; }

 private:
  ImageFile imageFile_;
  FittedImageView* picture_ = nullptr;
  QLabel* name_ = nullptr;
};

class ImageDetailView : public QWidget {
  Q_OBJECT
 public:
  ImageDetailView(const ImageFile& selectedImageFile, std::function<void(const QUrl&)> onSelect,
                  std::function<void()> onCancel, QWidget* parent = nullptr);
  const ImageFile& selectedImageFile() const { return file_; }
  FittedImageView* picture() const { return picture_; }
  QPushButton* selectButton() const { return select_; }
  QPushButton* cancelButton() const { return cancel_; }

 private:
  ImageFile file_;
  FittedImageView* picture_ = nullptr;
  QPushButton* select_ = nullptr;
  QPushButton* cancel_ = nullptr;
};

class ImageCollectionView : public QWidget {
  Q_OBJECT
 public:
  explicit ImageCollectionView(Binding<std::optional<ImageFile>> selectedImageFile, QWidget* parent = nullptr);

  const QList<ImageFile>& images() const { return images_; }
  int rows() const { return rows_; }
  int columns() const { return columns_; }
  double currentPage() const { return currentPage_; }
  double maxPages() const;
  double w() const { return w_(); }
  double h() const { return h_(); }

  QPushButton* pageUpButton() const { return pageUp_; }
  QPushButton* pageDownButton() const { return pageDown_; }
  QPushButton* dismissButton() const { return dismiss_; }
  QLabel* sizeLabel() const { return size_; }
  QScrollArea* scrollArea() const { return scroll_; }
  QList<ImageView*> cells() const { return cells_; }
  QDialog* detailSheet() const { return detail_; }
  ImageDetailView* detailView() const;

  // Brings page `page`'s first cell to the top of the grid.
  void scrollToPage(int page);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void loadImages();
  void setCurrentPage(double page);
  void rebuildGrid();
  void applyCellHeight();
  void presentDetail(const ImageFile& file);
  void closeDetail();

  Binding<std::optional<ImageFile>> selectedImageFile_;
  QList<ImageFile> images_;
  const int rows_ = 2;
  const int columns_ = 2;
  double windowframeHeight_ = 0;
  const double spacing_ = 2.0;
  double currentPage_ = 0.0;
  Binding<double> w_{0.0};
  Binding<double> h_{0.0};

  QPushButton* pageUp_ = nullptr;
  QPushButton* pageDown_ = nullptr;
  QPushButton* dismiss_ = nullptr;
  QLabel* size_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  QWidget* grid_ = nullptr;
  QGridLayout* gridLayout_ = nullptr;
  QList<ImageView*> cells_;
  QPointer<QDialog> detail_;
  QPropertyAnimation* scrolling_ = nullptr;
};

class PickAFileContentView : public QWidget {
  Q_OBJECT
 public:
  explicit PickAFileContentView(QWidget* parent = nullptr);
  ~PickAFileContentView() override;

  bool showImagePicker() const { return showImagePicker_; }
  Binding<std::optional<ImageFile>> selectedImageURL() const { return selectedImageURL_; }
  double w() const { return w_(); }
  double h() const { return h_(); }
  FolderObserver& folderObserver() { return folderObserver_; }

  // "PickAFileContentView geometry size = w=50.0 and h=50.0"
  QString geometryText() const;
  QLabel* geometryLabel() const { return geometry_; }
  QLabel* changesLabel() const { return changes_; }
  QPushButton* debugButton() const { return debug_; }
  QPushButton* selectFileButton() const { return selectFile_; }
  QDialog* collectionSheet() const { return sheet_; }
  ImageCollectionView* collectionView() const;

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void presentCollection();
  void refreshTexts();

  bool showImagePicker_ = false;
  Binding<std::optional<ImageFile>> selectedImageURL_;
  Binding<double> w_{50.0};
  Binding<double> h_{50.0};
  FolderObserver folderObserver_;
  Cancellable changesSubscription_;

  QWidget* stack_ = nullptr;
  QLabel* geometry_ = nullptr;
  QLabel* changes_ = nullptr;
  QPushButton* debug_ = nullptr;
  QPushButton* selectFile_ = nullptr;
  QPointer<QDialog> sheet_;
};

}  // namespace vp
