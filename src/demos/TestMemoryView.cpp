#include "demos/TestMemoryView.h"

#include <QCoreApplication>
#include <QImage>
#include <QMetaObject>
#include <QPixmap>
#include <QPointer>
#include <QThreadPool>
#include <QVBoxLayout>

#include <sys/inotify.h>

#include "helpers/Bookmarks.h"
#include "helpers/FileHelpers.h"
#include "platform/InotifySource.h"
#include "platform/ImageDecoding.h"
#include "platform/Print.h"
#include "uploader/TimerModel.h"
#include "uploader/UploaderViews.h"
#include "views/Presentation.h"
#include "views/ShownPictures.h"
#include "watchdog/Watchdog.h"

namespace vp {

namespace {

QString describe(const std::optional<QUrl>& url) {
  return url ? QStringLiteral("Optional(%1)").arg(url->toString(QUrl::FullyEncoded)) : QStringLiteral("nil");
}

}  // namespace

QString anyCasePattern(const QString& extension) {
  QString pattern = QStringLiteral("*.");
  for (const QChar c : extension) {
    if (c.toLower() != c.toUpper())
      pattern += QLatin1Char('[') + c.toLower() + c.toUpper() + QLatin1Char(']');
    else
      pattern += c;
  }
  return pattern;
}

QFileDialog* pickImage(QWidget* parent, const QString& title, const QStringList& allowedFileTypes,
                       std::function<void(std::optional<QUrl>)> onPicked) {
  auto* panel = new QFileDialog(parent, title);
  panel->setOption(QFileDialog::DontUseNativeDialog);
  panel->setFileMode(QFileDialog::ExistingFile);
  panel->setAcceptMode(QFileDialog::AcceptOpen);
  panel->setLabelText(QFileDialog::Accept, QStringLiteral("Use This Image"));
  panel->setOption(QFileDialog::ReadOnly);  // no creating folders
  QStringList patterns;
  for (const QString& extension : allowedFileTypes) patterns << anyCasePattern(extension);
  panel->setNameFilter(title + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')'));
  panel->setAttribute(Qt::WA_DeleteOnClose);
  auto callback = std::make_shared<std::function<void(std::optional<QUrl>)>>(std::move(onPicked));
  auto answered = std::make_shared<bool>(false);
  QObject::connect(panel, &QDialog::finished, panel, [panel, callback, answered](int result) {
    if (*answered) return;
    *answered = true;
    const QList<QUrl> urls = panel->selectedUrls();
    if (result == QDialog::Accepted && !urls.isEmpty()) {
      const QUrl url = urls.first();
      QMetaObject::invokeMethod(
          qApp,
          [callback, url] {
            print(QStringLiteral("Inside TestMemoryView->pickImage(title:allowedFileTypes:onPicked:) "
                                 ".....user picked something..."));
            (*callback)(url);
          },
          Qt::QueuedConnection);
    } else {
      print(QStringLiteral("Inside TestMemoryView->pickImage(title:allowedFileTypes:onPicked:) "
                           ".....user cancelled..."));
      QMetaObject::invokeMethod(qApp, [callback] { (*callback)(std::nullopt); }, Qt::QueuedConnection);
    }
  });
  panel->open();
  return panel;
}

// ---- model ----

void CustomViewModel::loadImage(const std::optional<QUrl>& url) {
  if (!url) return;
  imageurl_ = url;
  loadImage();
}

namespace {

// Where the files are read: one at a time, each may take the budget.
QThreadPool& readers() {
  static QThreadPool* const pool = [] {
    auto* p = new QThreadPool;
    p->setMaxThreadCount(1);
    p->setObjectName(QStringLiteral("TestMemoryViewReads"));
    return p;
  }();
  return *pool;
}

}  // namespace

void CustomViewModel::loadImage() {
  if (!imageurl_) return;
  const int asked = ++reads_;
  const QString path = imageurl_->toLocalFile();
  if (!readError_.isEmpty()) {
    readError_.clear();
    emit changed();
  }
  QPointer<CustomViewModel> self(this);
  readers().start([self, asked, path] {
    // A regular file only, never waited on (a FIFO given a picture's name).
    QString why;
    std::optional<ImageFileBytes> file = readImageFile(path, &why, ImageFileUse::BytesOnly);
    // Held by the model from now on, not by this thread's work.
    if (file) DecodeBudget::shared().keep(file->share);
    // Handed over through the application, which outlives the model.
    QMetaObject::invokeMethod(
        qApp,
        [self, asked, file = std::move(file), why]() mutable {
          if (!self || asked != self->reads_) return;
          if (!file) {
            print(QStringLiteral("Error loading image: ") + why);
            self->readError_ = why;
            self->setImageData(std::nullopt);
            return;
          }
          self->readError_.clear();
          self->setImageData(std::move(file->bytes), std::move(file->share));
        },
        Qt::QueuedConnection);
  });
}

void CustomViewModel::clearImageData() {
  ++reads_;
  readError_.clear();
  setImageData(std::nullopt);
}

void CustomViewModel::setImageData(std::optional<QByteArray> data, std::shared_ptr<void> share) {
  imageData_ = std::move(data);
  share_ = std::move(share);
  emit changed();
}

// ---- sheet content ----

CustomView::CustomView(CustomViewModel* viewModel, QWidget* parent) : QWidget(parent), viewModel_(viewModel) {
  auto* column = new QVBoxLayout(this);
  image_ = new QLabel(this);
  image_->setAlignment(Qt::AlignCenter);
  image_->setFixedSize(kSide, kSide);
  loading_ = new QLabel(QStringLiteral("Loading image..."), this);
  loading_->setTextFormat(Qt::PlainText);
  loading_->setAlignment(Qt::AlignCenter);
  loading_->setWordWrap(true);
  loading_->setFixedWidth(kSide);
  close_ = new QPushButton(QStringLiteral("Close"), this);
  column->addWidget(image_, 0, Qt::AlignHCenter);
  column->addWidget(loading_, 0, Qt::AlignHCenter);
  column->addWidget(close_, 0, Qt::AlignHCenter);
  connect(close_, &QPushButton::clicked, this, [this] { dismiss(this); });
  connect(viewModel, &CustomViewModel::changed, this, &CustomView::refresh);
  refresh();
}

void CustomView::refresh() {
  const int asked = ++decodings_;
  const QString error = viewModel_ ? viewModel_->readError() : QString();
  display(QImage(), error.isEmpty() ? QStringLiteral("Loading image...") : QStringLiteral("Error loading image: ") + error);
  if (!viewModel_ || !viewModel_->imageData()) return;
  // Decoded off the window's thread at the size shown; a later change of
  // the bytes makes this one's picture stale.
  // Fitted into the frame, a smaller picture enlarged to it.
  decodeShownPicture(
      {{}, *viewModel_->imageData()}, kSide, this,
      [this, asked](const QImage& picture) {
        if (asked == decodings_)
          display(picture, picture.isNull() ? QStringLiteral("The picture cannot be shown.") : QString());
      },
      true);
}

void CustomView::display(const QImage& picture, const QString& text) {
  image_->setVisible(!picture.isNull());
  loading_->setVisible(picture.isNull());
  loading_->setText(text);
  // A window does not grow for what its text needs at its width; the text
  // asks for its lines' height itself.
  loading_->setMinimumHeight(loading_->heightForWidth(kSide));
  image_->setPixmap(picture.isNull() ? QPixmap() : QPixmap::fromImage(picture));
}

// ---- folder watcher ----

TestDirectoryWatcher::TestDirectoryWatcher(const QUrl& folderURL, QObject* parent)
    : QObject(parent), folderURL_(folderURL) {
  QPointer<TestDirectoryWatcher> self(this);
  source_ = InotifySource::watch(
      folderURL.toLocalFile(), IN_CREATE | IN_DELETE | IN_MODIFY | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB,
      [self](const QVector<InotifySource::Event>&) {
        QMetaObject::invokeMethod(qApp, [self] {
          if (self) emit self->didChange();
        }, Qt::QueuedConnection);
      });
}

TestDirectoryWatcher::~TestDirectoryWatcher() {
  print(QStringLiteral("Inside TestDirectoryWatcher->deinit ......."));
  stop();
  folderURL_.reset();
  source_.reset();
}

void TestDirectoryWatcher::stop() {
  print(QStringLiteral("Inside TestDirectoryWatcher->stop() ......."));
  if (source_) source_->stop();
}

// ---- screen ----

TestMemoryView::TestMemoryView(QWidget* parent) : QWidget(parent) {
  viewModel_ = new CustomViewModel(this);
  timermodel_ = new TimerModel(this);
  auto* column = new QVBoxLayout(this);
  relaunch_ = new QPushButton(QStringLiteral("force quit and relaunch"), this);
  column->addWidget(relaunch_, 0, Qt::AlignHCenter);
  column->addStretch();
  path_ = new QLabel(this);
  path_->setTextFormat(Qt::PlainText);
  pick_ = new QPushButton(QStringLiteral("Pick BigImage File for Testing\u2026"), this);
  open_ = new QPushButton(QStringLiteral("Open Custom View"), this);
  column->addWidget(path_, 0, Qt::AlignHCenter);
  column->addWidget(pick_, 0, Qt::AlignHCenter);
  column->addWidget(open_, 0, Qt::AlignHCenter);
  column->addStretch();
  timerView_ = new TimerView(timermodel_, 5, false, this);
  column->addWidget(timerView_, 0, Qt::AlignHCenter);
  column->addStretch();
  path_->setText(QStringLiteral("BigImagePath: ") + pathtobigimage_);

  connect(relaunch_, &QPushButton::clicked, this, [] { Watchdog::quitAndRelaunch(); });
  connect(pick_, &QPushButton::clicked, this, [this] {
    QPointer<TestMemoryView> self(this);
    QStringList types(allowedImageExtensions().begin(), allowedImageExtensions().end());
    picker_ = pickImage(this, QStringLiteral("Pick the BIGIMAGE file..."), types,
                        [self](std::optional<QUrl> url) {
                          if (self) self->picked(url);
                        });
  });
  connect(open_, &QPushButton::clicked, this, [this] {
    isCustomViewPresented_ = !isCustomViewPresented_;
    if (isCustomViewPresented_) presentSheet();
  });
}

TestMemoryView::~TestMemoryView() {
  if (sheet_) delete sheet_;
}

void TestMemoryView::picked(const std::optional<QUrl>& url) {
  print(QStringLiteral("user picked url = ") + describe(url));
  if (!url) return;
  savetobookmark(*url, QStringLiteral("prefBigImageBookmark"));
  pathtobigimage_ = url->toString(QUrl::FullyEncoded);
  path_->setText(QStringLiteral("BigImagePath: ") + pathtobigimage_);
  viewModel_->loadImage(url);
}

void TestMemoryView::presentSheet() {
  auto* sheet = new QDialog(this);
  sheet->setObjectName(QStringLiteral("customViewSheet"));
  sheet->setWindowModality(Qt::WindowModal);
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  auto* layout = new QVBoxLayout(sheet);
  layout->addWidget(new CustomView(viewModel_, sheet));
  connect(sheet, &QDialog::finished, this, [this] {
    isCustomViewPresented_ = false;
    print(QStringLiteral("Inside TestMemoryView -> onDisappear ......."));
    viewModel_->clearImageData();
  });
  sheet_ = sheet;
  print(QStringLiteral("Inside TestMemoryView -> onAppear ......."));
  viewModel_->loadImage();
  sheet->open();
}

}  // namespace vp
