/*
 * Builds a panel with a zoom and a shift section whose buttons store a command word in a
 * DraggableData object. The constructor creates the buttons through makeButton, hands each group
 * to section for its caption and size limits, and ties the enabled state of the whole panel to
 * settingsKnown. A press runs one closure that picks the zoom or the shift setter from the start
 * of the word. The same word serves as the button's object name, which is how button() finds it
 * again.
 */
#include "composition/ZoomShiftControls.h"

#include "views/DraggableData.h"
#include "views/RepeatButton.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace vp {
namespace {

// Symbol names of the panel, with an icon-theme name and a glyph for themes
// that lack the icon.
struct Symbol {
  const char* name;
  const char* theme;
  // Decoded with QString::fromUtf8, so the literals have to reach the program as UTF-8.
  const char* glyph;
};
constexpr Symbol kSymbols[] = {
    {"minus.magnifyingglass", "zoom-out", "\u2212"},   {"plus.magnifyingglass", "zoom-in", "+"},
    {"arrow.counterclockwise", "edit-undo", "\u21BA"}, {"arrow.up", "go-up", "\u2191"},
    {"arrow.left.square.fill", "go-previous", "\u2B05"}, {"arrow.right", "go-next", "\u2192"},
    {"arrow.down", "go-down", "\u2193"},
};

// The font is enlarged first because the icon size follows from it: a 10 point base becomes 12.5,
// and 12.5 * 1.4 truncates to a side of 17. A name that is not in kSymbols leaves the label empty,
// with neither pixmap nor text.
QLabel* symbolLabel(const QString& name, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setObjectName(name);
  label->setAlignment(Qt::AlignCenter);
  QFont f = label->font();
  f.setBold(true);
  f.setPointSizeF(f.pointSizeF() * 1.25);
  label->setFont(f);
  for (const Symbol& s : kSymbols) {
    if (name != QLatin1String(s.name)) continue;
    const QIcon icon = QIcon::fromTheme(QLatin1String(s.theme));
    if (!icon.isNull()) {
      const int side = static_cast<int>(f.pointSizeF() * 1.4);
      label->setPixmap(icon.pixmap(side, side));
    } else {
      label->setText(QString::fromUtf8(s.glyph));
    }
  }
  return label;
}

}  // namespace

ZoomShiftControls::ZoomShiftControls(DraggableData* data, double whichside, double minside, QWidget* parent)
    : QWidget(parent), data_(data), whichside_(whichside), minside_(minside) {
  auto* row = new QHBoxLayout(this);
  // No padding of its own: a screen that wants some around the panel adds it.
  row->setContentsMargins(0, 0, 0, 0);
  row->setAlignment(Qt::AlignVCenter);

  auto* zoomButtons = new QHBoxLayout;
  zoomButtons->addWidget(makeButton(QStringLiteral("minus.magnifyingglass"), QStringLiteral("zoomout"), true));
  zoomButtons->addWidget(makeButton(QStringLiteral("arrow.counterclockwise"), QStringLiteral("zoomreset"), false));
  zoomButtons->addWidget(makeButton(QStringLiteral("plus.magnifyingglass"), QStringLiteral("zoomin"), true));
  zoomSection_ = section(QStringLiteral("ZOOM Controls"), zoomButtons);

  auto* shiftButtons = new QGridLayout;
  shiftButtons->addWidget(makeButton(QStringLiteral("arrow.up"), QStringLiteral("shiftup"), true), 0, 1);
  shiftButtons->addWidget(makeButton(QStringLiteral("arrow.left.square.fill"), QStringLiteral("shiftleft"), true), 1, 0);
  shiftButtons->addWidget(makeButton(QStringLiteral("arrow.counterclockwise"), QStringLiteral("shiftreset"), false), 1, 1);
  shiftButtons->addWidget(makeButton(QStringLiteral("arrow.right"), QStringLiteral("shiftright"), true), 1, 2);
  shiftButtons->addWidget(makeButton(QStringLiteral("arrow.down"), QStringLiteral("shiftdown"), true), 2, 1);
  shiftSection_ = section(QStringLiteral("SHIFT Controls"), shiftButtons);

  row->addStretch();
  row->addWidget(zoomSection_);
  row->addStretch();
  row->addWidget(shiftSection_);
  row->addStretch();
  // The buttons wait while the stored placement is still being read.
  if (data_) {
    // The current value is read once here, since a connection delivers only signals emitted after
    // it is made. Disabling the panel disables the buttons inside it as well.
    setEnabled(data_->settingsKnown());
    connect(data_, &DraggableData::settingsKnownChanged, this, &QWidget::setEnabled);
  }
}

// The buttons start as children of the panel; adding their layout to the box's layout moves them
// under the box. The buttons must be in `buttons` before the call, because the size limits are
// computed from them at the end.
QWidget* ZoomShiftControls::section(const QString& title, QLayout* buttons) {
  auto* box = new QWidget(this);
  const int lo = static_cast<int>(minside_);
  const int hi = static_cast<int>(whichside_);
  box->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  auto* v = new QVBoxLayout(box);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(1);
  v->setAlignment(Qt::AlignHCenter);

  QFont caption = font();
  caption.setPointSizeF(caption.pointSizeF() * 0.75);
  caption.setBold(true);
  auto* header = new QWidget(box);
  auto* hv = new QVBoxLayout(header);
  hv->setContentsMargins(0, 20, 0, 5);
  hv->setSpacing(0);
  auto* titleLabel = new QLabel(title, header);
  titleLabel->setFont(caption);
  titleLabel->setAlignment(Qt::AlignCenter);
  hv->addWidget(titleLabel);
  // Both the object and its key name may be absent; the name is dereferenced only after both
  // tests.
  if (data_ && data_->keyname()) {
    auto* key = new QLabel(*data_->keyname(), header);
    key->setObjectName(QStringLiteral("keyname"));
    key->setFont(caption);
    key->setStyleSheet(QStringLiteral("color: black;"));
    key->setAlignment(Qt::AlignCenter);
    hv->addWidget(key);
  }
  v->addWidget(header);
  v->addStretch();
  v->addLayout(buttons);
  v->addStretch();
  // A section is at most `whichside` square unless its header and buttons
  // need more: then it takes the room they need, so no button is cut off or
  // laid over another.
  const QSize needed = v->minimumSize();
  // With minside 80, whichside 120 and content needing 150 by 100, the minimum becomes 150 by 100
  // and the maximum 150 by 120.
  box->setMinimumSize(std::max(lo, needed.width()), std::max(lo, needed.height()));
  box->setMaximumSize(std::max(hi, needed.width()), std::max(hi, needed.height()));
  return box;
}

QAbstractButton* ZoomShiftControls::makeButton(const QString& symbol, const QString& word, bool repeats) {
  // The prefix decides the setter, so a new word that does not start with "zoom" is sent as a
  // shift command.
  const bool zoom = word.startsWith(QLatin1String("zoom"));
  auto act = [this, word, zoom] {
    // data_ is a QPointer and turns null when the object is destroyed; a press after that does
    // nothing.
    if (!data_) return;
    if (zoom)
      data_->setZoomcommand(word);
    else
      data_->setShiftcommand(word);
  };
  QAbstractButton* button = nullptr;
  if (repeats) {
    button = new RepeatButtonNew222(RepeatButtonNew222::ContentType(symbolLabel(symbol, nullptr)), act, this);
  } else {
    auto* plain = new QPushButton(this);
    auto* layout = new QHBoxLayout(plain);
    layout->setContentsMargins(4, 2, 4, 2);
    QLabel* label = symbolLabel(symbol, plain);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout->addWidget(label);
    // The button has no text or icon of its own to derive a size from, so the minimum comes from
    // the label plus the layout margins: 4 + 4 across and 2 + 2 down.
    plain->setMinimumSize(label->sizeHint() + QSize(8, 4));
    connect(plain, &QPushButton::clicked, this, act);
    button = plain;
  }
  button->setObjectName(word);
  button->setProperty("symbol", symbol);
  button->setToolTip(word);
  return button;
}

QAbstractButton* ZoomShiftControls::button(const QString& word) const {
  // The search is recursive, which it must be as the buttons sit inside the section boxes. An
  // unknown word gives null.
  return findChild<QAbstractButton*>(word);
}

}  // namespace vp
