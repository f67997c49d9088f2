/*
 * Lets the user choose a folder, remembers it as a bookmark under a user-defaults key and shows it
 * in a row of widgets. showFolderPanel opens the dialog, and pickFolder passes its answer on
 * through the main queue. FolderViewModel holds the current folder, writes changes to the store
 * and follows changes made there by others; FolderViewX draws that model and sends picks and
 * clears back to it. FolderSelector is a separate holder without a view, which runs its own panel
 * and does not listen to the store. An empty optional stands for no folder throughout.
 */
#include "helpers/FolderSelection.h"

#include "views/ElidedLabel.h"

#include "platform/MainQueue.h"
#include "platform/NotificationCenter.h"
#include "platform/Print.h"
#include "platform/UserDefaults.h"
#include "helpers/Workspace.h"

#include <QDir>
#include <QFileDialog>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QScopedValueRollback>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace vp {

namespace {

// The class name "vp::FolderViewX" is cut after the last "::" to "FolderViewX"; no object at all
// gives "View".
QString typeNameOf(const QObject* object) {
  if (!object) return QStringLiteral("View");
  QString name = QString::fromLatin1(object->metaObject()->className());
  const int colons = name.lastIndexOf(QLatin1String("::"));
  return colons >= 0 ? name.mid(colons + 2) : name;
}

QString line(const QString& type, const QString& operation, const QString& tail) {
  return QStringLiteral("Inside ") + type + QStringLiteral("->") + operation + tail;
}

QString describeOptionalURL(const std::optional<QUrl>& url) {
  return url ? QStringLiteral("Optional(%1)").arg(url->toString(QUrl::FullyEncoded)) : QStringLiteral("nil");
}

}  // namespace

// Returns at once; the answer comes later through `onAnswer`, empty when the user cancels. The
// panel has no parent and deletes itself when closed, so a caller must not keep the returned
// pointer beyond that.
QWidget* showFolderPanel(const QString& title, FolderCallback onAnswer) {
  auto* panel = new QFileDialog(nullptr, title);
  panel->setObjectName(QStringLiteral("folderPanel"));
  panel->setAttribute(Qt::WA_DeleteOnClose);
  panel->setWindowModality(Qt::NonModal);
  panel->setFileMode(QFileDialog::Directory);
  panel->setOption(QFileDialog::ShowDirsOnly, true);
  panel->setAcceptMode(QFileDialog::AcceptOpen);
  panel->setLabelText(QFileDialog::Accept, QStringLiteral("Use This Folder"));
  panel->setToolTip(title);
  QObject::connect(panel, &QFileDialog::finished, panel, [panel, onAnswer = std::move(onAnswer)](int result) {
    std::optional<QUrl> picked;
    const QList<QUrl> urls = panel->selectedUrls();
    // An accepted panel without a usable URL is treated like a cancelled one, so a folder passed
    // to the callback is a valid, non-empty URL.
    if (result == QDialog::Accepted && !urls.isEmpty() && urls.first().isValid() && !urls.first().isEmpty())
      picked = urls.first();
    if (onAnswer) onAnswer(picked);
  });
  panel->show();
  return panel;
}

void pickFolder(const QObject* view, const QString& title, FolderCallback onPicked) {
  // The name is taken now because the view may be gone by the time the panel answers.
  const QString type = typeNameOf(view);
  QPointer<const QObject> guard(view);
  // A QPointer is null both when no view was given and when the view has died since. This flag
  // tells the two apart: without a view the answer is still delivered, while for a dead view it is
  // dropped and `onPicked` is not called.
  const bool hadView = view != nullptr;
  showFolderPanel(title, [type, guard, hadView, onPicked = std::move(onPicked)](const std::optional<QUrl>& url) {
    if (hadView && !guard) return;
    if (url) {
      MainQueue::async(
          [type, url, onPicked] {
            print(line(type, QStringLiteral("pickFolder(title:onPicked:)"), QStringLiteral(" .....user picked something...")));
            if (onPicked) onPicked(url);
          },
          guard.data());
    } else {
      print(line(type, QStringLiteral("pickFolder(title:onPicked:)"), QStringLiteral(" .....user cancelled...")));
      MainQueue::async(
          [onPicked] {
            if (onPicked) onPicked(std::nullopt);
          },
          guard.data());
    }
  });
}

// ---------------------------------------------------------------------------
// FolderViewModel

FolderViewModel::FolderViewModel(const QString& userDefaultsKey, QObject* parent)
    : QObject(parent), userDefaultsKey_(userDefaultsKey) {
  print(line(QStringLiteral("FolderViewModel"), QStringLiteral("init(userDefaultsKey:)"), QStringLiteral(" .......")));
  UserDefaults& store = UserDefaults::standard();
  // Connected before loadBookmark(), so that a bookmark removed while loading is noticed too.
  // Other keys are ignored, and `storing_` keeps this object's own writes from coming back as
  // outside changes.
  connect(&store, &UserDefaults::changed, this, [this](const QString& key) {
    if (key == userDefaultsKey_ && !storing_) followStore();
  });
  loadBookmark();
  // Made while the store waits for its file, the row shows what the store
  // learns once it knows its values.
  if (!store.knowsItsValues()) store.whenItKnowsItsValues(this, [this] { followStore(); });
}

FolderViewModel::~FolderViewModel() {
  print(line(QStringLiteral("FolderViewModel"), QStringLiteral("deinit"), QStringLiteral(" .......")));
}

void FolderViewModel::loadBookmark() {
  print(line(QStringLiteral("FolderViewModel"), QStringLiteral("loadBookmark()"),
             QStringLiteral(" .....userDefaultsKey = ") + userDefaultsKey_ + QStringLiteral("..")));
  if (const std::optional<QUrl> folder = restoreBookmarkedFolder(userDefaultsKey_)) {
    // Goes through the normal setter, so the bookmark is written afresh and the change is
    // announced even though the folder came from the store.
    setFolderURL(folder);
  } else {
    print(line(QStringLiteral("FolderViewModel"), QStringLiteral("loadBookmark()"),
               QStringLiteral(" ....CANNOT CONVER BOOKMARK -> ") + userDefaultsKey_ + QStringLiteral("..")));
  }
}

// Brings the shown folder in line with the store after an outside change. It first resolves the
// bookmark without starting access, and only a folder that differs from the shown one is restored
// in full, so repeated signals for the same folder do not raise its access count.
void FolderViewModel::followStore() {
  const std::optional<QByteArray> data = UserDefaults::standard().data(userDefaultsKey_);
  std::optional<QUrl> stored;
  if (data) {
    try {
      stored = resolveBookmarkData(*data).url;
    } catch (const DomainError&) {
    }
    // A folder not shown yet is restored as at the start (a bookmark that
    // no longer resolves is removed, which comes back here).
    if (stored != folderURL_) stored = restoreBookmarkedFolder(userDefaultsKey_);
  }
  // If the restore removed a bad bookmark, the nested call has already cleared `folderURL_` and
  // announced it; the outer call then finds both empty and stops here instead of announcing it
  // twice.
  if (stored == folderURL_) return;
  // Assigned directly: setFolderURL would write the store again in answer to a change of the
  // store.
  folderURL_ = stored;
  emit folderChanged(folderURL_);
  NotificationCenter::defaultCenter().post(
      folderURLChanged, this,
      {{userDefaultsKey_, stored ? stored->toString(QUrl::FullyEncoded) : userDefaultsKey_}});
}

// Sets the folder, updates the store and announces the change, in that order, so listeners find
// both up to date. The notification maps the key to the new URL, or to the key itself when the
// folder was cleared: for the key "input", {"input": "input"} means no folder.
void FolderViewModel::setFolderURL(const std::optional<QUrl>& url) {
  folderURL_ = url;
  // Makes the handler connected in the constructor ignore the write below; the old value comes
  // back on leaving the method, also by an exception.
  const QScopedValueRollback storing(storing_, true);
  QString value;
  if (url) {
    print(QStringLiteral("set again..."));
    savetobookmark(*url, userDefaultsKey_);
    value = url->toString(QUrl::FullyEncoded);
  } else {
    print(line(QStringLiteral("FolderViewModel"), QStringLiteral("folderURL"),
               QStringLiteral(" .....cleared, removing ") + userDefaultsKey_ + QStringLiteral("..")));
    UserDefaults::standard().remove(userDefaultsKey_);
    value = userDefaultsKey_;
  }
  emit folderChanged(folderURL_);
  NotificationCenter::defaultCenter().post(folderURLChanged, this, {{userDefaultsKey_, value}});
}

// ---------------------------------------------------------------------------
// FolderSelector

FolderSelector::FolderSelector(const QString& userDefaultsKey, QObject* parent)
    : QObject(parent), userDefaultsKey_(userDefaultsKey) {
  const QString op = QStringLiteral("init(userDefaultsKey:)");
  print(line(QStringLiteral("FolderSelector"), op,
             QStringLiteral(" ....userDefaultsKey = ") + userDefaultsKey_ + QStringLiteral("...")));
  if (const std::optional<QUrl> folder = restoreBookmarkedFolder(userDefaultsKey_)) {
    print(line(QStringLiteral("FolderSelector"), op, QStringLiteral(" .......great - path exists...")));
    setFolderURL(folder);
  } else {
    print(line(QStringLiteral("FolderSelector"), op, QStringLiteral(" .......BAD????")));
  }
}

// Changes only the value held here and tells listeners. Unlike the setter of FolderViewModel it
// leaves the store alone, so pickFolder and clear() update the store themselves.
void FolderSelector::setFolderURL(const std::optional<QUrl>& url) {
  folderURL_ = url;
  emit folderChanged(folderURL_);
}

void FolderSelector::setError(const std::optional<DomainError>& error) {
  error_ = error;
  emit errorChanged(error_);
}

void FolderSelector::pickFolder(const QString& title, FolderCallback onPicked) {
  const QString op = QStringLiteral("pickFolder(title:onPicked:)");
  QPointer<FolderSelector> self(this);
  showFolderPanel(title, [self, op, onPicked = std::move(onPicked)](const std::optional<QUrl>& url) {
    // The selector may be destroyed while the panel is open; the answer is then dropped without
    // calling `onPicked`.
    if (!self) return;
    auto answer = [onPicked](const std::optional<QUrl>& u) {
      if (onPicked) onPicked(u);
    };
    if (!url) {
      print(line(QStringLiteral("FolderSelector"), op, QStringLiteral(" .....user cancelled...")));
      MainQueue::async([answer] { answer(std::nullopt); }, self.data());
      return;
    }
    QByteArray data;
    try {
      // Made before anything is changed, so a folder that cannot be bookmarked leaves the store
      // and the current folder as they were. The caller gets the same empty answer as for a
      // cancelled panel.
      data = createBookmarkData(*url, true);
    } catch (const DomainError& error) {
      print(line(QStringLiteral("FolderSelector"), op, QStringLiteral(" .....FAILED to save bookmark...")));
      print(error.description());
      MainQueue::async([answer] { answer(std::nullopt); }, self.data());
      return;
    }
    UserDefaults::standard().set(self->userDefaultsKey_, data);
    // Needed because the bookmark is stored directly here and not through savetobookmark, which
    // would start access itself.
    startAccessingSecurityScopedResource(*url);
    // The store already holds the new bookmark at this point, while `folderURL_` and the caller's
    // callback follow only when the main queue runs this.
    MainQueue::async(
        [self, op, url, answer] {
          print(line(QStringLiteral("FolderSelector"), op, QStringLiteral(" .....user picked url:")));
          print(url->toString(QUrl::FullyEncoded));
          self->setFolderURL(url);
          answer(url);
        },
        self.data());
  });
}

void FolderSelector::clear() {
  // Must come first: setFolderURL below forgets the URL whose access is to be given back.
  if (folderURL_) stopAccessingSecurityScopedResource(*folderURL_);
  UserDefaults::standard().remove(userDefaultsKey_);
  setFolderURL(std::nullopt);
}

// ---------------------------------------------------------------------------
// FolderViewX

FolderViewX::FolderViewX(const QString& title, const QString& buttonstring, FolderViewModel* viewModel,
                         FolderCallback onpicked, QWidget* parent)
    : QWidget(parent), title_(title), buttonstring_(buttonstring), viewModel_(viewModel), onpicked_(std::move(onpicked)) {
  // The model must not be null; the assertion is absent from release builds and the code below
  // uses the pointer unchecked.
  Q_ASSERT(viewModel_);
  // A model without a parent is adopted and dies with this row. One that has a parent stays with
  // its owner, which must keep it alive as long as the row.
  if (!viewModel_->parent()) viewModel_->setParent(this);

  // The title and the path on one line, the buttons beside them where the
  // row has the room, else on a line of their own below (fitRow()).
  row_ = new QBoxLayout(QBoxLayout::LeftToRight, this);
  row_->setSpacing(4);
  row_->setContentsMargins(0, 0, 0, 0);
  line_ = new QHBoxLayout;
  row_->addLayout(line_, 1);

  auto* titleLabel = new QLabel(title_, this);
  QFont bold = titleLabel->font();
  bold.setBold(true);
  titleLabel->setFont(bold);
  titleLabel->setContentsMargins(0, 0, 4, 0);
  line_->addWidget(titleLabel, 0, Qt::AlignVCenter);

  // A long path elides in its middle; the tooltip shows it whole.
  path_ = new ElidedLabel(this);
  path_->setObjectName(QStringLiteral("folderPath"));
  path_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  line_->addWidget(path_, 1, Qt::AlignVCenter);

  buttons_ = new QHBoxLayout;
  row_->addLayout(buttons_);
  pick_ = new QPushButton(buttonstring_, this);
  clear_ = new QPushButton(QStringLiteral("Clear"), this);
  reveal_ = new QPushButton(QStringLiteral("Reveal.."), this);
  for (QPushButton* b : {pick_, clear_, reveal_}) buttons_->addWidget(b, 0, Qt::AlignVCenter);

  connect(pick_, &QPushButton::clicked, this, &FolderViewX::pick);
  connect(clear_, &QPushButton::clicked, this, &FolderViewX::clear);
  connect(reveal_, &QPushButton::clicked, this, &FolderViewX::reveal);
  connect(viewModel_, &FolderViewModel::folderChanged, this, &FolderViewX::refresh);
  // The model may have loaded its folder before the connection above was made, so the first state
  // is read directly.
  refresh();
}

// Runs on each folderChanged signal. The Reveal button stays enabled without a folder, since
// reveal() does nothing then. The row is fitted again because the length of the new path decides
// how much room it needs.
void FolderViewX::refresh() {
  const std::optional<QUrl>& folder = viewModel_->folderURL();
  const QString text = folder ? QDir::toNativeSeparators(folder->toLocalFile()) : QStringLiteral("< No folder selected >");
  path_->setText(text);
  path_->setToolTip(folder ? text : QString());
  clear_->setEnabled(folder.has_value());
  fitRow();
}

QSize FolderViewX::minimumSizeHint() const {
  // The row may be as narrow as its buttons on their own line: it gives
  // way rather than widening what holds it.
  const QMargins m = contentsMargins();
  // Takes the wider of the two lines, not their sum: a title line of 90 and buttons of 250 ask for
  // 250 plus the margins, even while both stand side by side.
  const int width = std::max(line_->minimumSize().width(), buttons_->minimumSize().width());
  return QSize(width + m.left() + m.right(), QWidget::minimumSizeHint().height());
}

void FolderViewX::fitRow() {
  // Beside the path while it keeps the room for a few words of it.
  constexpr int kPathRoom = 120;
  const int pathNeed = std::min(kPathRoom, path_->fontMetrics().horizontalAdvance(path_->text()));
  // With a title line of 90, a path text of 300, spacing 4 and buttons of 250, the path counts as
  // 120 and the need is 464: a row 500 wide keeps the buttons beside, one 460 wide puts them
  // below. A path of 50 needs only 394.
  const int need = line_->minimumSize().width() + pathNeed + row_->spacing() + buttons_->sizeHint().width();
  const bool beside = contentsRect().width() >= need;
  const QBoxLayout::Direction direction = beside ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
  // Stops here when nothing changes, so that the layout pass caused by updateGeometry() below does
  // not set off another one.
  if (row_->direction() == direction) return;
  row_->setDirection(direction);
  // Below the path the buttons would otherwise spread over the full width; beside it they need no
  // alignment.
  row_->setAlignment(buttons_, beside ? Qt::Alignment() : Qt::AlignLeft);
  // One line and two lines differ in height, so the surrounding layout has to ask for the sizes
  // again.
  updateGeometry();
}

void FolderViewX::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  fitRow();
}

void FolderViewX::pick() {
  print(QStringLiteral("trying to pick a folder"));
  QPointer<FolderViewX> self(this);
  pickFolder(this, QStringLiteral("select"), [self](const std::optional<QUrl>& url) {
    if (!self) return;
    // A cancelled panel keeps the folder the user had chosen before.
    if (url) self->viewModel_->setFolderURL(url);
    print(QStringLiteral("User selected folder URL: ") + describeOptionalURL(url));
    // `self` is tested again because a listener of the change above may have destroyed the row.
    // The callback is not called for a cancelled panel, so an empty URL reaches it only from
    // clear() and means that the folder was removed.
    if (url && self && self->onpicked_) self->onpicked_(url);
  });
}

void FolderViewX::clear() {
  print(QStringLiteral("Inside FolderViewX->clear() ......."));
  viewModel_->setFolderURL(std::nullopt);
  if (onpicked_) onpicked_(std::nullopt);
}

void FolderViewX::reveal() {
  if (const std::optional<QUrl>& folder = viewModel_->folderURL()) Workspace::activateFileViewerSelecting({*folder});
}

void FolderViewX::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  print(QStringLiteral("FolderViewX.onAPPEAR..."));
}

void FolderViewX::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  print(QStringLiteral("FolderViewX.onDISAPPEAR..."));
}

}  // namespace vp
