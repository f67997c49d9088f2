/*
 * Builds the bar over a browser page, its icon picker and the spinning overlay, and turns their
 * clicks into calls on the shared CPWebViewCoordinator. State comes back by the coordinator's
 * change signals, which refresh the arrows, the progress row and the address text; the slots read
 * the coordinator again instead of keeping copies, except for the last followed address. A picked
 * segment travels through the bound action index to handleSegmentedAction(), which opens a sheet,
 * goes home or asks for confirmation. The coordinator is held weakly, so the code tests it before
 * use. Sheets, popover and confirmation delete themselves on close, and the weak pointers to them
 * then read null, which is how the bar knows that none is open.
 */
#include "browser/WebViewNavigationView.h"

#include "browser/EditFavoritesView.h"
#include "browser/TestICloudStuffView.h"
#include "browser/WebViewPrefs.h"
#include "browser/WebViewSettings.h"
#include "helpers/TextHelpers.h"
#include "platform/MainQueue.h"
#include "platform/Print.h"
#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"
#include "views/AppState.h"
#include "views/Presentation.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidgetAction>
#include <QCheckBox>

namespace vp {

namespace {

// A menu row of several labels that acts as one button.
class MenuRowButton : public QWidget {
  Q_OBJECT
 public:
  using QWidget::QWidget;

 signals:
  void clicked();

 protected:
  // Accepting the press makes this row the receiver of the matching release; an ignored press
  // would pass to the parent, and clicked() would not follow.
  void mousePressEvent(QMouseEvent* event) override { event->accept(); }
  // A click counts only if the left button is let go inside the row, so dragging off it cancels,
  // as with an ordinary button.
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) emit clicked();
  }
  void enterEvent(QEnterEvent*) override {
    // The highlight is painted only while auto-fill is on, so leaveEvent() can drop it by
    // switching the fill off and leaving the role set.
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Highlight);
  }
  void leaveEvent(QEvent*) override { setAutoFillBackground(false); }
};

const QString kNavigationIn = QStringLiteral("Inside WebViewNavigationView->");

QString sizeText(const QSizeF& s) {
  return QStringLiteral("(%1, %2)").arg(describe(s.width()), describe(s.height()));
}

// Takes a fraction and rounds to whole percent without the sign: 0.256 gives "26".
QString percentText(double progress) { return QString::asprintf("%.0f", progress * 100.0); }

// The name serves both as tooltip and as object name, so a button can be found by it; the parent
// owns the button.
QToolButton* iconButton(const QString& glyph, const QString& name, QWidget* parent) {
  auto* b = new QToolButton(parent);
  b->setText(glyph);
  b->setToolTip(name);
  b->setObjectName(name);
  b->setAutoRaise(true);
  b->setFixedSize(30, 30);
  return b;
}

// Replaces the button's whole style sheet, so weight and size are repeated here with each colour
// change.
void setGlyphColor(QToolButton* b, const QColor& c) {
  b->setStyleSheet(QStringLiteral("QToolButton { color: %1; font-weight: bold; font-size: 18px; }").arg(c.name()));
}

}  // namespace

// ---- mySegmentedPicker ----

mySegmentedPicker::mySegmentedPicker(Binding<int> pickedindex, int selectedtag, QWidget* parent)
    : QWidget(parent), pickedindex_(pickedindex), selectedtag_(selectedtag), group_(new QButtonGroup(this)) {
  // An exclusive group would not let its checked button be unchecked, and the picker must be able
  // to show no selection at all.
  group_->setExclusive(false);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  auto* strip = new QWidget(this);
  strip->setObjectName(QStringLiteral("segments"));
  strip->setStyleSheet(QStringLiteral("#segments { background: yellow; border-radius: 8px; }"
                                      "QToolButton { color: purple; font-size: 18px; }"));
  strip->setFixedSize(200, 30);
  auto* segs = new QHBoxLayout(strip);
  segs->setContentsMargins(4, 0, 4, 0);
  segs->setSpacing(0);
  const std::pair<QString, QString> icons[] = {
      {QStringLiteral("\u2606"), QStringLiteral("star")},
      {QStringLiteral("\u2302"), QStringLiteral("play.house")},
      {QStringLiteral("\u2691"), QStringLiteral("house.and.flag")},
      {QStringLiteral("\u2026"), QStringLiteral("ellipsis")},
      {QStringLiteral("\u2026"), QStringLiteral("ellipsis")},
  };
  // Segments are numbered from 1 in the order of the table, because 0 means that nothing is
  // selected. Reordering the table changes which action a button starts in
  // handleSegmentedAction().
  int tag = 1;
  for (const auto& [glyph, name] : icons) {
    QToolButton* b = iconButton(glyph, name, strip);
    b->setCheckable(true);
    group_->addButton(b, tag++);
    segs->addWidget(b);
  }
  row->addStretch();
  row->addWidget(strip);
  row->addStretch();
  setFixedHeight(30);
  // idClicked comes from user clicks and not from setChecked(), so the checking done inside
  // setSelectedtag() does not call it again.
  connect(group_, &QButtonGroup::idClicked, this, [this](int id) { setSelectedtag(id); });
}

QToolButton* mySegmentedPicker::segment(int tag) const { return qobject_cast<QToolButton*>(group_->button(tag)); }

// Clicking segment 3 checks it, stores 3 and sets the bound index to 3; after 0.1 s the delayed
// call with 0 unchecks it and sets the index to 0. That second pass schedules nothing more, since
// its tag is 0.
void mySegmentedPicker::setSelectedtag(int tag) {
  // Done before the early return on purpose: a click on a segment that is still selected has just
  // toggled it off, and this checks it again without starting the action twice.
  for (QAbstractButton* b : group_->buttons()) b->setChecked(group_->id(b) == tag);
  if (tag == selectedtag_) return;
  selectedtag_ = tag;
  print(QStringLiteral("selectedtag changed to ") + QString::number(tag));
  pickedindex_.set(tag);
  // Without the return to 0, picking the same segment again would stop at the equality test above
  // and do nothing. Passing this ties the delayed call to the picker.
  if (tag != 0) MainQueue::asyncAfter(0.1, [this] { setSelectedtag(0); }, this);
}

void mySegmentedPicker::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Puts the index at -1, which is neither a segment nor the reset value; handleSegmentedAction()
  // lets it fall through to its default branch.
  pickedindex_.set(-1);
}

// ---- SpinningProgressView ----

SpinningProgressView::SpinningProgressView(CPWebViewCoordinator* viewmodel, QWidget* parent)
    : QWidget(parent), viewmodel_(viewmodel), label_(new QLabel(this)) {
  // The overlay lies over the page, so mouse events have to pass through it to what is below.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFixedSize(160, 160);
  QFont f = label_->font();
  f.setBold(true);
  f.setPointSizeF(f.pointSizeF() * 1.6);
  label_->setFont(f);
  label_->setAlignment(Qt::AlignCenter);
  label_->setTextFormat(Qt::PlainText);
  label_->setStyleSheet(QStringLiteral("color: palette(highlight);"));
  label_->setGeometry(rect());
  // This local update refreshes only the text; the animation slot below names QWidget::update() in
  // full because it wants a repaint instead.
  auto update = [this] { label_->setText(text()); };
  if (viewmodel_) connect(viewmodel_, &CPWebViewCoordinator::estimatedcprogressChanged, this, update);
  update();
  // One turn takes 1000 ms and repeats without end. The jump from 360 back to 0 degrees cannot be
  // seen, as both draw the same picture.
  spin_.setStartValue(0.0);
  spin_.setEndValue(360.0);
  spin_.setDuration(1000);
  spin_.setLoopCount(-1);
  connect(&spin_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    rotateDegrees_ = v.toDouble();
    QWidget::update();
  });
}

QString SpinningProgressView::text() const {
  return percentText(viewmodel_ ? viewmodel_->estimatedcprogress() : 0.0) + QLatin1Char('%');
}

void SpinningProgressView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A spin that is already running is left alone, so showing the overlay again does not throw the
  // arc back to its start.
  if (dospin_ && spin_.state() != QAbstractAnimation::Running) spin_.start();
}

void SpinningProgressView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // With the origin moved to the centre, the rotation turns the arc about its own middle; the
  // arc's rectangle runs from -50 to 50 for that reason. Qt counts arc angles in sixteenths of a
  // degree, and the negative span draws 252 degrees clockwise.
  p.translate(rect().center());
  p.rotate(rotateDegrees_);
  p.setPen(QPen(palette().color(QPalette::Highlight), 5));
  // An open arc: 0.7 of the circle.
  p.drawArc(QRectF(-50, -50, 100, 100), 0, int(-0.7 * 360 * 16));
}

// ---- WebViewNavigationView ----

WebViewNavigationView::WebViewNavigationView(CPWebViewCoordinator* viewmodel, QWidget* parent)
    : QWidget(parent), viewmodel_(viewmodel), longPress_(new QTimer(this)) {
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, QColor(128, 0, 128));
  setPalette(pal);

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 10, 0, 0);
  outer->setSpacing(4);

  auto* upper = new QHBoxLayout;
  faces_ = new QStackedWidget(this);
  // The order of these two calls fixes the page numbers that setCurrentIndex() relies on: 0 is the
  // address face, 1 the action face. They also create the buttons, the field and the picker, so
  // they must run before updateArrows() below.
  faces_->addWidget(view1());
  faces_->addWidget(actionFace());
  upper->addWidget(faces_, 1);

  gear_ = iconButton(QStringLiteral("\u2699"), QStringLiteral("gearshape"), this);
  setGlyphColor(gear_, Qt::black);
  gear_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(gear_, &QToolButton::clicked, this, [this] {
    // Toggles between the two faces: 0 becomes 1, and 1 becomes 0.
    setCurrentIndex((currentindex_ + 1) % 2);
    print(QStringLiteral("currentindex = ") + QString::number(currentindex_));
  });
  connect(gear_, &QToolButton::customContextMenuRequested, this, [this](const QPoint& at) {
    QMenu* menu = gearMenu();
    // popup() returns at once, so the menu has to outlive this slot; it is built anew for each
    // request and deletes itself when closed.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(gear_->mapToGlobal(at));
  });
  upper->addWidget(gear_);
  upper->addSpacing(15);
  outer->addLayout(upper);

  progressRow_ = new QWidget(this);
  auto* prog = new QHBoxLayout(progressRow_);
  prog->setContentsMargins(20, 0, 20, 0);
  progressLabel_ = new QLabel(progressRow_);
  progressLabel_->setTextFormat(Qt::PlainText);
  progressLabel_->setStyleSheet(QStringLiteral("color: palette(highlight); font-weight: bold;"));
  progressBar_ = new QProgressBar(progressRow_);
  // The bar counts in thousandths, so a progress fraction is multiplied by 1000 in
  // updateProgressRow().
  progressBar_->setRange(0, 1000);
  progressBar_->setTextVisible(false);
  progressBar_->setFixedHeight(15);
  prog->addWidget(progressLabel_);
  prog->addWidget(progressBar_, 1);
  QSizePolicy keep = progressRow_->sizePolicy();
  keep.setRetainSizeWhenHidden(true);  // the row keeps its height while invisible
  progressRow_->setSizePolicy(keep);
  outer->addWidget(progressRow_);

  // One second of holding the back button fires this once; eventFilter() starts and stops it.
  longPress_->setSingleShot(true);
  longPress_->setInterval(1000);
  connect(longPress_, &QTimer::timeout, this, [this] {
    print(QStringLiteral("got a LongPressGesture..."));
    showBackPopover();
  });

  // The picker made in actionFace() writes to this binding, and the observer turns each reported
  // value into an action, including the 0 that follows a pick.
  actionindex_.observe(
      [this](int value) {
        print(QStringLiteral("need to do ACTION for ") + QString::number(value));
        handleSegmentedAction(value);
      },
      this);
  parentSizeObserver_ = AppState::shared().appParentSize.observe(
      [this](const QSizeF& size) {
        // Size changes are followed only while the action face shows, the face whose sheets are
        // sized from parentsize_. Otherwise the value stays as last read, for instance by
        // showEvent().
        if (currentindex_ != 1) return;
        parentsize_ = size;
        print(QStringLiteral("=====> self.parentsize = ") + sizeText(size));
      },
      this);

  if (viewmodel_) {
    connect(viewmodel_, &CPWebViewCoordinator::canGoBackChanged, this, [this] { updateArrows(); });
    connect(viewmodel_, &CPWebViewCoordinator::canGoForwardChanged, this, [this] { updateArrows(); });
    connect(viewmodel_, &CPWebViewCoordinator::loadstatusChanged, this, [this] { updateProgressRow(); });
    connect(viewmodel_, &CPWebViewCoordinator::estimatedcprogressChanged, this, [this] { updateProgressRow(); });
    connect(viewmodel_, &CPWebViewCoordinator::currenturlChanged, this,
            [this](const std::optional<QUrl>& url) { followCurrentUrl(url); });
  }
  // The signals report changes only, so the starting state is drawn by hand; this also covers a
  // bar without a coordinator, which gets grey arrows and a hidden progress row.
  updateArrows();
  updateProgressRow();
}

WebViewNavigationView::~WebViewNavigationView() {
  // The size belongs to the shared application state and not to this bar, so the observer, which
  // holds this, is taken off by the number kept at registration.
  AppState::shared().appParentSize.unobserve(parentSizeObserver_);
}

QMenu* WebViewNavigationView::gearMenu() {
  auto* menu = new QMenu(this);

  // A star beside a title and a grey subtitle.
  auto* detailed = new QWidgetAction(menu);
  // A click inside an embedded widget does not trigger its menu action, so the row reports the
  // click itself and its slot closes the menu.
  auto* detailedButton = new MenuRowButton(menu);
  auto* row = new QHBoxLayout(detailedButton);
  row->setContentsMargins(8, 4, 8, 4);
  auto* star = new QLabel(QStringLiteral("\u2605"), detailedButton);
  star->setObjectName(QStringLiteral("star.fill"));
  star->setStyleSheet(QStringLiteral("color: #ffcc00; font-size: 18px;"));
  auto* texts = new QVBoxLayout;
  texts->setSpacing(0);
  auto* headline = new QLabel(QStringLiteral("Detailed Option"), detailedButton);
  QFont bold = headline->font();
  bold.setBold(true);
  headline->setFont(bold);
  auto* subtitle = new QLabel(QStringLiteral("Subtitle info"), detailedButton);
  QFont small = subtitle->font();
  small.setPointSizeF(small.pointSizeF() * 0.9);
  subtitle->setFont(small);
  subtitle->setStyleSheet(QStringLiteral("color: gray;"));
  texts->addWidget(headline, 0, Qt::AlignLeft);
  texts->addWidget(subtitle, 0, Qt::AlignLeft);
  row->addWidget(star);
  row->addLayout(texts, 1);
  detailed->setDefaultWidget(detailedButton);
  connect(detailedButton, &MenuRowButton::clicked, menu, [menu] {
    print(QStringLiteral("do someting more..."));
    menu->close();
  });
  menu->addAction(detailed);

  // Kept as function objects because each action is offered twice, as a plain menu entry and as a
  // button in the group below.
  const std::function<void()> something1 = [] { print(QStringLiteral("button - need to do something1...")); };
  const std::function<void()> something2 = [] { print(QStringLiteral("button - need to do something2...")); };
  menu->addAction(QStringLiteral("do something1"), something1);
  menu->addAction(QStringLiteral("do something2"), something2);

  // The same two buttons and the switch, stacked in one centred group.
  auto* group = new QWidgetAction(menu);
  auto* box = new QWidget(menu);
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(8, 4, 8, 4);
  const std::pair<QString, std::function<void()>> buttons[] = {{QStringLiteral("do something1"), something1},
                                                                {QStringLiteral("do something2"), something2}};
  for (const auto& [title, action] : buttons) {
    auto* b = new QPushButton(title, box);
    b->setFlat(true);
    // The action is copied into the slot, since the array it comes from is gone once this method
    // returns. It runs before the menu closes.
    connect(b, &QPushButton::clicked, menu, [menu, run = action] {
      run();
      menu->close();
    });
    column->addWidget(b, 0, Qt::AlignHCenter);
  }
  auto* preference = new QCheckBox(QStringLiteral("some preference"), box);
  // Set before the slot is connected, so showing the remembered value does not count as a toggle.
  // The choice lives in ison_, which is how it carries over to the next menu.
  preference->setChecked(ison_);
  connect(preference, &QCheckBox::toggled, this, [this](bool on) { ison_ = on; });
  column->addWidget(preference, 0, Qt::AlignHCenter);
  group->setDefaultWidget(box);
  menu->addAction(group);
  return menu;
}

QWidget* WebViewNavigationView::view1() {
  auto* face = new QWidget(this);
  auto* row = new QHBoxLayout(face);
  row->setContentsMargins(10, 0, 0, 0);
  back_ = iconButton(QStringLiteral("\u2190"), QStringLiteral("arrow.left"), face);
  reload_ = iconButton(QStringLiteral("\u21bb"), QStringLiteral("arrow.clockwise"), face);
  forward_ = iconButton(QStringLiteral("\u2192"), QStringLiteral("arrow.right"), face);
  setGlyphColor(reload_, palette().color(QPalette::WindowText));
  // The filter lets the bar time a long press on a button that still works as an ordinary back
  // button.
  back_->installEventFilter(this);
  connect(back_, &QToolButton::clicked, this, [this] {
    // The view is asked for at each click rather than kept, as there may be none; the click then
    // does nothing.
    if (viewmodel_ && viewmodel_->webView()) viewmodel_->webView()->back();
  });
  connect(forward_, &QToolButton::clicked, this, [this] {
    if (viewmodel_ && viewmodel_->webView()) viewmodel_->webView()->forward();
  });
  connect(reload_, &QToolButton::clicked, this, [this] {
    print(QStringLiteral("       myurlstring = ") + printableURL(address_->text()));
    print(QStringLiteral("mycurrenturlstring = ") + printableURL(mycurrenturlstring_));
    print(QString());
    // Reloading discards anything typed but not submitted and puts back the address last followed
    // from the coordinator.
    address_->setText(mycurrenturlstring_);
    if (viewmodel_) viewmodel_->reload();
  });
  row->addWidget(back_);
  row->addWidget(reload_);
  row->addWidget(forward_);
  row->addStretch();

  auto* box = new QWidget(face);
  box->setObjectName(QStringLiteral("addressbox"));
  // The box is watched for its show event, which tells when the address face comes on screen; see
  // addressBoxAppeared().
  box->installEventFilter(this);
  addressBox_ = box;
  box->setStyleSheet(QStringLiteral("#addressbox { background: white; border-radius: 5px; }"));
  box->setFixedHeight(30);
  auto* boxRow = new QHBoxLayout(box);
  boxRow->setContentsMargins(0, 0, 6, 0);
  address_ = new QLineEdit(box);
  address_->setPlaceholderText(QStringLiteral("Enter URL"));
  address_->setStyleSheet(QStringLiteral("QLineEdit { background: white; color: black; border: none;"
                                         " border-radius: 10px; padding: 5px 10px; min-height: 24px; }"));
  connect(address_, &QLineEdit::returnPressed, this, [this] { submitAddress(); });
  clear_ = iconButton(QStringLiteral("\u2716"), QStringLiteral("multiply.circle.fill"), box);
  setGlyphColor(clear_, Qt::gray);
  clear_->setFixedSize(20, 20);
  connect(clear_, &QToolButton::clicked, this, [this] { address_->clear(); });
  boxRow->addWidget(address_, 1);
  boxRow->addSpacing(4);
  boxRow->addWidget(clear_);
  row->addWidget(box, 3);
  return face;
}

QWidget* WebViewNavigationView::actionFace() {
  auto* face = new QWidget(this);
  auto* col = new QVBoxLayout(face);
  col->setContentsMargins(0, 0, 0, 0);
  // The picker starts at tag 0, with nothing selected, and gets the same binding the constructor
  // observes.
  picker_ = new mySegmentedPicker(actionindex_, 0, face);
  col->addWidget(picker_);
  return face;
}

void WebViewNavigationView::setCurrentIndex(int index) {
  currentindex_ = index;
  // Any index other than 1 shows the address face, while currentindex_ keeps the number as given.
  faces_->setCurrentIndex(index == 1 ? 1 : 0);
  // Clears a selection left over from the last time this face was shown; when the tag is already
  // 0, the bound index is not touched.
  if (index == 1) picker_->setSelectedtag(0);
}

QString WebViewNavigationView::myurlstring() const { return address_->text(); }

void WebViewNavigationView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Spontaneous show events come from the window system, such as a restored window, and need no
  // new reading of the size.
  if (event->spontaneous()) return;
  MainQueue::asyncAfter(
      0.1,
      [this] {
        // Runs 0.1 s after the show, so until then parentsize_ keeps its former value, 0 by 0 at
        // first; openSheet() allows for that.
        parentsize_ = AppState::shared().appParentSize.get();
        print(QStringLiteral("onAppear - parensize: ") + sizeText(parentsize_));
      },
      this);
}

// Each time the address box comes on screen (the bar shown again, or the
// gear back to the address face) the field shows the current page again.
void WebViewNavigationView::addressBoxAppeared() {
  // Field and remembered address are set together, so a later reload restores exactly this text.
  // Without a current address both stay as they are.
  if (viewmodel_ && viewmodel_->currenturl()) {
    address_->setText(absoluteText(*viewmodel_->currenturl()));
    mycurrenturlstring_ = address_->text();
    print(QStringLiteral("onAppear mycurrenturlstring = ") + printableURL(mycurrenturlstring_));
  } else {
    print(QStringLiteral("what no url at launch??"));
  }
}

// Only listens: each event goes on to the base class, so the watched widgets still handle their
// presses and clicks.
bool WebViewNavigationView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == addressBox_ && event->type() == QEvent::Show && !event->spontaneous()) addressBoxAppeared();
  if (watched == back_) {
    if (event->type() == QEvent::MouseButtonPress) longPress_->start();
    // Letting go or moving off the button within the second cancels the long press. The popover
    // opens only if neither happens.
    if (event->type() == QEvent::MouseButtonRelease || event->type() == QEvent::Leave) longPress_->stop();
  }
  return QWidget::eventFilter(watched, event);
}

void WebViewNavigationView::showBackPopover() {
  // The weak pointer clears itself once the closed popover is deleted, so this keeps a single
  // popover and still allows a new one later.
  if (popover_) return;
  auto* pop = new QFrame(this, Qt::Popup);
  pop->setAttribute(Qt::WA_DeleteOnClose);
  pop->setStyleSheet(QStringLiteral("QFrame { background: gray; }"));
  pop->setMinimumSize(300, 300);
  auto* col = new QVBoxLayout(pop);
  for (const char* color : {"red", "green", "blue"}) {
    auto* l = new QLabel(QStringLiteral("hellllo"), pop);
    l->setStyleSheet(QStringLiteral("color: %1; font-size: 24px; padding: 5px;").arg(QLatin1String(color)));
    l->setAlignment(Qt::AlignCenter);
    col->addWidget(l);
  }
  popover_ = pop;
  // The size is the layout's wish, but at least 300 by 300: a hint of 120 by 340 gives 300 by 340.
  showPopover(pop, back_, pop->sizeHint().expandedTo(pop->minimumSize()));
}

void WebViewNavigationView::followCurrentUrl(const std::optional<QUrl>& url) {
  print(QStringLiteral("SHOULD UPDATE URL TEXTFIELD??? +. ") + describeOptionalUrl(url));
  // A missing address is ignored, so the field keeps the last one instead of going blank. A
  // present one overwrites whatever the user was typing.
  if (!url) return;
  address_->setText(absoluteText(*url));
  mycurrenturlstring_ = address_->text();
}

void WebViewNavigationView::submitAddress() {
  print(QStringLiteral("user entered new url..."));
  // No result means the text could not be made into an address; the field then keeps what was
  // typed so that it can be corrected.
  const std::optional<QString> formal = formalizeURLString(address_->text());
  if (!formal) {
    print(QStringLiteral("improperly formed url string"));
    return;
  }
  address_->setText(*formal);
  // mycurrenturlstring_ is not set here; it follows when the coordinator reports its new address,
  // so a reload before that still restores the old one.
  if (viewmodel_) viewmodel_->goTo(*formal);
}

// Only the colour tells whether there is a page to go to; the buttons themselves are not disabled.
void WebViewNavigationView::updateArrows() {
  const QColor accent = palette().color(QPalette::Highlight);
  setGlyphColor(back_, viewmodel_ && viewmodel_->canGoBack() ? accent : QColor(Qt::gray));
  setGlyphColor(forward_, viewmodel_ && viewmodel_->canGoForward() ? accent : QColor(Qt::gray));
}

// A progress of 0.25 shows "Loading 25%..." and sets the bar to 250. The values are written even
// while the row is hidden, so it is already current when loading starts.
void WebViewNavigationView::updateProgressRow() {
  const double p = viewmodel_ ? viewmodel_->estimatedcprogress() : 0.0;
  progressLabel_->setText(QStringLiteral("Loading ") + percentText(p) + QStringLiteral("%..."));
  progressBar_->setValue(int(p * 1000));
  progressRow_->setVisible(viewmodel_ && viewmodel_->loadstatus() == WebLoadStatus::loading);
}

QSizeF WebViewNavigationView::getPopoverSize() const {
  // Nine tenths of the parent in each direction: 1000 by 800 gives 900 by 720.
  const QSizeF size(parentsize_.width() * 0.9, parentsize_.height() * 0.9);
  print(kNavigationIn + QStringLiteral("getPopoverSize() .....returning maxsize = ") + sizeText(size) + QStringLiteral("...."));
  return size;
}

// Takes over the content: the dialog becomes its parent and deletes it when closed. With sized
// set, the content gets at least the size from getPopoverSize().
void WebViewNavigationView::openSheet(QWidget* content, bool sized) {
  // One sheet at a time: a sheet still open is closed before the new one takes its place in
  // sheet_.
  if (sheet_) sheet_->close();
  auto* dialog = new QDialog(window());
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setModal(true);
  auto* layout = new QVBoxLayout(dialog);
  layout->setContentsMargins(0, 0, 0, 0);
  content->setParent(dialog);
  layout->addWidget(content);
  if (sized) {
    const QSize min = getPopoverSize().toSize();
    // Before the parent size is known the result is 0 by 0; no minimum is set then, and the
    // content decides its own size.
    if (!min.isEmpty()) content->setMinimumSize(min);
  }
  sheet_ = dialog;
  // open() does not wait for the dialog to finish, so callers can go on to use sheet_ right after
  // this method returns.
  dialog->open();
}

// Values 1 to 5 are the picker's segments. 0 is the picker's own reset and only prints; anything
// else, such as the -1 set when the picker appears, does nothing more.
void WebViewNavigationView::handleSegmentedAction(int value) {
  print(kNavigationIn + QStringLiteral("handleSegmentedAction(for:) .........."));
  print(QStringLiteral("viewmodel.myidentifier = [") + (viewmodel_ ? viewmodel_->myidentifier() : QString()) +
        QLatin1Char(']'));
  switch (value) {
    case 0:
      print(QStringLiteral("NO ACTION - required - was dummy action to reset the UI.."));
      break;
    case 1:
      if (viewmodel_) openSheet(new EditFavoritesView(viewmodel_), true);
      print(QStringLiteral("handle action1"));
      break;
    case 2:
      print(QStringLiteral("handle action2 - go home"));
      if (viewmodel_) viewmodel_->gohome();
      break;
    case 3:
      confirmSaveHomeUrl();
      print(QStringLiteral("handle action3"));
      break;
    case 4:
      print(QStringLiteral("handle action4 - webprefs 111"));
      openSettingsSheet();
      break;
    case 5: {
      print(QStringLiteral("handle action4 - webprefs 222"));
      Binding<bool> presented(true);
      auto* screen = new TestICloudStuffView(URLFavoritesStore::appStore(), presented);
      openSheet(screen, true);
      // Holds this dialog rather than reading sheet_ later, so the screen's closing signal cannot
      // close another sheet opened since. The weak pointer also covers a dialog the user has
      // already closed.
      QPointer<QDialog> dialog = sheet_;
      presented.observe([dialog](bool shown) { if (!shown && dialog) dialog->close(); }, dialog);
      break;
    }
    default:
      break;
  }
}

void WebViewNavigationView::openSettingsSheet() {
  if (!viewmodel_) return;
  const QVariant entry = getWebViewSetting(viewmodel_->myidentifier());
  const QVariantMap map = toMap(entry);
  const QVariant home = map.value(WebSettingKeys::homeUrl);
  const QVariant secure = map.value(WebSettingKeys::requireAuthentication);
  // The settings screen opens only on a complete entry: a dictionary with a text home page and a
  // true boolean type for the lock. A missing or differently typed value leads to the message
  // below.
  if (isDictionary(entry) && isText(home) && secure.typeId() == QMetaType::Bool) {
    const SettingsData data{viewmodel_->myidentifier(), home.toString(), secure.toBool()};
    // The settings screen calls back 0.1 s after its button is pressed, when this bar may already
    // be gone; the weak pointer turns such a call into nothing.
    QPointer<WebViewNavigationView> self(this);
    openSheet(new WebViewPrefs(data, [self](bool saved) { if (self) self->settingsCompletion(saved); }), true);
  } else {
    auto* text = new QLabel(QStringLiteral("Somethng went wrong reading prefs??????"));
    text->setMargin(16);
    openSheet(text, false);
  }
}

// The settings screen has already written its changes and reports only whether it saved, so the
// home page is read back from the settings here, made current and passed to doSaveHomeUrl().
void WebViewNavigationView::settingsCompletion(bool saved) {
  if (!saved) {
    print(QStringLiteral("user cancelled"));
    return;
  }
  print(QStringLiteral("user saved soemthing"));
  if (!viewmodel_) return;
  // Saved while the store does not know its values: the home page it
  // answers is the factory's, neither to go to nor to save. The browser
  // opens the user's once the values are known.
  if (!UserDefaults::standard().knowsItsValues()) {
    print(QStringLiteral("the preferences are still being read; the home page opens once they are"));
    return;
  }
  const QVariant entry = getWebViewSetting(viewmodel_->myidentifier());
  if (!isDictionary(entry)) return;
  const QVariant home = toMap(entry).value(WebSettingKeys::homeUrl);
  if (!isText(home)) return;
  const std::optional<QString> formal = formalizeURLString(home.toString());
  if (!formal) {
    print(QStringLiteral("improperly formed url string"));
    return;
  }
  address_->setText(*formal);
  print(QStringLiteral("need to goto: ") + address_->text());
  const QUrl url(*formal, QUrl::StrictMode);
  // doSaveHomeUrl() takes its address from the coordinator, so this has to come first. An address
  // that strict parsing rejects becomes no address, and the call below then saves nothing.
  viewmodel_->setCurrenturl(url.isValid() && !url.isEmpty() ? std::optional<QUrl>(url) : std::nullopt);
  doSaveHomeUrl();
}

void WebViewNavigationView::confirmSaveHomeUrl() {
  // A second request while the question is open is dropped, so the dialogs do not pile up.
  if (confirm_) return;
  auto* box = new QMessageBox(this);
  box->setAttribute(Qt::WA_DeleteOnClose);
  // The title names the dialog for assistive tools; only the message and
  // the buttons show.
  box->setAccessibleName(QStringLiteral("Update Default HomePage"));
  box->setWindowTitle(QString());
  box->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint);
  // The message contains the page's address, which must be shown as it is and not read as markup.
  box->setTextFormat(Qt::PlainText);
  const auto current = viewmodel_ ? viewmodel_->currenturl() : std::nullopt;
  box->setText(current ? QStringLiteral("Save this as new homepage?\n") + absoluteText(*current)
                       : QStringLiteral("Save this as new homepage?"));
  box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
  QPushButton* save = box->addButton(QStringLiteral("Save1"), QMessageBox::AcceptRole);
  // Only this button has a slot; Cancel just closes the box and leaves the home page alone.
  connect(save, &QPushButton::clicked, this, [this] {
    print(QStringLiteral("save it now"));
    doSaveHomeUrl();
  });
  confirm_ = box;
  box->open();
}

void WebViewNavigationView::doSaveHomeUrl() {
  if (!viewmodel_) return;
  // The address is read when the method runs, not handed in, so both callers depend on what the
  // coordinator holds at that moment. With none, neither the saving nor the navigation takes
  // place.
  const auto current = viewmodel_->currenturl();
  if (!current) {
    print(QStringLiteral("nothing to save - viewmodel.currenturl = ") + describeOptionalUrl(current) +
          QLatin1Char(' '));
    return;
  }
  const QString text = absoluteText(*current);
  viewmodel_->saveNewHomeUrl(text);
  viewmodel_->goTo(text);
}

}  // namespace vp

#include "WebViewNavigationView.moc"
