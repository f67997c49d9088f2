/*
 * Builds the application's main screen: a yellow root page with a sectioned list, inside a
 * navigation stack that opens a screen for the row chosen. A row's identifier travels from the
 * list item to the stack, which calls back into destination() to build the screen and attach its
 * watchers. Those watchers record the current identifier in a map kept as a property of the
 * top-level window, where the show handlers of the list and of the whole view read it again. That
 * stored value is a single string, separate from the stack's own path.
 */
#include "app/MainContentView.h"

#include "app/PathStore.h"
#include "platform/MainQueue.h"
#include "platform/Print.h"
#include "platform/PropertyList.h"
#include "views/CommandChannel.h"
#include "views/PushedScreenModifiers.h"

#include <QEvent>
#include <QVBoxLayout>

namespace vp {

namespace {

const QString kNavigationPathKey = QStringLiteral("navigationpath");
constexpr int kIdentifierRole = Qt::UserRole + 1;

// Turns the identifiers "draggable" and "zoomshift" into NavigationPath(["draggable",
// "zoomshift"]); an empty path gives NavigationPath([]).
QString describePath(const QStringList& path) {
  QStringList quoted;
  for (const QString& id : path) quoted << '"' + id + '"';
  return QStringLiteral("NavigationPath([%1])").arg(quoted.join(QStringLiteral(", ")));
}

// Runs `onShow` / `onHide` when the watched widget is shown or hidden.
class AppearWatcher : public QObject {
 public:
  // The target is also the QObject parent, so the watcher is deleted along with the widget it
  // watches and needs no other owner.
  AppearWatcher(QWidget* target, std::function<void()> onShow, std::function<void()> onHide)
      : QObject(target), onShow_(std::move(onShow)), onHide_(std::move(onHide)) {
    target->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != parent()) return false;
    if (event->type() == QEvent::Show && onShow_) onShow_();
    if (event->type() == QEvent::Hide && onHide_) onHide_();
    // False lets the event go on to the widget, which must still handle its own showing and
    // hiding.
    return false;
  }

 private:
  std::function<void()> onShow_;
  std::function<void()> onHide_;
};

}  // namespace

// The map belongs to the top-level window, so views in one window share it. A missing property
// reads as an empty map and a missing key as an invalid QVariant, which callers treat differently
// from a stored empty string. A view without a parent is its own window, so what it stores before
// being placed in another one stays behind on the view.
QVariant sceneStorageValue(const QWidget* view, const QString& key) {
  return view->window()->property("vpSceneStorage").toMap().value(key);
}

void setSceneStorageValue(QWidget* view, const QString& key, const QVariant& value) {
  QWidget* window = view->window();
  // The property hands out a copy of the map, so it has to be written back after the insert; the
  // other keys survive because the whole map is read first.
  QVariantMap storage = window->property("vpSceneStorage").toMap();
  storage.insert(key, value);
  window->setProperty("vpSceneStorage", storage);
}

MainContentView::MainContentView(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("MainContentView"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  stack_ = new NavigationStack(this);
  layout->addWidget(stack_);

  // The root: a purple heading over the list, on yellow to the edges.
  auto* root = new QWidget;
  root->setObjectName(QStringLiteral("mainListRoot"));
  root->setAutoFillBackground(true);
  QPalette yellow = root->palette();
  // Both roles are needed: the root widget fills itself with Window, while the list, which gets
  // the same palette below, paints its viewport with Base.
  yellow.setColor(QPalette::Window, Qt::yellow);
  yellow.setColor(QPalette::Base, Qt::yellow);
  root->setPalette(yellow);
  auto* rootLayout = new QVBoxLayout(root);
  rootLayout->setContentsMargins(0, 0, 0, 0);
  heading_ = new QLabel(QStringLiteral("optional title"));
  heading_->setObjectName(QStringLiteral("mainListHeading"));
  heading_->setAlignment(Qt::AlignCenter);
  QFont title3 = heading_->font();
  title3.setPointSizeF(title3.pointSizeF() * 1.15);
  heading_->setFont(title3);
  QPalette purple = heading_->palette();
  purple.setColor(QPalette::WindowText, QColor(0xAF, 0x52, 0xDE));
  heading_->setPalette(purple);
  rootLayout->addWidget(heading_);

  list_ = new QListWidget;
  list_->setObjectName(QStringLiteral("mainList"));
  list_->setPalette(yellow);
  list_->setFrameShape(QFrame::NoFrame);
  rootLayout->addWidget(list_);
  list_->setSelectionMode(QAbstractItemView::NoSelection);
  for (const Section& section : sections()) {
    auto* header = new QListWidgetItem(section.header, list_);
    header->setFlags(Qt::ItemIsEnabled);
    QFont f = list_->font();
    f.setBold(true);
    // The match is on the header text from sections(), so renaming that section there loses the
    // red, larger style. With a 10-point list font this header becomes 12 points.
    if (section.header == QLatin1String("HOME")) {
      f.setPointSizeF(f.pointSizeF() * 1.2);
      header->setForeground(Qt::red);
    } else {
      header->setForeground(list_->palette().color(QPalette::PlaceholderText));
    }
    header->setFont(f);
    for (const Row& row : section.rows) {
      auto* item = new QListWidgetItem(row.title, list_);
      // The identifier is what marks an item as a row. Headers are given none, and the click
      // handlers and rowItem() rely on that to skip them.
      item->setData(kIdentifierRole, row.identifier);
    }
  }
  connect(list_, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
    const QString id = item->data(kIdentifierRole).toString();
    if (!id.isEmpty()) stack_->push(id);
  });
  connect(list_, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) {
    const QString id = item->data(kIdentifierRole).toString();
    // Activation comes from the keyboard or a double click, and on some platforms from the same
    // single click that emits itemClicked. The depth test keeps that second signal from pushing
    // the screen again once the click has pushed it.
    if (!id.isEmpty() && stack_->depth() == 0) stack_->push(id);
  });
  list_->installEventFilter(this);
  // The view filters its own events as well as the list's, so eventFilter() has to tell the two
  // apart by the watched object.
  installEventFilter(this);
  stack_->setRoot(root);

  // The context is filled before the callback is set, because destination() passes it to the
  // screens it builds.
  routeContext_.path = stack_;
  routeContext_.isdummyPresented = isdummyPresented;
  routeContext_.showcloudview = showcloudview;
  stack_->setDestination([this](const QString& id) { return destination(id); });
}

MainContentView::~MainContentView() = default;

// Called from the constructor, so the two titles carrying w and h keep the values of that moment.
// The format gives six decimals: 300 and 200 would read "300.000000,200.000000".
std::vector<MainContentView::Section> MainContentView::sections() const {
  const QString size = QString::asprintf("%f,%f", w, h);
  return {
      {QStringLiteral("HOME"),
       {{QStringLiteral("Test Draggable"), QStringLiteral("draggable")},
        {QStringLiteral("zoom shift test"), QStringLiteral("zoomshift")},
        {QStringLiteral("zoom shift TESTING"), QStringLiteral("zoomshifttest")},
        {QStringLiteral("layouttest"), QStringLiteral("layouttest")},
        {QStringLiteral("TestDraggingListView"), QStringLiteral("dragginglist")},
        {QStringLiteral("TestExternalDisplay"), QStringLiteral("externaldisplay")},
        {QStringLiteral("Test Bonjour"), QStringLiteral("testbonjour")},
        {QStringLiteral("Test Bonjour_VNT"), QStringLiteral("testbonjourvnt")},
        {QStringLiteral("Test CryptoKit"), QStringLiteral("testcrypto")},
        {QStringLiteral("Test iCloud Ubiquitous"), QStringLiteral("testicloud")},
        {QStringLiteral("Test iCloud secure"), QStringLiteral("testicloudsecure")},
        {QStringLiteral("Test FolderPicker"), QStringLiteral("testfolderpicker")},
        {QStringLiteral("Test ToDo With Server"), QStringLiteral("testtodo")},
        {QStringLiteral("Test Toast"), QStringLiteral("testtoast")}}},
      {QStringLiteral("Quendarine"),
       {{QStringLiteral("Quendarine Login..."), QStringLiteral("quendarine")},
        {QStringLiteral("Quendarine Login TEST..."), QStringLiteral("quendarinetest")},
        {QStringLiteral("Quendarine Settings..."), QStringLiteral("quendarinesettings")},
        {QStringLiteral("test uploader..."), QStringLiteral("testuploader")},
        {QStringLiteral("test uploader2..."), QStringLiteral("testuploader2")},
        {QStringLiteral("test memory..."), QStringLiteral("testmemory")}}},
      {QStringLiteral("More"),
       {{QStringLiteral("image cropper"), QStringLiteral("imagecropper")},
        {QStringLiteral("CroppingContentView"), QStringLiteral("cropping")},
        {QStringLiteral("More Marching Ants"), QStringLiteral("marchingants")},
        {QStringLiteral("test pushing"), QStringLiteral("testpush")}}},
      {QStringLiteral("More"),
       {{QStringLiteral("TestCollectionView = ") + size, QStringLiteral("collectionview")},
        {QStringLiteral("StoryBoardView = ") + size, QStringLiteral("storyboardview")},
        {QStringLiteral("Pick A File..."), QStringLiteral("filepicker")},
        {QStringLiteral("TestWebView..."), QStringLiteral("webview")}}},
      {QStringLiteral("MacOS"), {{QStringLiteral("TestMouseView"), QStringLiteral("testmouse")}}},
  };
}

// The title must match in full, including the size text that some rows carry. Headers are passed
// over even when their text matches, the first of several equal rows wins, and no match gives
// nullptr.
QListWidgetItem* MainContentView::rowItem(const QString& title) const {
  for (int i = 0; i < list_->count(); ++i) {
    QListWidgetItem* item = list_->item(i);
    if (item->text() == title && !item->data(kIdentifierRole).toString().isEmpty()) return item;
  }
  return nullptr;
}

QVariant MainContentView::navigationPath() const { return sceneStorageValue(this, kNavigationPathKey); }

void MainContentView::setNavigationPath(const QString& value) {
  setSceneStorageValue(this, kNavigationPathKey, value);
}

// Builds the screen for an identifier and ties it to the stored path: opening "draggable" stores
// "draggable", and hiding that screen stores an empty string.
QWidget* MainContentView::destination(const QString& identifier) {
  QWidget* screen = retrieveView(identifier, true, routeContext_);
  onNotification(screen, myCustomNotification2, nullptr, [](const Notification& n) {
    print(QStringLiteral("no action...for notification:"));
    print(describeNotification(n));
  });
  withDismissButton(screen, Qt::white,
                    [] { print(QStringLiteral("do something extra in just before dismissing...")); });
  // The watcher lives as long as the screen, which may outlast this view, so the callbacks hold a
  // guarded pointer and do nothing once the view is gone.
  QPointer<MainContentView> self(this);
  new AppearWatcher(
      screen,
      [self, identifier] {
        if (!self) return;
        print(QStringLiteral("on Appear for navigationpath222 = ") + describeOptional(self->navigationPath()));
        self->setNavigationPath(identifier);
      },
      [self] {
        if (!self) return;
        print(QStringLiteral("on Disappear for navigationpath222 = ") + describeOptional(self->navigationPath()));
        // A null QString still makes a valid QVariant, so the key counts as set and listShown()
        // does not put its default back.
        self->setNavigationPath(QString());
      });
  return screen;
}

bool MainContentView::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (watched == this && (type == QEvent::Show || type == QEvent::Hide)) outerShown(type == QEvent::Show);
  if (watched == list_ && type == QEvent::Show) listShown();
  return QWidget::eventFilter(watched, event);
}

// Can run many times, since Qt also sends Show and Hide when a window is restored or minimised;
// the path store is therefore created on the first appearance and kept.
void MainContentView::outerShown(bool appearing) {
  const QString phase = appearing ? QStringLiteral("ON APPEAR") : QStringLiteral("ON DISAPPEAR");
  print(QStringLiteral("Inside MainContentView->body .......%1 navigationPath = ").arg(phase) +
        describeOptional(navigationPath()));
  print(QStringLiteral("Inside MainContentView->body .......%1 path = ").arg(phase) + describePath(stack_->path()));
  if (!appearing) return;
  if (!pathStore_) {
    pathStore_ = new PathStore(this);
    connect(pathStore_, &PathStore::pathChanged, this, [](const QStringList& path) {
      print(QStringLiteral("pathStore.path changed to: ") + describePath(path));
    });
  }
  if (navigationPath().isValid()) {
    QPointer<MainContentView> self(this);
    MainQueue::asyncAfter(0.5, [self] {
      if (!self) return;
      // Read again after the half second rather than captured, because a screen shown or hidden
      // meanwhile changes the stored value.
      const QVariant now = self->navigationPath();
      print(QStringLiteral("trying to go to ") + (now.isValid() ? now.toString() : QStringLiteral("nil")));
    });
  }
}

void MainContentView::listShown() {
  print(QStringLiteral(".onAppear check for startup app"));
  print(QStringLiteral("startup naviagtionPath: ") + describeOptional(navigationPath()));
  // The default applies while nothing has been stored in this window. It is just recorded here; no
  // screen is pushed. A stored empty string is left alone and leads to the message below.
  if (!navigationPath().isValid()) setNavigationPath(QStringLiteral("dragginglist"));
  if (navigationPath().toString().isEmpty()) print(QStringLiteral("starting with NO navigationPath..."));
}

}  // namespace vp
