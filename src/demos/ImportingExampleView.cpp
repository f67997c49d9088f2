/*
 * Runs a demonstration screen on which the user picks images, sees their paths and shares them.
 * The import button sets a bound flag; FileImporter observes it, opens a chooser and passes an
 * ImportResult to importCompleted, which either raises the alert through a second flag or stores
 * the URLs and rebuilds the result section. The pictures are converted to JPEG in background work,
 * and a running number plus a guarded pointer discard answers meant for a section already
 * replaced. ShareLink and ShareSheet act on the picked files, while the text fields work
 * independently of importing.
 */
#include "demos/ImportingExampleView.h"
#include "demos/DemoLayout.h"

#include "demos/PromptedTextFields.h"
#include "demos/TestMemoryView.h"
#include "helpers/Sharing.h"
#include "helpers/Workspace.h"
#include "platform/AtomicWrite.h"
#include "platform/Print.h"
#include "views/ImageOperations.h"
#include "views/PlatformExtensions.h"
#include "views/Presentation.h"
#include "views/ShownPictures.h"
#include "views/Symbols.h"
#include "views/WindowModifiers.h"

#include <QHBoxLayout>
#include <QMimeDatabase>
#include <QResizeEvent>
#include <QScrollArea>

#include <cerrno>

namespace vp {

namespace {

const QString kPreviewTitle = QStringLiteral("PreviewByDravo...");
// The largest side the preview of the JPEG items is shown at.
constexpr int kPreviewSide = 50;

// The accent-filled look of the screen's main buttons.
void borderedProminent(QPushButton* button) {
  // The zero-width menu-indicator removes the arrow that a QPushButton shows once a menu is set on
  // it, as ShareLink does.
  button->setStyleSheet(QStringLiteral(
      "QPushButton { background: palette(highlight); color: palette(highlighted-text); border: none;"
      " border-radius: 6px; padding: 4px 12px; }"
      "QPushButton:pressed { background: palette(dark); }"
      "QPushButton::menu-indicator { width: 0; }"));
}

// `content` padded by `padding` inside a border of `color` and `width`.
QWidget* bordered(QWidget* content, const QColor& color, int width, int padding = 0) {
  // Numbers the frames border1, border2 and so on. The style rule selects by that name, so the
  // border applies to this frame and not to the widgets inside it.
  static int counter = 0;
  auto* frame = new QWidget;
  frame->setObjectName(QStringLiteral("border%1").arg(++counter));
  // A plain QWidget paints a style-sheet border only with this attribute set.
  frame->setAttribute(Qt::WA_StyledBackground);
  frame->setStyleSheet(QStringLiteral("#%1 { border: %2px solid %3; }").arg(frame->objectName()).arg(width).arg(color.name()));
  auto* layout = new QVBoxLayout(frame);
  // The border width is added to the padding so that the content stays clear of the line: padding
  // 16 and width 2 give margins of 18.
  layout->setContentsMargins(padding + width, padding + width, padding + width, padding + width);
  layout->addWidget(content);
  return frame;
}


// File-name patterns, in any case, of every image type the MIME database
// knows.
QString imageNameFilter() {
  // Walking the MIME database is done once, on the first call; later calls return the stored
  // string.
  static const QString filter = [] {
    QStringList patterns;
    for (const QMimeType& type : QMimeDatabase().allMimeTypes()) {
      if (!type.name().startsWith(QLatin1String("image/"))) continue;
      for (const QString& suffix : type.suffixes()) {
        const QString pattern = anyCasePattern(suffix);
        // Different image types can list the same suffix, so a pattern already present is skipped.
        if (!patterns.contains(pattern)) patterns << pattern;
      }
    }
    return QStringLiteral("Images (%1)").arg(patterns.join(QLatin1Char(' ')));
  }();
  return filter;
}

// The JPEG bytes of each of `urls` that reads as a picture, in order; files
// that do not are left out. `firstPicture` gets the first picture read.
QList<QByteArray> jpegPictures(const QList<QUrl>& urls, QImage* firstPicture) {
  // Works on its arguments alone and touches no widget or member, which lets buildResultSection
  // run it as background picture work.
  QList<QByteArray> converted;
  for (const QUrl& url : urls) {
    const QImage image = uprightPicture(url);
    if (image.isNull()) continue;
    const QByteArray jpeg = encodeImage(image, "jpeg");
    if (jpeg.isEmpty()) continue;
    // `converted` is empty until the first success, so the picture stored here belongs to the
    // first entry of the returned list, even when earlier URLs were skipped. If nothing converts,
    // *firstPicture is left as it was.
    if (firstPicture && converted.isEmpty()) *firstPicture = image;
    converted << jpeg;
  }
  return converted;
}

QLabel* symbolLabel(const QString& name, int side, const QColor& color, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setPixmap(symbolImage(name, color, side));
  // Lets clicks on the symbol reach the button it is laid over.
  label->setAttribute(Qt::WA_TransparentForMouseEvents);
  return label;
}

}  // namespace

// ---- import ----

QString ImportResult::description() const {
  // An error takes precedence over any URLs. Without an error, missing URLs are written like an
  // empty list, as "success([])".
  if (error) return QStringLiteral("failure(%1)").arg(error->description());
  QStringList listed;
  for (const QUrl& url : urls.value_or(QList<QUrl>())) listed << url.toString(QUrl::FullyEncoded);
  return QStringLiteral("success([%1])").arg(listed.join(QStringLiteral(", ")));
}

// One URL that is not a local file turns the whole pick into a failure, even if the others are
// local. An empty pick is a success with an empty list.
ImportResult importResultFor(const QList<QUrl>& picked) {
  // Files are only named here; one that cannot be read is left out when the
  // pictures are read (loadImages), not a failure of the import.
  for (const QUrl& url : picked) {
    if (!url.isLocalFile()) {
      return ImportResult{
          std::nullopt,
          DomainError(DomainError::posixDomain, EACCES,
                      QStringLiteral("The file \u201c%1\u201d couldn\u2019t be opened.").arg(url.fileName()))};
    }
  }
  return ImportResult{picked, std::nullopt};
}

FileImporter::FileImporter(QWidget* anchor, Binding<bool> isPresented,
                           std::function<void(const ImportResult&)> onCompletion)
    : QObject(anchor), anchor_(anchor), isPresented_(std::move(isPresented)), onCompletion_(std::move(onCompletion)) {
  isPresented_.observe(
      [this](const bool& shown) {
        // A true value is ignored while an answer is pending (choosing_) or the fallback dialog is
        // open (dialog_), so repeated clicks do not stack choosers.
        if (shown && !dialog_ && !choosing_) open();
      },
      this);
}

// Asks Sharing for a chooser first and falls back to a QFileDialog when none is available. The
// answer comes through a callback, and choosing_ covers the wait, when dialog_ is not yet set.
void FileImporter::open() {
  choosing_ = true;
  Sharing::chooseFiles(this, QStringLiteral("Import"), {QStringLiteral("image/*")}, true,
                       [this](const Sharing::ChooserAnswer& answer) {
                         using Kind = Sharing::ChooserAnswer::Kind;
                         // Cleared before the flag is reset and before onCompletion_ runs, so code
                         // reacting to either can start another import.
                         choosing_ = false;
                         switch (answer.kind) {
                           case Kind::Unavailable:
                             // The flag stays true in this case, because the fallback dialog now
                             // takes over the presentation and resets the flag when it finishes.
                             openDialog();
                             return;
                           case Kind::Cancelled:
                             // Cancelling resets the flag without calling onCompletion_, so the
                             // results of an earlier import stay on the screen.
                             isPresented_.set(false);
                             return;
                           case Kind::Failed:
                             isPresented_.set(false);
                             if (onCompletion_)
                               onCompletion_(ImportResult{
                                   std::nullopt, DomainError(QStringLiteral("org.freedesktop.portal.FileChooser"), 2,
                                                             answer.reason)});
                             return;
                           case Kind::Picked:
                             isPresented_.set(false);
                             // The flag is already false when the host hears of the result, in
                             // this case as in the failed one.
                             if (onCompletion_) onCompletion_(importResultFor(answer.files));
                             return;
                         }
                       });
}

void FileImporter::openDialog() {
  auto* dialog = new QFileDialog(anchor_ ? anchor_->window() : nullptr);
  dialog->setFileMode(QFileDialog::ExistingFiles);
  dialog->setAcceptMode(QFileDialog::AcceptOpen);
  dialog->setNameFilter(imageNameFilter());
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog_ = dialog;
  // Using this importer as the context object drops the connection if the importer is destroyed
  // before the dialog finishes.
  connect(dialog, &QDialog::finished, this, [this, dialog](int result) {
    // The dialog deletes itself once closed, so the selection is copied out first. A rejected
    // dialog resets the flag but reports nothing.
    const QList<QUrl> picked = dialog->selectedUrls();
    isPresented_.set(false);
    if (result == QDialog::Accepted && onCompletion_) onCompletion_(importResultFor(picked));
  });
  // open() returns at once and makes the dialog modal to its window; the result arrives through
  // finished.
  dialog->open();
}

// ---- alert ----

AlertModifier::AlertModifier(QWidget* content, QString title, std::function<QString()> message,
                             Binding<bool> isPresented)
    : QObject(content),
      content_(content),
      title_(std::move(title)),
      message_(std::move(message)),
      isPresented_(std::move(isPresented)) {
  isPresented_.observe([this](const bool& shown) { present(shown); }, this);
}

// Follows the flag in both directions: true opens a message box, false closes the open one. A box
// closed by the user writes false back through finished, so flag and box agree again. A second
// true while a box is open is ignored.
void AlertModifier::present(bool show) {
  if (!show) {
    if (alert_) alert_->close();
    return;
  }
  if (alert_ || !content_) return;
  auto* box = new QMessageBox(content_->window());
  box->setWindowTitle(title_);
  box->setText(title_);
  // The message is computed when the box opens, not when the modifier is built, so it reflects the
  // state at that moment. The caller must therefore update that state before setting the flag.
  box->setInformativeText(message_ ? message_() : QString());
  // Plain text keeps characters such as "<" in a file name from being read as markup.
  box->setTextFormat(Qt::PlainText);
  box->addButton(QStringLiteral("OK"), QMessageBox::RejectRole);
  box->setWindowModality(Qt::WindowModal);
  box->setAttribute(Qt::WA_DeleteOnClose);
  connect(box, &QDialog::finished, this, [this] { isPresented_.set(false); });
  alert_ = box;
  box->open();
}

// ---- share link ----

ShareLink::ShareLink(QList<QUrl> files, QWidget* parent) : QPushButton(parent), files_(std::move(files)) {
  setObjectName(QStringLiteral("fileShareLink"));
  setToolTip(QStringLiteral("Share"));
  const int side = 24;  // the symbol at one and a half times its size
  setIcon(QIcon(symbolImage(QStringLiteral("square.and.arrow.up"), palette().color(QPalette::ButtonText),
                            side)));
  setIconSize(QSize(side, side));
  setFlat(true);
  // Called last, since the menu is built from the members set before it.
  buildMenu();
}

// The image form of the link. The button's own text and icon stay unset; a row of labels laid over
// it draws symbol, caption and thumbnail instead. files_ starts empty and is filled by itemFiles
// on the first share.
ShareLink::ShareLink(QList<TransferableImage> items, QString previewTitle, QImage previewImage, QWidget* parent)
    : QPushButton(parent),
      images_(std::move(items)),
      previewTitle_(std::move(previewTitle)),
      previewImage_(std::move(previewImage)) {
  setObjectName(QStringLiteral("imageShareLink"));
  borderedProminent(this);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 4, 12, 4);
  row->addWidget(symbolLabel(QStringLiteral("square.and.arrow.up"), 16, palette().color(QPalette::HighlightedText), this));
  auto* text = new QLabel(QStringLiteral("Share Array of Images ..."), this);
  text->setAttribute(Qt::WA_TransparentForMouseEvents);
  text->setStyleSheet(QStringLiteral("color: palette(highlighted-text); background: transparent;"));
  row->addWidget(text);
  auto* thumbnail = new QLabel(this);
  thumbnail->setAttribute(Qt::WA_TransparentForMouseEvents);
  thumbnail->setFixedSize(50, 50);
  thumbnail->setAlignment(Qt::AlignCenter);
  // Without a preview picture the thumbnail keeps its fixed 50 by 50 place but stays blank.
  if (!previewImage_.isNull())
    thumbnail->setPixmap(QPixmap::fromImage(previewImage_.scaled(50, 50, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
  row->addWidget(thumbnail);
  // A QPushButton's size hint does not account for a layout placed on it, so the row's own hint is
  // set as the minimum to keep the labels from being cut off.
  setMinimumSize(row->sizeHint());
  buildMenu();
}

// Serves both constructors: a link made from files has no images_ and gets the four routes alone,
// while an image link gets a preview entry and a separator above them. With three images the entry
// reads as the title followed by "(3 items)".
void ShareLink::buildMenu() {
  menu_ = new QMenu(this);
  if (!images_.isEmpty()) {
    QAction* preview = menu_->addAction(
        QIcon(QPixmap::fromImage(previewImage_.scaled(32, 32, Qt::KeepAspectRatio, Qt::SmoothTransformation))),
        images_.size() == 1 ? previewTitle_ : QStringLiteral("%1 (%2 items)").arg(previewTitle_).arg(images_.size()));
    // Disabled because the entry is a caption showing what will be shared, not an action.
    preview->setEnabled(false);
    menu_->addSeparator();
  }
  const std::pair<QString, Route> routes[] = {
      {QStringLiteral("Open With\u2026"), Route::OpenWith},
      {QStringLiteral("Send by Email\u2026"), Route::SendByEmail},
      {QStringLiteral("Copy"), Route::Copy},
      {QStringLiteral("Show in Files"), Route::ShowInFiles},
  };
  for (const auto& [title, route] : routes) {
    // A C++17 lambda cannot capture a structured binding, so the route is copied into a plain
    // variable. Capturing it by value also matters because the `routes` array is gone when the
    // menu is used.
    const Route r = route;
    menu_->addAction(title, this, [this, r] { share(r); });
  }
  setMenu(menu_);
}

// Writes the images to files at the first share and keeps the URLs, so later routes reuse the same
// files. If writing yields an empty list, the next call tries again. A link made from files
// returns them as given.
QList<QUrl> ShareLink::itemFiles() {
  if (files_.isEmpty() && !images_.isEmpty()) {
    QList<QByteArray> bytes;
    for (const TransferableImage& item : images_) bytes << item.exportedData();
    files_ = Sharing::writeJpegItems(bytes);
  }
  return files_;
}

void ShareLink::share(Route route) {
  switch (route) {
    case Route::OpenWith:
      Sharing::openWith(itemFiles());
      break;
    case Route::SendByEmail:
      Sharing::composeEmail(itemFiles());
      break;
    case Route::Copy: {
      std::optional<QByteArray> jpeg;
      // The bytes go along with the files only when there is a single image; for several images,
      // or for a link made from files, `jpeg` stays empty.
      if (images_.size() == 1) jpeg = images_.first().exportedData();
      Sharing::copyToClipboard(itemFiles(), jpeg);
      break;
    }
    case Route::ShowInFiles:
      Workspace::activateFileViewerSelecting(itemFiles());
      break;
  }
}

// ---- share sheet ----

std::function<void(const QList<QUrl>&)> sharingService(const QString& name) {
  // An empty function means that no service exists for the name. Callers have to test it first, as
  // ShareSheet does, since calling an empty std::function throws std::bad_function_call.
  Q_UNUSED(name);
  return {};  // no desktop service sends files over AirDrop or as a message
}

ShareSheet::ShareSheet(QList<QUrl> fileURLs, double iconsize, QWidget* parent)
    : QWidget(parent), fileURLs_(std::move(fileURLs)), iconsize_(iconsize) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(kDefaultPadding, kDefaultPadding, kDefaultPadding, kDefaultPadding);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  airdrop_ = serviceButton(QStringLiteral("air.airdrop"), QStringLiteral("AirDrop"), SharingServiceName::sendViaAirDrop);
  message_ = serviceButton(QStringLiteral("message.fill"), QStringLiteral("Message"), SharingServiceName::composeMessage);
  column->addWidget(airdrop_, 0, Qt::AlignHCenter);
  column->addWidget(message_, 0, Qt::AlignHCenter);
}

QPushButton* ShareSheet::serviceButton(const QString& symbol, const QString& text, const QString& service) {
  auto* button = new QPushButton(text, this);
  const int side = static_cast<int>(iconsize_);
  button->setIcon(QIcon(symbolImage(symbol, palette().color(QPalette::ButtonText), side)));
  button->setIconSize(QSize(side, side));
  connect(button, &QPushButton::clicked, this, [this, service] {
    // The service is looked up at each click, and the click does nothing when the lookup gives an
    // empty function.
    if (auto perform = sharingService(service)) perform(fileURLs_);
  });
  return button;
}

// ---- screen ----

ImportingExampleView::ImportingExampleView(QWidget* parent) : QWidget(parent) {
  // Fixes the screen to black on white whatever the system palette says. Without the automatic
  // fill the window colour would be set but not painted by this widget.
  setAutoFillBackground(true);
  QPalette white = palette();
  white.setColor(QPalette::Window, Qt::white);
  white.setColor(QPalette::WindowText, Qt::black);
  setPalette(white);

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea(this);
  // Lets the content widget follow the width of the viewport; it scrolls once its minimum size no
  // longer fits.
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* content = new QWidget(scroll);
  scroll->setWidget(content);
  outer->addWidget(scroll);
  column_ = new QVBoxLayout(content);
  column_->setAlignment(Qt::AlignHCenter);

  // 1. the two demonstration buttons
  auto* buttons = new QHBoxLayout;
  longPress_ = new QPushButton(QStringLiteral("long press button"), content);
  toggle_ = new QPushButton(QStringLiteral("toggle view type"), content);
  borderedProminent(longPress_);
  borderedProminent(toggle_);
  connect(longPress_, &QPushButton::clicked, this, [] { print(QStringLiteral("do something")); });
  onLongPress(longPress_, [] { print(QStringLiteral("got long simultaneousGesture...")); });
  connect(toggle_, &QPushButton::clicked, this, [this] {
    donew_ = !donew_;
    print(QStringLiteral("toggled to ") + (donew_ ? QStringLiteral("true") : QStringLiteral("false")));
    // The group is rebuilt rather than switched in place, because the two modes use different
    // widget classes.
    buildTextFields();
  });
  buttons->addStretch();
  buttons->addWidget(longPress_);
  buttons->addWidget(toggle_);
  buttons->addStretch();
  column_->addLayout(buttons);

  // 2. the text-field group
  group_ = new QWidget(content);
  group_->setObjectName(QStringLiteral("textFieldGroup"));
  // buildTextFields works on this layout, so it has to exist before the first call below.
  new QVBoxLayout(group_);
  group_->layout()->setContentsMargins(0, 0, 0, 0);
  column_->addWidget(group_);
  buildTextFields();

  // 3. the measured field
  measured_ = new QLineEdit;
  measured_->setPlaceholderText(QStringLiteral("Enter something"));
  QPalette red = measured_->palette();
  red.setColor(QPalette::Text, Qt::red);
  measured_->setPalette(red);
  // textEdited reports the user's typing but not setText, so a text set by code is not written to
  // the binding from here.
  connect(measured_, &QLineEdit::textEdited, this, [this](const QString& text) { textstring_.set(text); });
  auto* reader = new QWidget;
  auto* readerLayout = new QVBoxLayout(reader);
  readerLayout->setContentsMargins(kDefaultPadding, kDefaultPadding, kDefaultPadding, kDefaultPadding);
  readerLayout->addWidget(measured_, 0, Qt::AlignTop);
  reader->setMaximumHeight(100);
  measuredBox_ = bordered(reader, Qt::black, 2);
  // The 100 of the reader plus a border of 2 above and 2 below.
  measuredBox_->setMaximumHeight(100 + 4);
  // eventFilter recognises the reader through measuredBox_, which is therefore assigned before the
  // filter is installed.
  reader->installEventFilter(this);
  column_->addWidget(measuredBox_);

  // 4. the import area
  import_ = new QPushButton(QStringLiteral("Import"));
  borderedProminent(import_);
  // The click only sets the flag; the importer created next observes it and does the opening.
  connect(import_, &QPushButton::clicked, this, [this] { importing_.set(true); });
  importer_ = new FileImporter(import_, importing_, [this](const ImportResult& r) { importCompleted(r); });
  auto* importBox = bordered(import_, Qt::blue, 2, kDefaultPadding);
  alert_ = new AlertModifier(
      importBox, QStringLiteral("!!  Alert !!"),
      [this] { return myerror_ ? myerror_->localizedDescription() : QStringLiteral("??"); }, showalert_);
  column_->addWidget(importBox, 0, Qt::AlignHCenter);
  // This stretch must remain the last entry of the column: buildResultSection inserts the results
  // just before it by counting from the end.
  column_->addStretch();
}

// Indexes 1 to 3 give the bindings of the prompted fields; any other index gives that of the
// measured field.
Binding<QString> ImportingExampleView::textstring(int index) const {
  switch (index) {
    case 1:
      return textstring1_;
    case 2:
      return textstring2_;
    case 3:
      return textstring3_;
    default:
      return textstring_;
  }
}

// Empties the group and fills it again for the mode in donew_: three prompted fields tied to
// bindings, or three MyTextFieldOLD2 widgets that are given none. The bindings belong to the view
// and not to the deleted widgets, so they outlive a toggle.
void ImportingExampleView::buildTextFields() {
  QLayout* layout = group_->layout();
  // takeAt passes ownership of the item to the caller, so the item is deleted along with its
  // widget. Deleting the bordered frame also deletes the field inside it.
  while (QLayoutItem* item = layout->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  auto add = [layout](QWidget* field, int width = -1) {
    auto* box = bordered(field, Qt::red, 2, kDefaultPadding);
    // The width applies to the field and not to its frame: 200 for the field makes the frame's
    // layout ask for 200 + 2 * (16 + 2) = 236.
    if (width > 0) field->setFixedWidth(width);
    layout->addWidget(box);
    layout->setAlignment(box, Qt::AlignHCenter);
  };
  if (donew_) {
    const struct {
      const char* prompt;
      Binding<QString> text;
      const char* name;
      int width;
    } fields[] = {
        {"prompt for 1111", textstring1_, "textstring1", 200},
        {"prompt for 222", textstring2_, "textstring2", -1},
        {"prompt for 333333", textstring3_, "textstring3", -1},
    };
    for (const auto& f : fields) {
      // Copies for the closure below, which runs on submit, long after the local `fields` array is
      // gone.
      Binding<QString> text = f.text;
      const QString name = QString::fromLatin1(f.name);
      add(new MyTextField2(QString::fromLatin1(f.prompt), Qt::black, text,
                           [text, name] { print(QStringLiteral("on submit for %1 = %2").arg(name, text.get())); }),
          f.width);
    }
  } else {
    auto* first = new MyTextFieldOLD2;
    first->setFixedHeight(50);
    add(first, 200);
    auto* second = new MyTextFieldOLD2;
    second->setFixedHeight(60);
    add(second);
    auto* third = new MyTextFieldOLD2;
    third->setMaximumHeight(100);
    add(third);
  }
}

bool ImportingExampleView::eventFilter(QObject* watched, QEvent* event) {
  // The reader is not kept in a member; it is found as the one direct child widget of its bordered
  // frame. A widget added directly to that frame could break this lookup.
  auto* reader = measuredBox_ ? measuredBox_->findChild<QWidget*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
  if (watched == reader) {
    // The first show is reported once. Resizes before it are ignored, so layout passes made while
    // the screen is being built print nothing.
    if (event->type() == QEvent::Show && !measuredShown_) {
      measuredShown_ = true;
      print(QStringLiteral("onAppear - REGULAR textfield geometry.size = ") + defaultText(QSizeF(reader->size())));
    } else if (event->type() == QEvent::Resize && measuredShown_) {
      auto* resize = static_cast<QResizeEvent*>(event);
      if (resize->oldSize() != resize->size())
        print(QStringLiteral("REGULAR textfield geometry.size = ") + defaultText(QSizeF(resize->size())));
    }
  }
  // The events are only observed: they go on to the base class and are not consumed here.
  return QWidget::eventFilter(watched, event);
}

// Receives the outcome from FileImporter. A failure returns early, which leaves itemurls_ and the
// result section of an earlier import in place; a success replaces both.
void ImportingExampleView::importCompleted(const ImportResult& result) {
  print(QStringLiteral("user result:"));
  print(result.description());
  if (result.error) {
    print(result.error->localizedDescription());
    // Stored before the flag is set, because setting the flag opens the alert and the alert's
    // message is read from myerror_.
    myerror_ = result.error;
    showalert_.set(true);
    return;
  }
  const QList<QUrl> urls = result.urls.value_or(QList<QUrl>());
  QStringList listed;
  for (const QUrl& url : urls) listed << url.toString(QUrl::FullyEncoded);
  print(QStringLiteral("[%1]").arg(listed.join(QStringLiteral(", "))));
  itemurls_ = urls;  // the picked files themselves: nothing is copied
  buildResultSection();
}

// Gives nullopt both when nothing has been imported and when no file reads as a picture, so a
// returned list has at least one entry. The files are read again on each call, on the caller's
// thread.
std::optional<QList<QByteArray>> ImportingExampleView::loadImages() const {
  if (!itemurls_) return std::nullopt;
  QList<QByteArray> converted = jpegPictures(*itemurls_, nullptr);
  if (converted.isEmpty()) return std::nullopt;
  return converted;
}

// Discards the old section and builds a new one from itemurls_: the paths, a link for the files, a
// place for the JPEG link and the button for the sharing sheet. The JPEG link is added later by
// offerJpegItems, once the conversion is done.
void ImportingExampleView::buildResultSection() {
  // Deleting the section destroys its child widgets too, so the members that pointed at them are
  // reset right after.
  delete result_;
  paths_.clear();
  fileShare_ = nullptr;
  imageShare_ = nullptr;
  imageShareText_ = nullptr;
  sharingButton_ = nullptr;
  if (!itemurls_) {
    result_ = nullptr;
    return;
  }
  result_ = new QWidget;
  result_->setObjectName(QStringLiteral("resultSection"));
  auto* column = new QVBoxLayout(result_);
  column->setAlignment(Qt::AlignHCenter);

  // the picked files
  auto* list = new QWidget(result_);
  auto* listLayout = new QVBoxLayout(list);
  listLayout->setContentsMargins(kDefaultPadding, kDefaultPadding, kDefaultPadding, kDefaultPadding);
  auto* heading = new QLabel(QStringLiteral("User Selected:"), list);
  heading->setStyleSheet(QStringLiteral("font-weight: bold; padding: 5px;"));
  listLayout->addWidget(heading, 0, Qt::AlignHCenter);
  for (const QUrl& url : *itemurls_) {
    auto* path = new QLabel(url.toLocalFile(), list);
    path->setTextFormat(Qt::PlainText);
    path->setTextInteractionFlags(Qt::TextSelectableByMouse);
    paths_ << path;
    listLayout->addWidget(path, 0, Qt::AlignHCenter);
  }
  column->addWidget(list);

  // the files themselves
  fileShare_ = new ShareLink(*itemurls_, result_);
  column->addWidget(fileShare_, 0, Qt::AlignHCenter);

  // the pictures as JPEG items: every picked file that reads as a picture,
  // previewed by the first of them. They are read and converted on the
  // picture pool and offered when they come; the place stays empty until
  // then.
  if (itemurls_->isEmpty()) {
    imageShareText_ = new QLabel(QStringLiteral("unable to get url..."), result_);
    column->addWidget(imageShareText_, 0, Qt::AlignHCenter);
  } else {
    // An empty widget holds the position between the file link and the sharing button, so the late
    // JPEG link does not land at the end of the column.
    auto* place = new QWidget(result_);
    place->setObjectName(QStringLiteral("jpegSharePlace"));
    auto* placeLayout = new QVBoxLayout(place);
    placeLayout->setContentsMargins(0, 0, 0, 0);
    column->addWidget(place, 0, Qt::AlignHCenter);
    // Numbers the conversions so that an outdated one can be told apart. If a first import takes 1
    // and a second takes 2 before the first is done, the first answer finds 1 != 2 and is dropped.
    const int asked = ++conversions_;
    // The work gets its own copy of the list, since itemurls_ may be replaced by another import
    // while it runs.
    const QList<QUrl> picked = *itemurls_;
    QPointer<QWidget> target(place);
    // The work is split in two: the outer function reads and scales the pictures without touching
    // widgets, and the function it returns delivers them to the screen.
    runPictureWork(this, [this, picked, asked, target]() -> std::function<void()> {
      QImage first;
      const QList<QByteArray> images = jpegPictures(picked, &first);
      // The preview as large as it is shown, made here rather than on the
      // window's thread.
      if (std::max(first.width(), first.height()) > kPreviewSide)
        first = first.scaled(kPreviewSide, kPreviewSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
      return [this, asked, target, images, first] {
        // The number rejects answers of an older import, and the guarded pointer covers a place
        // widget that has been deleted in the meantime.
        if (asked == conversions_ && target) offerJpegItems(target, images, first);
      };
    });
  }

  // the older sharing services
  sharingButton_ = new QPushButton(QStringLiteral("share using older method..."), result_);
  sharingButton_->setIcon(
      QIcon(symbolImage(QStringLiteral("square.and.arrow.up"), palette().color(QPalette::HighlightedText), 16)));
  borderedProminent(sharingButton_);
  connect(sharingButton_, &QPushButton::clicked, this, [this] {
    showsharing_ = true;
    presentSharingSheet();
  });
  column->addWidget(sharingButton_, 0, Qt::AlignHCenter);

  // after the import area, before the closing stretch
  column_->insertWidget(column_->count() - 1, result_);
}

// Fills the reserved place with either a message, when no picked file could be converted, or one
// link that shares all converted pictures. It adds to the place without clearing it, so it is
// meant to run once per place.
void ImportingExampleView::offerJpegItems(QWidget* place, const QList<QByteArray>& images, const QImage& first) {
  if (images.isEmpty()) {
    imageShareText_ = new QLabel(QStringLiteral("unable to get CPImage(contentsOf: url)..."), place);
    place->layout()->addWidget(imageShareText_);
    place->layout()->setAlignment(imageShareText_, Qt::AlignHCenter);
    return;
  }
  QList<TransferableImage> items;
  for (const QByteArray& bytes : images) items << TransferableImage{bytes};
  imageShare_ = new ShareLink(items, kPreviewTitle, first, place);
  place->layout()->addWidget(imageShare_);
  place->layout()->setAlignment(imageShare_, Qt::AlignHCenter);
}

void ImportingExampleView::presentSharingSheet() {
  // One sheet at a time: a click while a sheet exists changes nothing.
  if (sheet_) return;
  auto* sheet = new QDialog(this);
  sheet->setObjectName(QStringLiteral("sharingSheet"));
  sheet->setWindowModality(Qt::WindowModal);
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  auto* layout = new QVBoxLayout(sheet);
  // With an empty selection the sheet holds just the Done button. The value 20 is the icon side
  // used by the service buttons.
  if (itemurls_ && !itemurls_->isEmpty()) layout->addWidget(new ShareSheet(*itemurls_, 20, sheet));
  // The sheet's own way out (Escape closes it too).
  auto* done = new QPushButton(QStringLiteral("Done"), sheet);
  connect(done, &QPushButton::clicked, sheet, &QDialog::accept);
  layout->addWidget(done, 0, Qt::AlignRight);
  // finished is emitted for Done and for Escape alike, so the flag is reset on either way out.
  connect(sheet, &QDialog::finished, this, [this] { showsharing_ = false; });
  sheet_ = sheet;
  sheet->open();
}

}  // namespace vp
