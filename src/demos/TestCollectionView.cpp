/*
 * Shows a bordered stack that prints its own size and the change notices of a watched folder, and
 * from there opens a window-modal sheet with a paged grid of image files. A choice travels through
 * one binding: a double click sets it, its observer opens the detail sheet, and clearing it closes
 * that sheet again. Frame sizes travel the same way, so a new height both updates a label and
 * resizes the cells. Sheets delete themselves on closing, so their owners hold them in guarded
 * pointers that turn null. Watching the folder and loading the images hang on show and hide
 * events, not on construction.
 */
#include "demos/TestCollectionView.h"
#include "demos/DemoLayout.h"

#include "demos/ListDemos.h"
#include "demos/TestMarchingAnts.h"
#include "helpers/FileHelpers.h"
#include "platform/Bundle.h"
#include "platform/Print.h"
#include "views/GeometryReaders.h"
#include "views/ImageOperations.h"
#include "views/Presentation.h"
#include "views/PushedScreenModifiers.h"
#include "views/WindowModifiers.h"

#include <QDir>
#include <QEasingCurve>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPropertyAnimation>
#include <QScrollBar>
#include <QShowEvent>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace vp {

const char kWatchedCollectionFolder[] = "Users/Shared/Kestrune/Main Images/TestCollectionViewFolder";

namespace {


// Text after the name's last dot; a leading dot alone starts no extension.
QString extensionOf(const QString& name) {
  // In "a.b.png" the last dot is at 3, so the text from 4 on is "png"; "a." gives an empty text.
  const int dot = name.lastIndexOf(QLatin1Char('.'));
  return dot > 0 ? name.mid(dot + 1) : QString();
}

// Cuts at the same dot as extensionOf, so the two parts fit together: "a.b.png" gives "a.b" here
// and "png" there. A name with no dot, or only a leading one, comes back whole.
QString baseNameOf(const QString& name) {
  const int dot = name.lastIndexOf(QLatin1Char('.'));
  return dot > 0 ? name.left(dot) : name;
}

// A list of texts as the notice line prints it: ["a", "b"].
QString listDescription(const QStringList& list) {
  QStringList quoted;
  for (QString item : list) {
    // Backslashes are doubled first; in the other order the ones just put before the quotes would
    // be doubled as well.
    item.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('"'), QStringLiteral("\\\""));
    quoted << QLatin1Char('"') + item + QLatin1Char('"');
  }
  return QLatin1Char('[') + quoted.join(QStringLiteral(", ")) + QLatin1Char(']');
}

// The sheet blocks only its parent's window and is destroyed once it closes, so callers must not
// keep a plain pointer to it. The margin-free layout lets the one widget a caller adds fill the
// sheet.
QDialog* makeSheet(QWidget* parent, const QString& name) {
  auto* sheet = new QDialog(parent);
  sheet->setObjectName(name);
  sheet->setWindowModality(Qt::WindowModal);
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  auto* layout = new QVBoxLayout(sheet);
  layout->setContentsMargins(0, 0, 0, 0);
  return sheet;
}

}  // namespace

QPushButton* filledButton(const QString& title, const QColor& color, QWidget* parent) {
  auto* button = new QPushButton(title, parent);
  button->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border-radius: 8px; "
                                       "padding: %2px; }")
                            .arg(color.name())
                            .arg(kDefaultPadding));
  return button;
}

// ---- cells and detail ----

ImageView::ImageView(const ImageFile& imageFile, QWidget* parent) : QWidget(parent), imageFile_(imageFile) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  picture_ = new FittedImageView(imageFile.url, this);
  picture_->setMinimumSize(10, 10);
  picture_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  name_ = new QLabel(this);
  name_->setTextFormat(Qt::PlainText);
  QFont caption = name_->font();
  caption.setPointSizeF(caption.pointSizeF() * 0.85);
  name_->setFont(caption);
  name_->setAlignment(Qt::AlignHCenter);
  name_->setText(imageFile.name);
  name_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);  // one line, never widening the cell
  column->addWidget(picture_, 1);
  column->addWidget(name_);
}

// Neither button closes anything here: each runs its callback, and the owner decides what happens
// to the sheet. An empty callback makes the button do nothing.
ImageDetailView::ImageDetailView(const ImageFile& selectedImageFile, std::function<void(const QUrl&)> onSelect,
                                 std::function<void()> onCancel, QWidget* parent)
    : QWidget(parent), file_(selectedImageFile) {
  auto* column = new QVBoxLayout(this);
  picture_ = new FittedImageView(file_.url, this);
  picture_->setMinimumSize(200, 150);
  picture_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  column->addWidget(picture_, 1);
  auto* buttons = new QHBoxLayout;
  buttons->setContentsMargins(kDefaultPadding, kDefaultPadding, kDefaultPadding, kDefaultPadding);
  select_ = filledButton(QStringLiteral("Select"), Qt::darkGreen, this);
  cancel_ = filledButton(QStringLiteral("Cancel"), Qt::red, this);
  buttons->addStretch();
  buttons->addWidget(select_);
  buttons->addWidget(cancel_);
  buttons->addStretch();
  column->addLayout(buttons);
  const QUrl url = file_.url;
  connect(select_, &QPushButton::clicked, this, [onSelect, url] { if (onSelect) onSelect(url); });
  connect(cancel_, &QPushButton::clicked, this, [onCancel] { if (onCancel) onCancel(); });
}

// ---- collection ----

ImageCollectionView::ImageCollectionView(Binding<std::optional<ImageFile>> selectedImageFile, QWidget* parent)
    : QWidget(parent), selectedImageFile_(std::move(selectedImageFile)) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);

  auto* bar = new QHBoxLayout;
  pageUp_ = new QPushButton(QStringLiteral("pageUP"), this);
  pageDown_ = new QPushButton(QStringLiteral("pageDOWN"), this);
  dismiss_ = new QPushButton(QStringLiteral("Dismiss"), this);
  bar->setContentsMargins(4, 4, 4, 4);
  bar->setSpacing(8);
  bar->addWidget(pageUp_);
  bar->addWidget(pageDown_);
  bar->addStretch();
  bar->addWidget(dismiss_);
  column->addLayout(bar);

  size_ = new QLabel(this);
  size_->setTextFormat(Qt::PlainText);
  size_->setContentsMargins(5, 5, 5, 5);
  size_->setAlignment(Qt::AlignHCenter);
  column->addWidget(size_);

  scroll_ = new QScrollArea(this);
  scroll_->setWidgetResizable(true);
  scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  scroll_->setFrameShape(QFrame::NoFrame);
  grid_ = new QWidget;
  gridLayout_ = new QGridLayout(grid_);
  gridLayout_->setContentsMargins(kDefaultPadding, kDefaultPadding, kDefaultPadding, kDefaultPadding);
  gridLayout_->setVerticalSpacing(static_cast<int>(spacing_));
  gridLayout_->setAlignment(Qt::AlignTop);
  // Equal stretch makes the columns share the width evenly.
  for (int c = 0; c < columns_; ++c) {
    gridLayout_->setColumnStretch(c, 1);
    gridLayout_->setColumnMinimumWidth(c, 10);
  }
  scroll_->setWidget(grid_);
  column->addWidget(scroll_, 1);
  scrolling_ = new QPropertyAnimation(scroll_->verticalScrollBar(), "value", this);
  scrolling_->setDuration(350);
  scrolling_->setEasingCurve(QEasingCurve::InOutQuad);

  // The two bindings carry the frame size from here on; the observers below are what turn a change
  // into new text and new cell heights.
  new GetFrameSize(this, w_, h_);
  auto showSize = [this] { size_->setText(QString::asprintf("window.size = %lf, %lf", w_(), h_())); };
  showSize();
  w_.observe([showSize](const double&) { showSize(); }, this);
  h_.observe(
      [this, showSize](const double& h) {
        showSize();
        windowframeHeight_ = h;
        applyCellHeight();
      },
      this);

  // Paging starts at 0, before any page was chosen, so a first press here gives -1, is raised to 1
  // and scrolls to page 1.
  connect(pageUp_, &QPushButton::clicked, this, [this] {
    double page = currentPage_ - 1;
    if (page <= 0) page = 1;
    setCurrentPage(page);
  });
  connect(pageDown_, &QPushButton::clicked, this, [this] {
    double page = currentPage_ + 1;
    // With no images maxPages() is 0, so the page falls back to 0, equals the current one and
    // setCurrentPage ignores it.
    if (maxPages() < page) page = maxPages();
    setCurrentPage(page);
  });
  connect(dismiss_, &QPushButton::clicked, this, [this] { dismiss(this); });

  // The binding decides whether the detail is open. "Cancel" and Escape only clear the selection,
  // and the sheet goes through this observer.
  selectedImageFile_.observe(
      [this](const std::optional<ImageFile>& file) {
        if (file)
          presentDetail(*file);
        else
          closeDetail();
      },
      this);
}

// The division is done in doubles so that a part-filled last page counts: 5 images at 4 a page
// give 1.25, rounded up to 2.
double ImageCollectionView::maxPages() const {
  return std::ceil(static_cast<double>(images_.size()) / static_cast<double>(rows_ * columns_));
}

ImageDetailView* ImageCollectionView::detailView() const {
  return detail_ ? detail_->findChild<ImageDetailView*>() : nullptr;
}

void ImageCollectionView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Spontaneous show events come from the window system, for instance when a minimised window
  // returns; reloading on those would rebuild the grid for nothing.
  if (!event->spontaneous()) loadImages();
}

// Reads the folder and replaces images_ as a whole. When the folder is missing or can't be read,
// it prints why and returns early, so the previous images and cells stay.
void ImageCollectionView::loadImages() {
  const QString folder = Bundle::main().pathForResource(QStringLiteral("TestCollectionViewFolder"), QString());
  if (folder.isEmpty()) {
    print(QStringLiteral("Folder not found in bundle"));
    return;
  }
  QString error;
  const std::optional<QStringList> names = folderEntries(folder, &error);
  if (!names) {
    print(QStringLiteral("Error loading images: ") + error);
    return;
  }
  QList<ImageFile> files;
  const QDir dir(folder);
  for (const QString& name : *names) {
    // Compared in lower case, so "A.PNG" is looked up as "png".
    if (!allowedImageExtensions().contains(extensionOf(name).toLower())) continue;
    // The fresh id makes a file from an earlier listing unequal to the same file listed now, since
    // ImageFile compares ids too.
    files.append(ImageFile{QUuid::createUuid(), QUrl::fromLocalFile(dir.filePath(name)), baseNameOf(name)});
  }
  images_ = files;
  rebuildGrid();
}

// Cells are thrown away and built anew, so a pointer obtained from cells() is dangling after the
// next load. Deleting a cell also takes it out of the grid layout.
void ImageCollectionView::rebuildGrid() {
  for (ImageView* cell : cells_) delete cell;
  cells_.clear();
  for (int i = 0; i < images_.size(); ++i) {
    // Copied, because the double-click handler keeps it for the cell's lifetime, while images_ may
    // be replaced.
    const ImageFile file = images_.at(i);
    auto* cell = new ImageView(file, grid_);
    new ClickGestureRecognizer(cell, 2, [this, file] {
      // The observer may already have opened the sheet by the time presentDetail runs; that call
      // then finds the same file shown and returns.
      selectedImageFile_.set(file);
      presentDetail(file);  // also when it was selected already
    });
    // Fills row by row: with 2 columns, index 5 lands in row 2, column 1, both counted from 0.
    gridLayout_->addWidget(cell, i / columns_, i % columns_);
    cells_.append(cell);
  }
  applyCellHeight();
}

// Equal minimum and maximum pin each cell to the frame height divided by the rows on a page: a
// height of 561 gives 280, the fraction dropped. It must run after a height change and after a
// rebuild, as new cells start without these limits.
void ImageCollectionView::applyCellHeight() {
  const int most = std::max(0, static_cast<int>(windowframeHeight_ / rows_));
  for (ImageView* cell : cells_) cell->setMaximumHeight(most);
  for (ImageView* cell : cells_) cell->setMinimumHeight(most);
}

// currentPage_ changes only here, so scrolling by hand leaves it alone. Asking for the page
// already current does nothing, not even a scroll back to it.
void ImageCollectionView::setCurrentPage(double page) {
  if (page == currentPage_) return;
  currentPage_ = page;
  print(QStringLiteral("user wants to change page to ") + numberDescription(page));
  scrollToPage(static_cast<int>(page));
}

void ImageCollectionView::scrollToPage(int page) {
  // Pages count from 1, cells from 0: page 2 starts at cell 4. Page 0 gives -4 and is turned away
  // below, as is a page past the last cell.
  const int first = (page - 1) * rows_ * columns_;
  if (first < 0 || first >= cells_.size()) return;
  // Pending layout work is done now; otherwise y() below could still be a position from before the
  // latest change.
  grid_->layout()->activate();
  QScrollBar* bar = scroll_->verticalScrollBar();
  // A cell near the end may be unable to reach the top, so the target is kept within the bar's
  // range.
  const int target = std::clamp(cells_.at(first)->y(), bar->minimum(), bar->maximum());
  // A running scroll is stopped and the new one starts from the bar's present value, so quick
  // presses don't make the grid jump.
  scrolling_->stop();
  scrolling_->setStartValue(bar->value());
  scrolling_->setEndValue(target);
  scrolling_->start();
}

// Keeps at most one detail sheet: the same file leaves the open one alone, another file closes it
// first.
void ImageCollectionView::presentDetail(const ImageFile& file) {
  if (detail_) {
    if (detailView() && detailView()->selectedImageFile() == file) return;
    closeDetail();
  }
  QDialog* sheet = makeSheet(this, QStringLiteral("imageDetailSheet"));
  auto* view = new ImageDetailView(
      file,
      [this](const QUrl&) {
        // Selecting keeps the selection and closes the detail and the
        // collection.
        closeDetail();
        // closeDetail() leaves the binding set, so the picked file is still there after the
        // collection has gone.
        dismiss(this);
      },
      [this] { selectedImageFile_.set(std::nullopt); }, sheet);
  sheet->layout()->addWidget(view);
  // Closed by the user (Escape): the selection goes, as with "Cancel".
  connect(sheet, &QDialog::rejected, this, [this, sheet] {
    // A sheet closed by closeDetail() also emits rejected; without this mark, "Select" or a change
    // to another picture would wipe the selection.
    if (sheet->property("vpClosedByUs").toBool()) return;
    selectedImageFile_.set(std::nullopt);
  });
  sheet->resize(std::max(480, width()), std::max(400, height()));
  detail_ = sheet;
  sheet->open();
}

void ImageCollectionView::closeDetail() {
  if (!detail_) return;
  QDialog* sheet = detail_;
  // Cleared before reject(), whose handlers run at once, so a nested call of closeDetail() returns
  // at its first line. The mark must be set before reject() for the same reason.
  detail_ = nullptr;
  sheet->setProperty("vpClosedByUs", true);
  sheet->reject();
}

// ---- screen ----

PickAFileContentView::PickAFileContentView(QWidget* parent) : QWidget(parent) {
  auto* outer = new QVBoxLayout(this);
  stack_ = new QWidget(this);
  stack_->setObjectName(QStringLiteral("collectionScreenStack"));
  stack_->setAttribute(Qt::WA_StyledBackground);
  // Selecting by object name keeps the border off the labels and buttons inside.
  stack_->setStyleSheet(QStringLiteral("#collectionScreenStack { border: 2px solid red; }"));
  // Centred at the size it asks for; a long notice list wraps.
  auto* row = new QHBoxLayout;
  row->addStretch();
  row->addWidget(stack_);
  row->addStretch();
  outer->addStretch();
  outer->addLayout(row);
  outer->addStretch();

  auto* column = new QVBoxLayout(stack_);
  column->setContentsMargins(kDefaultPadding, kDefaultPadding, kDefaultPadding, kDefaultPadding);
  geometry_ = new QLabel(stack_);
  geometry_->setTextFormat(Qt::PlainText);
  changes_ = new QLabel(stack_);
  changes_->setTextFormat(Qt::PlainText);
  changes_->setWordWrap(true);
  changes_->setFixedWidth(560);  // wraps at a known width, so the stack grows to fit it
  changes_->hide();
  debug_ = new QPushButton(QStringLiteral("show debug.."), stack_);
  selectFile_ = filledButton(QStringLiteral("Select File"), Qt::blue, stack_);
  column->addWidget(geometry_, 0, Qt::AlignHCenter);
  column->addWidget(changes_, 0, Qt::AlignHCenter);
  column->addWidget(debug_, 0, Qt::AlignHCenter);
  column->addWidget(selectFile_, 0, Qt::AlignHCenter);

  new GetFrameSize(stack_, w_, h_);
  w_.observe([this](const double&) { refreshTexts(); }, this);
  h_.observe([this](const double&) { refreshTexts(); }, this);
  changesSubscription_ = folderObserver_.changes.sink([this](const QStringList&) { refreshTexts(); });
  // Gives the labels their first text, from the starting size of 50 by 50. The observers above use
  // the same method, so both labels had to exist before they were connected.
  refreshTexts();

  connect(debug_, &QPushButton::clicked, this, [this] { print(geometryText()); });
  connect(selectFile_, &QPushButton::clicked, this, [this] {
    showImagePicker_ = true;
    presentCollection();
  });
}

// Ends the subscription first so that no notice reaches labels being torn down. The sheet is
// deleted by hand because the base class would delete it as a child only after this class's
// members are gone.
PickAFileContentView::~PickAFileContentView() {
  changesSubscription_.cancel();
  if (sheet_) delete sheet_;
}

QString PickAFileContentView::geometryText() const {
  return QStringLiteral("PickAFileContentView geometry size = w=") + numberDescription(w_()) +
         QStringLiteral(" and h=") + numberDescription(h_());
}

ImageCollectionView* PickAFileContentView::collectionView() const {
  return sheet_ ? sheet_->findChild<ImageCollectionView*>() : nullptr;
}

void PickAFileContentView::refreshTexts() {
  geometry_->setText(geometryText());
  const QStringList& changes = folderObserver_.changes.value();
  // The line takes up room only while there are notices.
  changes_->setVisible(!changes.isEmpty());
  changes_->setText(QStringLiteral("folderObserver.changes... ") + listDescription(changes));
}

void PickAFileContentView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (event->spontaneous()) return;
  // The watched path is relative: it names a folder below the working
  // directory of the moment.
  const QString folder = QDir::current().absoluteFilePath(QString::fromUtf8(kWatchedCollectionFolder));
  // Started at each show the program causes and stopped in hideEvent, so the working directory is
  // looked up anew every time the screen appears.
  folderObserver_.startObserving(QUrl::fromLocalFile(folder));
}

void PickAFileContentView::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // Minimising the window is spontaneous and leaves the watching on.
  if (event->spontaneous()) return;
  print(QStringLiteral("cleaning up PickAFileContentView..."));
  folderObserver_.stopObserving();
}

void PickAFileContentView::presentCollection() {
  // The guarded pointer is null once the previous sheet was destroyed, so a later click builds a
  // new one.
  if (sheet_) return;
  QDialog* sheet = makeSheet(this, QStringLiteral("collectionSheet"));
  auto* collection = new ImageCollectionView(selectedImageURL_, sheet);
  withDismissButton(collection, Qt::white, [] { print(QStringLiteral("did user select or cancel dismissing...")); });
  sheet->layout()->addWidget(collection);
  // Rounded up so that a fractional size never makes the sheet smaller than the stack: 300.2
  // becomes 301.
  sheet->setMinimumSize(static_cast<int>(std::ceil(w_())), static_cast<int>(std::ceil(h_())));
  // At least as large as the screen's stack; room for two rows of pictures
  // to begin with.
  sheet->resize(sheet->sizeHint().expandedTo(sheet->minimumSize()).expandedTo(QSize(640, 560)));
  connect(sheet, &QDialog::finished, this, [this] { showImagePicker_ = false; });
  sheet_ = sheet;
  sheet->open();
}

}  // namespace vp
