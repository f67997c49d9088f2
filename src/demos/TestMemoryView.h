// The big-image memory test: pick one image file, hold its bytes, show it in
// a sheet (the bytes are dropped when the sheet closes), and end the process
// for a relaunch through the companion executable.
#pragma once

#include <QByteArray>
#include <QDialog>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace vp {

class InotifySource;
class TimerModel;
class TimerView;

// A file-dialog pattern for `extension` in any case: "jpg" gives
// "*.[jJ][pP][gG]".
QString anyCasePattern(const QString& extension);

// Shows a file dialog for one existing file with one of `allowedFileTypes`
// (extensions without dot, matched in any case) and returns at once.
// `onPicked` is called exactly once, later, on the main thread: with the
// file, or with nothing when the user cancels. The dialog is returned so that
// callers (and tests) can reach it; it deletes itself when done.
QFileDialog* pickImage(QWidget* parent, const QString& title, const QStringList& allowedFileTypes,
                       std::function<void(std::optional<QUrl>)> onPicked);

class CustomViewModel : public QObject {
  Q_OBJECT
 public:
  explicit CustomViewModel(QObject* parent = nullptr) : QObject(parent) {}

  const std::optional<QByteArray>& imageData() const { return imageData_; }
  const std::optional<QUrl>& imageurl() const { return imageurl_; }
  // Why the last read failed ("cannot read …: …"); empty while a read is
  // under way, after a good one and once cleared.
  QString readError() const { return readError_; }

  // Remembers `url` and reads it whole (nothing for an empty URL).
  void loadImage(const std::optional<QUrl>& url);
  // Reads the remembered file again, on a worker: the window's thread
  // neither reads it nor waits for the decoding budget, in which the bytes
  // are counted while they are held. A regular file only, never waited on.
  // The bytes come with changed() once read; a failed read prints
  // "Error loading image: " and the reason and drops the bytes held before,
  // so they never pass for the newly named file, and keeps the reason in
  // readError(). A read asked for later, or a clearing, makes an earlier
  // one's outcome stale.
  void loadImage();
  void clearImageData();

 signals:
  void changed();

 private:
  void setImageData(std::optional<QByteArray> data, std::shared_ptr<void> share = {});
  std::optional<QByteArray> imageData_;
  std::optional<QUrl> imageurl_;
  QString readError_;
  // The share of the decoding budget the held bytes take.
  std::shared_ptr<void> share_;
  int reads_ = 0;
};

// The sheet's content: the held image fitted into 300 x 300 points, or
// "Loading image..." when there are no bytes and while they are decoded (off
// the window's thread), "Error loading image: " and the reason when the
// file could not be read, "The picture cannot be shown." when the bytes are
// no picture that can be shown; "Close". The text takes the frame's width,
// so the sheet is as wide whatever it shows.
class CustomView : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kSide = 300;

  explicit CustomView(CustomViewModel* viewModel, QWidget* parent = nullptr);
  QLabel* imageLabel() const { return image_; }
  QLabel* loadingLabel() const { return loading_; }
  QPushButton* closeButton() const { return close_; }

 private:
  void refresh();
  void display(const QImage& picture, const QString& text);
  int decodings_ = 0;
  QPointer<CustomViewModel> viewModel_;
  QLabel* image_ = nullptr;
  QLabel* loading_ = nullptr;
  QPushButton* close_ = nullptr;
};

// Announces changes inside one folder; nothing in the application creates
// one.
class TestDirectoryWatcher : public QObject {
  Q_OBJECT
 public:
  explicit TestDirectoryWatcher(const QUrl& folderURL, QObject* parent = nullptr);
  ~TestDirectoryWatcher() override;
  void stop();
  std::optional<QUrl> folderURL() const { return folderURL_; }

 signals:
  void didChange();

 private:
  std::optional<QUrl> folderURL_;
  std::unique_ptr<InotifySource> source_;
};

class TestMemoryView : public QWidget {
  Q_OBJECT
 public:
  explicit TestMemoryView(QWidget* parent = nullptr);
  ~TestMemoryView() override;

  CustomViewModel* viewModel() const { return viewModel_; }
  TimerModel* timermodel() const { return timermodel_; }
  QString pathtobigimage() const { return pathtobigimage_; }
  bool isCustomViewPresented() const { return isCustomViewPresented_; }
  QLabel* pathLabel() const { return path_; }
  QPushButton* pickButton() const { return pick_; }
  QPushButton* openButton() const { return open_; }
  QPushButton* relaunchButton() const { return relaunch_; }
  QDialog* sheet() const { return sheet_; }
  QFileDialog* picker() const { return picker_; }
  TimerView* timerView() const { return timerView_; }

  // What the pick button does once the dialog answers.
  void picked(const std::optional<QUrl>& url);

 private:
  void presentSheet();

  CustomViewModel* viewModel_ = nullptr;
  bool isCustomViewPresented_ = false;
  QString pathtobigimage_ = QStringLiteral("<unknown>");
  TimerModel* timermodel_ = nullptr;
  QLabel* path_ = nullptr;
  QPushButton* pick_ = nullptr;
  QPushButton* open_ = nullptr;
  QPushButton* relaunch_ = nullptr;
  TimerView* timerView_ = nullptr;
  QPointer<QDialog> sheet_;
  QPointer<QFileDialog> picker_;
};

}  // namespace vp
