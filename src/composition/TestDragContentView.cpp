/*
 * Runs a screen of three layers: buttons, a text and icons at the back, draggable cards in the
 * middle, and a bottom panel with either the selected card's controls or a hint. A tap is
 * recognised in eventFilter() and goes through cardTapped() and doSelectItem() to
 * refreshSelection(), which rebuilds the panel. The shared spinning flag drives the rotation of
 * text, icons and cards and decides whether the icon row shows. Each card widget spans the whole
 * screen, so masks kept up to date by updateHitArea() decide which layer receives a press.
 */
#include "composition/TestDragContentView.h"

#include "composition/FloatingViews.h"
#include "composition/ZoomShiftControls.h"
#include "platform/Print.h"
#include "views/AppState.h"
#include "views/DraggableData.h"
#include "views/GeometryReaders.h"
#include "views/Presentation.h"
#include "views/Symbols.h"
#include "views/TransformedView.h"
#include "views/WindowModifiers.h"

#include <QEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRegion>
#include <QVBoxLayout>

#include <cmath>

namespace vp {
namespace {

// Distance a press must travel before it is a drag rather than a tap, in the
// card's own points (the card's drag starts at the same distance).
constexpr double kDragDistance = 10.0;
// Room around a card's drawn rectangle that still belongs to it: its shadow
// and the outline of the selection.
constexpr double kCardHitMargin = 6.0;

// Lets keys be compared without regard to case, while a missing key stays distinct from an empty
// one.
std::optional<QString> lowered(const std::optional<QString>& key) {
  if (!key) return std::nullopt;
  return key->toLower();
}

// The back layer: its turning children draw through it, so a turned text or
// icon is not cut off at its own widget's rectangle.
class TurningLayer : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    for (TransformedView* view : findChildren<TransformedView*>()) {
      // The icons sit inside the icon row, so the search goes through nested children, and
      // isVisibleTo() also leaves out icons whose row is hidden.
      if (!view->paintedByAncestor() || !view->isVisibleTo(this)) continue;
      p.save();
      // mapTo() gives the view's origin in this layer even when it is nested deeper; save() and
      // restore() keep one view's shift from adding to the next.
      p.translate(view->mapTo(this, QPoint(0, 0)));
      view->paintContent(p);
      p.restore();
    }
  }
};

}  // namespace

TestDragContentView::TestDragContentView(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("TestDragContentView"));
  setMinimumSize(300, 300);
  AppState& appState = AppState::shared();

  // Keys are numbered from 1 but the lists from 0, so the card at index 0 has the key ending in 1.
  for (int i = 1; i <= numberOfSubviews; ++i)
    dragarray_.push_back(new DraggableData(QStringLiteral("Internal"), kKeyPrefix + QString::number(i), this));

  // Back layer: the buttons, the long text and the icons, at the top.
  back_ = new TurningLayer(this);
  auto* column = new QVBoxLayout(back_);
  column->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  auto* row = new QHBoxLayout;
  row->addStretch();
  // The connections below address these buttons by position, so the order of the titles must match
  // them.
  for (const QString& title :
       {QStringLiteral("Test toast..."), QStringLiteral("Toggle Sidebar"), QStringLiteral("toggle spinning")}) {
    auto* b = new QPushButton(title, back_);
    b->setDefault(true);
    b->setObjectName(title);
    row->addWidget(b);
    row->addSpacing(4);
    buttons_.append(b);
  }
  row->addStretch();
  column->addLayout(row);
  connect(buttons_[0], &QPushButton::clicked, this, [&appState] {
    print(QStringLiteral("test toast"));
    appState.showtoast.set(!appState.showtoast.get());
  });
  connect(buttons_[1], &QPushButton::clicked, this, [this, &appState] {
    isSidebarVisible_ = !isSidebarVisible_;
    appState.showsidebar.set(!appState.showsidebar.get());
  });
  connect(buttons_[2], &QPushButton::clicked, this,
          [&appState] { appState.spinning.set(!appState.spinning.get()); });

  auto* text = new QLabel(
      QStringLiteral("[this is should be a long multiline and see what happenes if it is too long for us to fit]"));
  text->setWordWrap(true);
  text->setAlignment(Qt::AlignCenter);
  text->setContentsMargins(4, 4, 4, 4);
  const int lineHeight = text->fontMetrics().lineSpacing();
  // The height is capped at four lines plus 8 for the top and bottom margins: with a line spacing
  // of 16 the cap is 4 * 16 + 8 = 72.
  text->setFixedSize(200, std::min(text->heightForWidth(200), 4 * lineHeight + 8));
  longText_ = turning(text, back_);
  longText_->setObjectName(QStringLiteral("longText"));
  longText_->setFixedSize(text->size());
  column->addWidget(longText_, 0, Qt::AlignHCenter);

  iconRow_ = new QWidget(back_);
  auto* icons = new QHBoxLayout(iconRow_);
  icons->setContentsMargins(0, 0, 0, 0);
  icons->addStretch();
  for (const QString& name : {QStringLiteral("gear"), QStringLiteral("arrow.up")}) {
    auto* icon = new QLabel;
    icon->setPixmap(symbolImage(name, Qt::red, 32));
    icon->setContentsMargins(0, 0, 0, 0);
    icon->setFixedSize(32, 32);
    TransformedView* view = turning(icon, iconRow_);
    view->setObjectName(name);
    view->setFixedSize(32, 32);
    icons->addWidget(view);
    icons->addSpacing(11);
    icons_.append(view);
  }
  icons->addStretch();
  column->addWidget(iconRow_);
  column->addStretch();

  // The cards, on top of each other in the middle.
  for (int i = 0; i < numberOfSubviews; ++i) {
    cardFrames_.emplace_back(QSizeF(0, 0));
    DraggableData* data = dragarray_[i];
    // A null entry is kept for data without a key, so that dragarray_, cards_ and cardFrames_
    // share the same indexes.
    if (!data->keyname()) {
      cards_.append(nullptr);
      continue;
    }
    auto* card = new FloatingView(data, QStringLiteral("ObjectFor ") + *data->keyname(), this);
    card->setObjectName(*data->keyname());
    auto* rotating = new RotatingModifier(card, rotateDegrees_, appState.spinning);
    connect(rotating, &RotatingModifier::angleChanged, card, &TransformedView::setRotation);
    // The frame reader reports into a value of the screen's own: the card's
    // offsetSize is its stored shift, which the next zoom saves.
    new GetFrame(card, cardFrames_.back());
    card->installEventFilter(this);
    // The card's drawing can change while its widget keeps its geometry, so the mask has to be
    // renewed with the drawing, not just on a resize.
    connect(card, &TransformedView::drawingChanged, this, [this, card] { updateHitArea(card); });
    cards_.append(card);
  }

  // Front layer: the panel of the selected card, or the hint, and "Go Back".
  bottom_ = new QWidget(this);
  auto* bottom = new QVBoxLayout(bottom_);
  bottom->setContentsMargins(0, 0, 0, 0);
  bottom->setAlignment(Qt::AlignHCenter | Qt::AlignBottom);
  hint_ = new QLabel(kHint, bottom_);
  QFont bold = hint_->font();
  bold.setBold(true);
  hint_->setFont(bold);
  hint_->setStyleSheet(QStringLiteral("color: red;"));
  hint_->setAlignment(Qt::AlignCenter);
  hint_->setContentsMargins(11, 11, 11, 11);
  bottom->addWidget(hint_, 0, Qt::AlignHCenter);
  goBack_ = new QPushButton(QStringLiteral("Go Back"), bottom_);
  goBack_->setObjectName(QStringLiteral("Go Back"));
  goBack_->setDefault(true);
  bottom->addWidget(goBack_, 0, Qt::AlignHCenter);
  buttons_.append(goBack_);
  connect(goBack_, &QPushButton::clicked, this, [this] { dismiss(this); });
  bottom_->installEventFilter(this);

  appState.spinning.observe([this](const bool&) { refreshSpinning(); }, this);
  // Brings the icon row in line with the flag's present value, without waiting for it to change.
  refreshSpinning();
  refreshSelection();
  layoutLayers();
}

// Wraps `content` in a view that turns with the spinning flag. `parent` must be back_ or lie
// inside it, because TurningLayer draws just the views found below itself, and back_ must exist
// before the first call.
TransformedView* TestDragContentView::turning(QWidget* content, QWidget* parent) {
  auto* view = new TransformedView(content, parent);
  view->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  view->setPaintedByAncestor(true);
  // The layer does the drawing for this view, so a change in the view must repaint the layer.
  connect(view, &TransformedView::drawingChanged, back_, qOverload<>(&QWidget::update));
  auto* rotating = new RotatingModifier(view, rotateDegrees_, AppState::shared().spinning);
  connect(rotating, &RotatingModifier::angleChanged, view, &TransformedView::setRotation);
  return view;
}

// Null stands both for an index out of range and for a card left out because its data has no key.
FloatingView* TestDragContentView::card(int index) const {
  return index >= 0 && index < cards_.size() ? cards_[index] : nullptr;
}

QSizeF TestDragContentView::cardFrameOrigin(int index) const {
  // Out of range gives the invalid size (-1, -1), which can be told apart from the (0, 0) a frame
  // starts with.
  return index >= 0 && index < static_cast<int>(cardFrames_.size()) ? cardFrames_[index].get() : QSizeF();
}

QPushButton* TestDragContentView::button(const QString& title) const {
  for (QPushButton* b : buttons_)
    if (b->text() == title) return b;
  return nullptr;
}

// Selects at most one card when keys are distinct, and works as a toggle. With card 1 selected, a
// tap on card 2 clears the first flag, sets the second and stores the second key; another tap on
// card 2 clears its flag and empties selectedkeyname_. The name must be settled before
// refreshSelection(), which finds the item through it.
void TestDragContentView::doSelectItem(const std::optional<QString>& keyname) {
  const std::optional<QString> wanted = lowered(keyname);
  for (DraggableData* item : dragarray_) {
    if (lowered(item->keyname()) == wanted) {
      item->setIsselected(!item->isselected());
      selectedkeyname_ = item->isselected() ? keyname.value_or(QString()) : QString();
    } else {
      item->setIsselected(false);
    }
  }
  print(QStringLiteral("Current selectedkeyname = [") + selectedkeyname_ + QLatin1Char(']'));
  refreshSelection();
}

// Searches by key and ignores the items' selection flags; refreshSelection() takes null to mean
// that nothing is selected.
DraggableData* TestDragContentView::getSelectedItem(const std::optional<QString>& keyname) const {
  print(QStringLiteral("Looking for getSelectedItem[") + keyname.value_or(QStringLiteral("nil")) +
        QStringLiteral("]..."));
  const std::optional<QString> wanted = lowered(keyname);
  for (DraggableData* item : dragarray_) {
    if (lowered(item->keyname()) != wanted) continue;
    print(QStringLiteral("getSelectedItem for keyname = [") + item->keyname().value_or(QStringLiteral("nil")) +
          QLatin1Char(']'));
    return item;
  }
  return nullptr;
}

void TestDragContentView::cardTapped(int index) {
  // The index comes from a match in cards_, which runs parallel to dragarray_, so it needs no
  // range check here.
  const std::optional<QString> key = dragarray_[index]->keyname();
  if (!key) return;
  print(QStringLiteral("TAPPED ONCE - currenlty selected item ") + *key);
  doSelectItem(key);
}

void TestDragContentView::refreshSelection() {
  DraggableData* selected = getSelectedItem(selectedkeyname_);
  // The panel remembers its item in the "boundTo" property. It is kept while the same item stays
  // selected and replaced when another one is, since it is tied to the data it was built with.
  if (controls_ && (!selected || controls_->property("boundTo").value<QObject*>() != selected)) {
    // Deleting at once also takes the panel out of the layout, so the size hint used by
    // layoutLayers() no longer counts it.
    delete controls_;
    controls_ = nullptr;
  }
  if (selected && !controls_) {
    controls_ = new ZoomShiftControls(selected, 90, 60, bottom_);
    controls_->setProperty("boundTo", QVariant::fromValue<QObject*>(selected));
    // Position 0 puts the controls above the hint and the "Go Back" button.
    static_cast<QVBoxLayout*>(bottom_->layout())->insertWidget(0, controls_, 0, Qt::AlignHCenter);
  }
  hint_->setVisible(!selected);
  layoutLayers();
}

void TestDragContentView::refreshSpinning() {
  iconRow_->setVisible(AppState::shared().spinning.get());
  back_->update();
}

bool TestDragContentView::event(QEvent* e) {
  // Spontaneous show events come from the window system, for instance when a minimised window is
  // restored; they print nothing.
  if (e->type() == QEvent::Show && !e->spontaneous())
    print(QFileInfo(QStringLiteral(__FILE__)).fileName() + QStringLiteral(" TestDragContentView body"));
  return QWidget::event(e);
}

void TestDragContentView::resizeEvent(QResizeEvent*) { layoutLayers(); }

// Watches the cards and the bottom panel without consuming anything: the result is false on each
// path, so the watched widget still handles its events, including the card's own drag.
bool TestDragContentView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == bottom_) {
    // No parent layout manages bottom_, so it has to be placed again by hand when its contents ask
    // for a different size.
    if (event->type() == QEvent::LayoutRequest) layoutLayers();
    return false;
  }
  // The cast pointer serves just for comparison with the list; an object that is not a card gives
  // -1.
  const int index = cards_.indexOf(static_cast<FloatingView*>(watched));
  if (index < 0) return false;
  FloatingView* card = cards_[index];
  switch (event->type()) {
    case QEvent::Show:
      print(QStringLiteral("onAppear FloatingView ") + dragarray_[index]->keyname().value_or(QStringLiteral("nil")));
      updateHitArea(card);
      break;
    case QEvent::MouseButtonPress:
    // Qt sends a double click in place of the second press, so it must start a tap as well, or the
    // second of two quick taps would be lost.
    case QEvent::MouseButtonDblClick: {
      auto* me = static_cast<QMouseEvent*>(event);
      if (me->button() != Qt::LeftButton) break;
      pressedCard_ = index;
      pressAt_ = me->position();
      pressMoved_ = false;
      break;
    }
    case QEvent::MouseMove:
      if (pressedCard_ == index && !pressMoved_) {
        // Dividing by the scale turns widget distance into the card's points: at scale 2, a move
        // of 16 is 8 points and still a tap, while 20 is 10 points and a drag. A scale of zero or
        // less counts as 1, which avoids dividing by zero. Once set, pressMoved_ holds until the
        // next press, so returning to the start does not make a tap.
        const double scale = card->scale() > 0 ? card->scale() : 1.0;
        const QPointF t = (static_cast<QMouseEvent*>(event)->position() - pressAt_) / scale;
        if (std::hypot(t.x(), t.y()) >= kDragDistance) pressMoved_ = true;
      }
      break;
    case QEvent::MouseButtonRelease:
      // A press and release without a drag is a tap; the card's own drag
      // sees the same events.
      if (pressedCard_ == index && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        pressedCard_ = -1;
        if (!pressMoved_) cardTapped(index);
      }
      break;
    default:
      break;
  }
  return false;
}

void TestDragContentView::updateHitArea(FloatingView* card) {
  // Only the card's own drawing takes the mouse; elsewhere the press reaches
  // what lies beneath (the other card or the buttons).
  const QRegion region(card->drawnOutline(kCardHitMargin).toPolygon());
  // A mask clips painting as well as mouse input, which is why the outline is widened by
  // kCardHitMargin. An unchanged region is not set again, sparing needless updates while the card
  // redraws.
  if (card->mask() != region) card->setMask(region);
}

void TestDragContentView::layoutLayers() {
  const QRect all = rect();
  back_->setGeometry(all);
  // Cards fill the whole screen so that they can be drawn anywhere in it; their masks leave the
  // rest to the layers beneath.
  for (FloatingView* card : cards_)
    if (card) card->setGeometry(all);
  // The panel never outgrows the screen. In a 300 x 300 screen, a hint of 200 x 80 lands at (50,
  // 220), centred on the bottom edge.
  const QSize bottom = bottom_->sizeHint().boundedTo(size());
  bottom_->setGeometry(QRect(QPoint((width() - bottom.width()) / 2, height() - bottom.height()), bottom));
  // Restores the stacking with the cards between the two layers and their own order untouched; the
  // panel must be on top so that a card cannot cover its controls.
  back_->lower();
  bottom_->raise();
}

}  // namespace vp
