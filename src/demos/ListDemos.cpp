/*
 * Builds two demo screens. The list screen hands two sets of sample rows to two editable lists and
 * closes on either of its buttons. The push screen stacks a column of buttons, a spinner and a
 * toast over a yellow area that slides sideways to make room for a menu. Its buttons change bound
 * values, and observers of those values update the screen, so a menu flag set from elsewhere
 * slides the layers just as a press does. The sliding layers and the controls over them are placed
 * by hand, which is why the resize handler has to position them again.
 */
#include "demos/ListDemos.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPointer>
#include <QPropertyAnimation>
#include <QVBoxLayout>

#include <cmath>

#include "browser/SpinningCircleProgress.h"
#include "platform/Print.h"
#include "views/BooleanToasts.h"
#include "views/Presentation.h"
#include "views/TestDraggingListView1.h"

namespace vp {

namespace {

// Plain text format keeps markup characters in the text literal; by default a label may take such
// text for rich text.
QLabel* colouredText(const QString& text, const char* colour, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  label->setStyleSheet(QStringLiteral("color: %1;").arg(QLatin1String(colour)));
  return label;
}

QList<ItemType> sampleRows(std::initializer_list<const char*> names) {
  QList<ItemType> rows;
  for (const char* name : names) {
    // Converted here and captured by value, so the factory owns its text and does not depend on
    // the name list still existing when it runs. Each call makes a new widget under the parent it
    // is given.
    const QString text = QString::fromLatin1(name);
    rows.append(ItemType::view([text](QWidget* parent) -> QWidget* { return new dummyitemview(text, parent); }));
  }
  return rows;
}

}  // namespace

// Whole numbers below 1e15 are printed with one forced decimal, so 800 gives "800.0". The rest,
// NaN and infinities included, get up to 15 significant digits without padding: 2.5 gives "2.5"
// and 1e15 gives "1e+15".
QString numberDescription(double v) {
  if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 1e15) return QString::number(v, 'f', 1);
  return QString::number(v, 'g', 15);
}

QString rectDescription(const QRectF& r) {
  return QStringLiteral("(%1, %2, %3, %4)")
      .arg(numberDescription(r.x()), numberDescription(r.y()), numberDescription(r.width()),
           numberDescription(r.height()));
}

// ---- list demo ----

dummyitemview::dummyitemview(const QString& mystring, QWidget* parent) : QWidget(parent), mystring_(mystring) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 2, 0, 2);
  column->addWidget(colouredText(QStringLiteral("Some sily Text - ") + mystring, "blue", this));
  column->addWidget(colouredText(QStringLiteral("Some silly silly sillier Text - ") + mystring, "red", this));
}

TestDraggingListView::TestDraggingListView(QWidget* parent)
    : QWidget(parent), items1_(sampleRows({"AAA", "BBB", "DDD"})), items2_(sampleRows({"XXX", "YYY", "ZZZ"})) {
  auto* column = new QVBoxLayout(this);
  list1_ = new TestDraggingListView1(QString(), QStringLiteral("1111"), items1_, this);
  list2_ = new TestDraggingListView1(QString(), QStringLiteral("2222"), items2_, this);
  auto divider = [this] {
    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    return line;
  };
  column->addWidget(list1_);
  column->addWidget(divider());
  column->addWidget(list2_);
  column->addWidget(divider());
  auto* buttons = new QHBoxLayout;
  cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
  save_ = new QPushButton(QStringLiteral("SaveX"), this);
  buttons->addWidget(cancel_);
  buttons->addStretch();
  buttons->addWidget(save_);
  column->addLayout(buttons);
  // Both buttons only close the screen: the lists' edits are not kept.
  for (QPushButton* button : {cancel_, save_})
    connect(button, &QPushButton::clicked, this, [this] { dismiss(this); });
}

// ---- sliding menu ----

SlidingMenuViewModifier::SlidingMenuViewModifier(QWidget* content, Binding<bool> isShowingMenuView, QWidget* parent)
    : QWidget(parent), isShowingMenuView_(std::move(isShowingMenuView)) {
  // Both layers are direct children without a layout on this view: a layout would put them back in
  // place and undo the slide. slide() and resizeEvent() position them instead.
  auto* main = new QFrame(this);
  main->setObjectName(QStringLiteral("mainLayer"));
  // The selector by object name keeps the border on this frame; a bare rule would also reach the
  // widgets inside it.
  main->setStyleSheet(QStringLiteral("QFrame#mainLayer { border: 1px solid purple; }"));
  auto* mainGrid = new QGridLayout(main);
  mainGrid->setContentsMargins(0, 0, 0, 0);
  // Reparenting makes the layer the owner of the content. Content and title then share cell (0,
  // 0), with the title in front because it is created later.
  content->setParent(main);
  mainGrid->addWidget(content, 0, 0);
  auto* title = new QLabel(QStringLiteral("Main View"), main);
  title->setStyleSheet(QStringLiteral("color: white; font-weight: bold; font-size: 26pt;"));
  // At the top: the middle belongs to what a host lays over the content.
  mainGrid->addWidget(title, 0, 0, Qt::AlignHCenter | Qt::AlignTop);
  main_ = main;

  auto* menu = new QFrame(this);
  menu->setObjectName(QStringLiteral("menuPanel"));
  menu->setStyleSheet(QStringLiteral("QFrame#menuPanel { background: white; border: 1px solid red; }"));
  auto* menuGrid = new QGridLayout(menu);
  menuGrid->setContentsMargins(4, 4, 4, 4);  // room for the title's longest word
  auto* menuTitle = new QLabel(QStringLiteral("MENU SETTINGS"), menu);
  menuTitle->setWordWrap(true);
  menuTitle->setAlignment(Qt::AlignCenter);
  menuTitle->setStyleSheet(QStringLiteral("color: red; font-weight: bold; font-size: 18pt;"));
  menuGrid->addWidget(menuTitle, 0, 0, Qt::AlignCenter);
  menu_ = menu;

  controls_ = new QWidget(this);
  auto* controls = new QVBoxLayout(controls_);
  controls->setContentsMargins(0, 0, 0, 0);
  readouts_ = new QWidget(controls_);
  auto* readouts = new QVBoxLayout(readouts_);
  readouts->setContentsMargins(0, 0, 0, 0);
  local_ = new QLabel(readouts_);
  global_ = new QLabel(readouts_);
  for (QLabel* readout : {local_, global_}) {
    readout->setTextFormat(Qt::PlainText);
    readouts->addWidget(readout, 0, Qt::AlignRight);
  }
  controls->addWidget(readouts_, 0, Qt::AlignRight);
  toggle_ = new QPushButton(controls_);
  toggle_->setStyleSheet(QStringLiteral("QPushButton { background: white; border-radius: 8px; padding: 4px; }"));
  controls->addWidget(toggle_, 0, Qt::AlignRight);
  // The press only flips the flag. The observer below does the sliding, so changes made by the
  // flag's other holders take the same path.
  connect(toggle_, &QPushButton::clicked, this, [this] { isShowingMenuView_.set(!isShowingMenuView_.get()); });
  isShowingMenuView_.observe([this](const bool&) { slide(true); }, this);
  // Sets the first button text and the resting positions without animation. It comes last because
  // slide() uses both layers, the button, the read-outs and their layouts.
  slide(false);
}

// Brings button text, layers and read-outs in line with the current flag. When the flag turns
// true, the main layer goes from x = 0 to 150 and the menu from x = -150 to 0, so the two stay
// side by side.
void SlidingMenuViewModifier::slide(bool animated) {
  toggle_->setText(isShowingMenuView_.get() ? QStringLiteral("Hide Menu2") : QStringLiteral("Show Menu2"));
  const QPoint mainTo(mainOffset(), 0);
  const QPoint menuTo(menuOffset(), 0);
  for (auto [layer, to] : {std::pair<QWidget*, QPoint>{main_, mainTo}, {menu_, menuTo}}) {
    // A hidden view jumps straight to the end position, as nobody would see the animation.
    if (!animated || !isVisible()) {
      layer->move(to);
      continue;
    }
    // No start value is set, so the slide begins wherever the layer is now; a toggle halfway turns
    // back from that point without a jump. The animation is a child of its layer and deletes
    // itself when it stops.
    auto* move = new QPropertyAnimation(layer, "pos", layer);
    move->setDuration(500);
    move->setEasingCurve(QEasingCurve::InOutQuad);
    move->setEndValue(to);
    move->start(QAbstractAnimation::DeleteWhenStopped);
  }
  updateReadouts();
}

// Rewrites both frame texts, then resizes the controls to fit them. The local frame starts at (0,
// 0) by definition; the global one is relative to the top-level window, not to the display.
void SlidingMenuViewModifier::updateReadouts() {
  const QRectF localFrame(QPointF(0, 0), QSizeF(size()));
  const QRectF globalFrame(QPointF(mapTo(window(), QPoint(0, 0))), QSizeF(size()));
  local_->setText(QStringLiteral("proxy1.frame local = ") + rectDescription(localFrame));
  global_->setText(QStringLiteral("proxy1.frame global = ") + rectDescription(globalFrame));
  readouts_->updateGeometry();
  // New texts can change the labels' widths, so the cached layout sizes are dropped before
  // measuring; a stale hint could cut off a longer read-out.
  controls_->layout()->invalidate();
  controls_->layout()->activate();
  const QSize hint = controls_->sizeHint();
  // Anchors the controls 4 pixels from the right and bottom edges: in an 800 x 600 view, a 300 x
  // 60 hint gives the position (496, 536).
  controls_->setGeometry(width() - hint.width() - 4, height() - hint.height() - 4, hint.width(), hint.height());
  controls_->layout()->activate();
  // Keeps the button in front of the sliding layers, where it can be pressed.
  controls_->raise();
}

// The added 4 is the bottom gap used in updateReadouts(); change both together, or the space a
// host reserves no longer matches.
int SlidingMenuViewModifier::controlsHeight() const {
  controls_->ensurePolished();  // measured with the fonts it is shown in
  return controls_->sizeHint().height() + 4;
}

void SlidingMenuViewModifier::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Uses the resting offsets for the current flag, so both layers take the new height and the menu
  // keeps its fixed width.
  main_->setGeometry(mainOffset(), 0, width(), height());
  menu_->setGeometry(menuOffset(), 0, menuWidth, height());
  updateReadouts();
}

// A move leaves the layers alone, but it changes the global frame in the read-outs.
void SlidingMenuViewModifier::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  updateReadouts();
}

void SlidingMenuViewModifier::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  updateReadouts();
}

// ---- push demo ----

TestPushContentView::TestPushContentView(QWidget* parent) : QWidget(parent) {
  auto* yellow = new QWidget;
  yellow->setAutoFillBackground(true);
  QPalette palette = yellow->palette();
  palette.setColor(QPalette::Window, Qt::yellow);
  yellow->setPalette(palette);

  auto* layers = new QGridLayout(this);
  layers->setContentsMargins(0, 0, 0, 0);
  sliding_ = new SlidingMenuViewModifier(yellow, isShowingMenuView_, this);
  // Spans both rows, so the sliding view fills the whole screen while the button column, created
  // later and therefore in front, covers only row 0.
  layers->addWidget(sliding_, 0, 0, 2, 1);

  column_ = new QWidget(this);
  column_->setAttribute(Qt::WA_TranslucentBackground);
  auto* column = new QVBoxLayout(column_);
  column->setAlignment(Qt::AlignHCenter);
  column->addStretch();
  spinButton_ = new QPushButton(QStringLiteral("Toggle spin..."), column_);
  toast1_ = new QPushButton(QStringLiteral("toast 1"), column_);
  toast2_ = new QPushButton(QStringLiteral("toast 222"), column_);
  for (QPushButton* button : {spinButton_, toast1_, toast2_}) {
    button->setDefault(true);
    column->addWidget(button, 0, Qt::AlignHCenter);
  }
  spinner_ = new SpinningCircleProgress(dospin_, column_);
  column->addWidget(spinner_, 0, Qt::AlignHCenter);
  column->addSpacing(30);
  column->addStretch();
  // The column takes the screen's width and its height down to the menu's
  // controls: its toast, at its bottom, lies above their read-outs and
  // button, which keep taking presses.
  layers->addWidget(column_, 0, 0);
  layers->setRowStretch(0, 1);
  // Measured once, here; row 1 keeps at least this height free for the controls.
  layers->setRowMinimumHeight(1, sliding_->controlsHeight());

  connect(spinButton_, &QPushButton::clicked, this, [this] {
    dospin_.set(!dospin_.get());
    print(QStringLiteral("Toggled dpspin to ") + (dospin_.get() ? QStringLiteral("true") : QStringLiteral("false")));
  });
  connect(toast1_, &QPushButton::clicked, this,
          [this] { raiseToast(QStringLiteral("this is somethign for toast 11111")); });
  connect(toast2_, &QPushButton::clicked, this, [this] { raiseToast(QStringLiteral("this is 22222 toast messsage")); });

  // A local copy lets the builder below capture the binding by value instead of reaching through
  // this view.
  Binding<QString> text = toaststring_;
  toastMessage(column_, dotoast_, [text]() -> QWidget* {
    auto* row = new QWidget;
    row->setFixedHeight(60);
    auto* h = new QHBoxLayout(row);
    auto* square = new QWidget(row);
    square->setFixedSize(40, 40);
    square->setStyleSheet(QStringLiteral("background: red;"));
    h->addWidget(square);
    h->addSpacing(20);
    auto* texts = new QVBoxLayout;
    auto* shown = new QLabel(text.get(), row);
    shown->setObjectName(QStringLiteral("toastText"));
    shown->setTextFormat(Qt::PlainText);
    // The label starts with the current text and follows later changes, so a toast already on
    // screen shows the new message. The guarded pointer makes a late notification harmless once
    // the label is gone.
    Binding<QString> watched = text;
    QPointer<QLabel> guard(shown);
    watched.observe([guard](const QString& t) { if (guard) guard->setText(t); }, shown);
    texts->addWidget(shown, 0, Qt::AlignHCenter);
    auto* second = new QLabel(QStringLiteral("hope we can see this line"), row);
    texts->addWidget(second, 0, Qt::AlignHCenter);
    h->addLayout(texts);
    return row;
  });
}

// The text is set before the flag, so a toast opened by the flag change already finds its message.
// The flag is flipped rather than set: a press while it is true turns it false.
void TestPushContentView::raiseToast(const QString& text) {
  toaststring_.set(text);
  dotoast_.set(!dotoast_.get());
}

}  // namespace vp
