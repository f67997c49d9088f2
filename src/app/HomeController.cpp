#include "app/HomeController.h"

#include "app/ErrorContentView.h"
#include "composition/LayoutRenderer.h"
#include "composition/PageSnapshot.h"
#include "composition/TestZoomShiftView.h"
#include "demos/HostedFormView.h"
#include "platform/Bundle.h"
#include "platform/MainQueue.h"
#include "platform/Print.h"
#include "views/GeometryReaders.h"
#include "views/PlatformExtensions.h"
#include "views/ShownPictures.h"
#include "views/WindowModifiers.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QUiLoader>
#include <QVBoxLayout>

namespace vp {

namespace {

QString address(const void* p) { return QStringLiteral("0x%1").arg(reinterpret_cast<quintptr>(p), 0, 16); }

QString describeView(const QWidget* w) {
  if (!w) return QStringLiteral("nil");
  return QStringLiteral("<%1: %2; frame = %3>")
      .arg(QString::fromLatin1(w->metaObject()->className()), address(w), defaultText(QRectF(w->geometry())));
}

QString describeSubviews(const QWidget* w) {
  QStringList parts;
  for (QObject* child : w->children())
    if (child->isWidgetType()) parts << describeView(static_cast<QWidget*>(child));
  return '[' + parts.join(QStringLiteral(", ")) + ']';
}

QString describeImage(const QImage& image) {
  return QStringLiteral("<QImage %1 Size={%2, %3}>").arg(address(&image)).arg(image.width()).arg(image.height());
}

QString describeParent(const Coordinator::Parent& p) {
  return QStringLiteral("PlatformViewControllerWrapper(storyboardName: \"%1\", viewControllerIdentifier: \"%2\", "
                        "isPresented: %3)")
      .arg(p.storyboardName, p.viewControllerIdentifier, p.isPresented.get() ? "true" : "false");
}

}  // namespace

// ---- coordinator ----

Coordinator::Coordinator(const Parent& p) {
  print(QStringLiteral("parent = ") + describeParent(p));
  parent = p;
  print(QStringLiteral("self.parent = ") + describeParent(parent));
}

void Coordinator::ibActionDismiss1(QObject*) {
  print(QStringLiteral("Inside Coordinator->ibActionDismiss1(_:) ......."));
  parent.isPresented.set(false);
}

// ---- the controller ----

YourPlatformViewController* YourPlatformViewController::instantiate(const QString& storyboardName,
                                                                    const QString& identifier, QObject* owner) {
  const QString path = Bundle::main().pathForResource(storyboardName, QStringLiteral("ui"));
  if (path.isEmpty()) {
    print(QStringLiteral("Unable to find the storyboard ") + storyboardName);
    return nullptr;
  }
  QFile file(path);
  // The interface files use Qt's own widgets only. A loader opens every
  // designer plugin in the library paths as it is made, the web engine's
  // among them, which would load the whole web engine with the home screen:
  // it is made while the paths are empty. Plugin folders already read stay
  // known, so putting the paths back costs nothing.
  const QStringList libraryPaths = QCoreApplication::libraryPaths();
  QCoreApplication::setLibraryPaths({});
  QUiLoader loader;
  QCoreApplication::setLibraryPaths(libraryPaths);
  QWidget* root = file.open(QIODevice::ReadOnly) ? loader.load(&file) : nullptr;
  if (!root) {
    print(QStringLiteral("Unable to load the storyboard %1: %2").arg(storyboardName, loader.errorString()));
    return nullptr;
  }
  QWidget* view = root->objectName() == identifier ? root : root->findChild<QWidget*>(identifier);
  if (!view) {
    print(QStringLiteral("No view controller %1 in the storyboard %2").arg(identifier, storyboardName));
    delete root;
    return nullptr;
  }
  if (view != root) {
    view->setParent(nullptr);
    delete root;
  }
  return new YourPlatformViewController(view, owner);
}

YourPlatformViewController::YourPlatformViewController(QWidget* view, QObject* owner) : QObject(owner), view_(view) {
  topview = view->findChild<QWidget*>(QStringLiteral("topview"));
  mytestview = view->findChild<QWidget*>(QStringLiteral("mytestview"));
  myhiddentestview = view->findChild<QWidget*>(QStringLiteral("myhiddentestview"));
  // Buttons named after an action send it.
  for (QAbstractButton* button : view->findChildren<QAbstractButton*>()) {
    const QByteArray name = button->objectName().toLatin1();
    if (!name.startsWith("ibAction")) continue;
    if (metaObject()->indexOfSlot(name + "(QObject*)") < 0) continue;
    connect(button, &QAbstractButton::clicked, this, [this, name, button] {
      QMetaObject::invokeMethod(this, name.constData(), Q_ARG(QObject*, button));
    });
  }
  view->installEventFilter(this);
  if (topview) topview->installEventFilter(this);
  if (mytestview) mytestview->installEventFilter(this);
  viewDidLoad();
}

YourPlatformViewController::~YourPlatformViewController() = default;

QString YourPlatformViewController::description() const {
  return QStringLiteral("<YourPlatformViewController: %1>").arg(address(this));
}

std::optional<QRectF> YourPlatformViewController::aspectFrame(const QSizeF& bounds) {
  const double W = bounds.width();
  const double H = bounds.height();
  if (!(W > 0 && H > 0)) return std::nullopt;
  double w = W;
  double h = W / desiredAspect;
  if (H < W / desiredAspect) {
    h = H;
    w = H * desiredAspect;
  }
  return QRectF((W - w) * 0.5, (H - h) * 0.5, w, h);
}

void YourPlatformViewController::viewDidLoad() {
  view_->setAutoFillBackground(true);
  QPalette pal = view_->palette();
  pal.setColor(QPalette::Window, Qt::white);
  view_->setPalette(pal);
  MainQueue::asyncAfter(0.2, [this] { ibActionDoHosted(nullptr); }, this);
}

void YourPlatformViewController::viewDidAppear() {
  if (!mytestview) return;
  mytestview->setAttribute(Qt::WA_StyledBackground);
  mytestview->setStyleSheet(QStringLiteral("#mytestview { border: 4px solid red; }"));
}

void YourPlatformViewController::viewDidLayout() {
  if (!topview || !mytestview) return;
  if (const auto frame = aspectFrame(QSizeF(topview->size()))) mytestview->setGeometry(frame->toRect());
}

bool YourPlatformViewController::eventFilter(QObject* watched, QEvent* event) {
  if (watched == view_ && event->type() == QEvent::Show) viewDidAppear();
  if (watched == topview && (event->type() == QEvent::Resize || event->type() == QEvent::Show)) viewDidLayout();
  if (watched->isWidgetType() && (event->type() == QEvent::Resize || event->type() == QEvent::Move)) {
    auto* target = static_cast<QWidget*>(watched);
    for (const QPointer<QWidget>& hosted : pinned_) {
      if (!hosted) continue;
      if (hosted->parentWidget() == target) {
        hosted->setGeometry(target->rect());
      } else if (target == mytestview && hosted->parentWidget() == view_) {
        const QRect inner = QRect(mytestview->mapTo(view_, QPoint(0, 0)), mytestview->size());
        hosted->setGeometry(inner.adjusted(20, 20, -20, -20));
      }
    }
  }
  return false;
}

void YourPlatformViewController::printLine(const char* action, const QString& tail) {
  print(QStringLiteral("Inside YourPlatformViewController->%1%2").arg(QString::fromLatin1(action), tail));
}

QWidget* YourPlatformViewController::hostZoomShift(QWidget* target) {
  auto* screen = new TestZoomShiftView(target);
  screen->setGeometry(target->rect());
  screen->show();
  target->installEventFilter(this);
  pinned_.emplace_back(screen);
  return screen;
}

bool YourPlatformViewController::saveSnapshot(const QImage& image, QString* path) {
  const std::optional<QUrl> url = getfulldestinationpurl(QStringLiteral("rendered-nsimage.jpg"));
  if (!url) return false;
  *path = url->toLocalFile();
  if (!saveAsJpg(image, *url)) {
    print(QStringLiteral("rendered-nsimage.jpg NOT SAVED... (%1)").arg(*path));
    return false;
  }
  print(QStringLiteral("rendered-nsimage.jpg SAVED..."));
  return true;
}

void YourPlatformViewController::ibActionRenderLayoutXml(QObject*) {
  printLine("ibActionRenderLayoutXml(_:)");
  // The page is drawn on the picture pool: the window's thread neither reads
  // nor decodes the pictures the layout names, nor waits for the decoding
  // budget. The closing line comes once the page is done.
  runPictureWork(this, [this]() -> std::function<void()> {
    testSampleLayoutMulti();
    return [this] { printLine("ibActionRenderLayoutXml(_:)", QStringLiteral(" ...CONE.......")); };
  });
}

void YourPlatformViewController::ibActionDismiss2(QObject*) {
  printLine("ibActionDismiss2(_:)");
  if (coordinator) coordinator->parent.isPresented.set(false);
}

void YourPlatformViewController::ibActionRenderTestView(QObject*) {
  printLine("ibActionRenderTestView(_:)");
  if (!mytestview) return;
  printLine("ibActionRenderTestView(_:)", QStringLiteral(" .......trying to render...."));
  const QImage image = asImage(mytestview);
  if (image.isNull()) return;
  print(QStringLiteral("myimage = ") + describeImage(image));
  QString path;
  if (!saveSnapshot(image, &path)) return;
  QPointer<QWidget> view = view_;
  MainQueue::asyncAfter(0.1, [view, path] {
    QDesktopServices::openUrl(QUrl::fromLocalFile(path));
    presentSimpleAlert(view, QStringLiteral("Great!"), QStringLiteral("Image saved to:\n") + path,
                       QStringLiteral("OK"), [] { print(QStringLiteral("OK button tapped")); });
  });
}

void YourPlatformViewController::renderHosted(QWidget* target) {
  if (!target) return;
  hostZoomShift(target);
  print(QStringLiteral("testview = ") + describeView(target));
  print(QStringLiteral("testview.subviews = ") + describeSubviews(target));
  const QImage image = asImage(target);
  if (image.isNull()) return;
  print(QStringLiteral("myimage = ") + describeImage(image));
  QString path;
  if (saveSnapshot(image, &path))
    MainQueue::asyncAfter(0.1, [path] { QDesktopServices::openUrl(QUrl::fromLocalFile(path)); });
}

void YourPlatformViewController::ibActionDoRenderOffscreen(QObject*) {
  printLine("ibActionDoRenderOffscreen(_:)");
  renderHosted(myhiddentestview);
}

void YourPlatformViewController::ibActionDoRenderOffscreenWORKED(QObject*) {
  printLine("ibActionDoRenderOffscreenWORKED(_:)");
  renderHosted(mytestview);
}

void YourPlatformViewController::ibActionClearOffscreen(QObject*) {
  printLine("ibActionClearOffscreen(_:)");
  for (QWidget* target : {myhiddentestview.data(), mytestview.data()}) {
    if (!target) continue;
    for (QWidget* child : target->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) delete child;
  }
}

void YourPlatformViewController::ibActionDoHosted33(QObject*) {
  printLine("ibActionDoHosted33(_:)");
  if (!mytestview) return;
  hostZoomShift(mytestview);
  print(QStringLiteral("testview = ") + describeView(mytestview));
  print(QStringLiteral("testview.bounds = ") + defaultText(QRectF(mytestview->rect())));
  print(QStringLiteral("testview.frame = ") + defaultText(QRectF(mytestview->geometry())));
  print(QStringLiteral("testview.subviews = ") + describeSubviews(mytestview));
}

void YourPlatformViewController::ibActionDoHosted22(QObject*) {
  printLine("ibActionDoHosted22(_:)");
  auto* screen = new TestZoomShiftView(view_);
  screen->setGeometry(view_->rect());
  screen->show();
  if (!mytestview) return;
  pinned_.emplace_back(screen);
  const QRect inner = QRect(mytestview->mapTo(view_, QPoint(0, 0)), mytestview->size());
  screen->setGeometry(inner.adjusted(20, 20, -20, -20));
}

void YourPlatformViewController::ibActionDoHosted99(QObject*) {
  printLine("ibActionDoHosted99(_:)");
  auto* sheet = new QDialog(view_->window(), Qt::Sheet);
  sheet->setObjectName(QStringLiteral("hostedFormSheet"));
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  sheet->setWindowModality(Qt::WindowModal);
  QPointer<YourPlatformViewController> weakSelf(this);
  QPointer<QDialog> presented(sheet);
  auto* form = new HostedFormView(
      [weakSelf, presented] {
        print(QStringLiteral("self is: ") +
              (weakSelf ? QStringLiteral("Optional(%1)").arg(weakSelf->description()) : QStringLiteral("nil")));
        print(QStringLiteral("user cancelled..."));
        if (presented) presented->reject();
      },
      [presented](const QString& text) {
        print(QStringLiteral("User entered: ") + text);
        if (presented) presented->accept();
      },
      sheet);
  auto* layout = new QVBoxLayout(sheet);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(form);
  sheet->open();
}

void YourPlatformViewController::ibActionDoHosted(QObject* sender) { ibActionDoHosted33(sender); }

// ---- the wrapper ----

PlatformViewControllerWrapper::PlatformViewControllerWrapper(const QString& storyboard, const QString& identifier,
                                                             Binding<bool> presented, QWidget* parent)
    : QWidget(parent), storyboardName(storyboard), viewControllerIdentifier(identifier), isPresented(std::move(presented)) {
  setObjectName(QStringLiteral("PlatformViewControllerWrapper"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
}

std::shared_ptr<Coordinator> PlatformViewControllerWrapper::makeCoordinator() {
  print(QStringLiteral("Inside PlatformViewControllerWrapper->makeCoordinator() ......."));
  return std::make_shared<Coordinator>(Coordinator::Parent{storyboardName, viewControllerIdentifier, isPresented});
}

YourPlatformViewController* PlatformViewControllerWrapper::makeNSViewController() {
  print(QStringLiteral("Inside PlatformViewControllerWrapper->makeNSViewController(context:) ......."));
  auto* controller = YourPlatformViewController::instantiate(storyboardName, viewControllerIdentifier, this);
  if (!controller) return nullptr;
  controller->coordinator = makeCoordinator();
  return controller;
}

void PlatformViewControllerWrapper::updateNSViewController() {
  print(QStringLiteral("Inside PlatformViewControllerWrapper->updateNSViewController(_:context:) ......."));
}

void PlatformViewControllerWrapper::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!made_) {
    made_ = true;
    controller_ = makeNSViewController();
    QWidget* content = controller_ ? controller_->view()
                                   : new ErrorContentView(QStringLiteral("ERROR"),
                                                          QStringLiteral("Unable to load the storyboard ") + storyboardName);
    // The storyboard's view has a size of its own; a smaller window scrolls it.
    layout()->addWidget(scrollingPage(content, this));
    content->show();
  }
  updateNSViewController();
}

// ---- alert ----

void presentSimpleAlert(QWidget* view, const QString& title, const QString& message, const QString& okTitle,
                        std::function<void()> onOK) {
  QPointer<QWidget> anchor(view);
  MainQueue::async([anchor, title, message, okTitle, onOK] {
    QWidget* window = anchor ? anchor->window() : nullptr;
    const bool inWindow = window && window->isVisible();
    auto* box = new QMessageBox(QMessageBox::Information, title, title, QMessageBox::NoButton,
                                inWindow ? window : nullptr);
    box->setObjectName(QStringLiteral("simpleAlert"));
    box->setInformativeText(message);
    box->addButton(okTitle, QMessageBox::AcceptRole);
    box->setAttribute(Qt::WA_DeleteOnClose);
    if (inWindow) {
      box->setWindowModality(Qt::WindowModal);
      QObject::connect(box, &QMessageBox::finished, box, [onOK] {
        if (onOK) onOK();
      });
      box->open();
    } else {
      box->exec();
      if (onOK) onOK();
    }
  });
}

// ---- red frame ----

RedFrameModifier::RedFrameModifier(QWidget* content) : QWidget(content) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setGeometry(content->rect());
  content->installEventFilter(this);
  raise();
  show();  // also over content already on screen
}

bool RedFrameModifier::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parent() && event->type() == QEvent::Resize) setGeometry(static_cast<QWidget*>(watched)->rect());
  return false;
}

void RedFrameModifier::paintEvent(QPaintEvent*) {
  QPainter p(this);
  QPen pen(Qt::red, 8, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
  pen.setMiterLimit(10);
  p.setPen(pen);
  p.drawRect(QRectF(rect()));
}

QWidget* redFrame(QWidget* content) {
  new RedFrameModifier(content);
  return content;
}

// ---- sample hosted view ----

SimpleHostedView::SimpleHostedView(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("SimpleHostedView"));
  setStyleSheet(QStringLiteral("#SimpleHostedView { border: 4px solid purple; }"));
  setAttribute(Qt::WA_StyledBackground);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(6, 6, 6, 6);
  sizeText_ = new QLabel(this);
  sizeText_->setStyleSheet(QStringLiteral("QLabel { border: 2px solid black; }"));
  QFont f = sizeText_->font();
  f.setPointSizeF(f.pointSizeF() * 0.85);
  sizeText_->setFont(f);
  layout->addWidget(sizeText_, 0, Qt::AlignHCenter);
  auto* box = new QWidget(this);
  box->setObjectName(QStringLiteral("imageBox"));
  box->setAttribute(Qt::WA_StyledBackground);
  box->setStyleSheet(QStringLiteral("#imageBox { border: 4px solid green; }"));
  auto* bl = new QVBoxLayout(box);
  bl->setContentsMargins(5, 5, 5, 5);
  // The picture, with 2 points of space on every side under its red frame.
  auto* pad = new QWidget(box);
  auto* pl = new QVBoxLayout(pad);
  pl->setContentsMargins(2, 2, 2, 2);
  image_ = new QLabel(pad);
  image_->setAlignment(Qt::AlignCenter);
  pl->addWidget(image_);
  bl->addWidget(pad, 0, Qt::AlignCenter);
  layout->addWidget(box, 1);
  new WindowFrameModifier(this, windowframe);
  new ViewSizeModifier(this, viewsize);
  viewsize.observe([this](const QSizeF& s) { sizeText_->setText(QStringLiteral(" ") + defaultText(s)); }, this);
  auto* opacity = new QGraphicsOpacityEffect(this);
  opacity->setOpacity(0.9);
  setGraphicsEffect(opacity);
}

void SimpleHostedView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!url) {
    const QString folder = Bundle::main().pathForResource(QStringLiteral("TestCollectionViewFolder"), QString());
    if (!folder.isEmpty()) {
      url = QUrl::fromLocalFile(QDir(folder).filePath(QStringLiteral("dravo_Vesk.jpg")));
      print(QStringLiteral("new default url = ") + printableURL(*url));
    }
  }
  loadImage();
}

void SimpleHostedView::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  print(QStringLiteral("Inside SimpleHostedView->body ......."));
}

void SimpleHostedView::paintEvent(QPaintEvent*) {
  // Over the purple edge of the style sheet, a red one 2 points wide.
  QPainter p(this);
  p.setPen(QPen(Qt::red, 2, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
  p.drawRect(QRectF(rect()).adjusted(1, 1, -1, -1));
}

void SimpleHostedView::loadImage() {
  // Decoded off the window's thread, which neither reads the file nor waits
  // for the decoding budget; a later load makes this one's picture stale.
  const int asked = ++loads_;
  QWidget* pad = image_->parentWidget();
  QWidget* box = pad->parentWidget();
  // The room the picture has in its box, inside the box's margins and the
  // picture's own space.
  auto room = [box] {
    return box->rect().marginsRemoved(box->layout()->contentsMargins()).size().shrunkBy({2, 2, 2, 2})
        .expandedTo(QSize(1, 1));
  };
  const QSize fit = room();
  auto show = [this, asked, pad, room](const QImage& picture) {
    if (asked != loads_) return;
    auto* frame = pad->findChild<RedFrameModifier*>(QString(), Qt::FindDirectChildrenOnly);
    if (picture.isNull()) {
      if (frame) frame->hide();
      image_->setPixmap(QPixmap());
      image_->setMinimumSize(0, 0);
      image_->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
      image_->setText(QStringLiteral("Unable to load image..."));
      return;
    }
    // Fitted to the box as it is now: the picture comes at most its longer
    // side, so this is little work.
    const QPixmap shown =
        QPixmap::fromImage(picture).scaled(room(), Qt::KeepAspectRatio, Qt::SmoothTransformation);
    image_->setPixmap(shown);
    image_->setFixedSize(shown.deviceIndependentSize().toSize());
    if (frame)
      frame->show();
    else
      redFrame(pad);
  };
  if (!url || !url->isLocalFile()) {
    show(QImage());
    return;
  }
  decodeShownPicture({url->toLocalFile(), {}}, std::max(fit.width(), fit.height()), this, show, true);
}

}  // namespace vp
