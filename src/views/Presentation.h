// Presentation: how a shown screen closes itself. A screen pushed on a
// navigation stack, or shown in a sheet, is "presented"; dismiss() asks
// whoever presented it (the nearest presenter among its ancestors) to take
// it away. Dismissing a screen that is not presented does nothing.
#pragma once

#include <QString>
#include <QWidget>

namespace vp {

class Presenter {
 public:
  virtual ~Presenter() = default;
  // True when `screen` is one of this presenter's presented screens.
  virtual bool presents(const QWidget* screen) const = 0;
  // Removes `screen` (and whatever was presented above it).
  virtual void dismissScreen(QWidget* screen) = 0;
};

// Dismisses the presented screen that holds `view`. True when something was
// dismissed.
bool dismiss(QWidget* view);
// Whether `view` lies inside a presented screen.
bool isPresented(const QWidget* view);

// Screen attributes a presenter shows around a screen. A screen that has no
// title of its own takes the title of a view inside it.
void setNavigationTitle(QWidget* screen, const QString& title);
QString navigationTitle(const QWidget* screen);
void setBackButtonHidden(QWidget* screen, bool hidden);
bool backButtonHidden(const QWidget* screen);

// Shows `popover` (a popup window) below `anchor` and centred on it, at
// `preferred` size where there is room. Where there is not, it is made
// smaller (never below its minimum size) and moved so that it lies wholly
// inside the anchor's window (inside its frame) and the screen's available
// area, the popover's own frame included. Every popover is shown through it.
void showPopover(QWidget* popover, const QWidget* anchor, QSize preferred);

// Whether `widget` is a sheet: a dialog shown modal to the window it was
// opened from (its parent's window).
bool isSheet(const QWidget* widget);

// Where a sheet of `size`, with a window frame of `frame` around it, lies
// over a window whose inside is `inside` (global coordinates): within that
// inside, its frame included, as large as it is but never larger than there
// is room for (yet never below `minimum`), centred across it and hanging
// from its top. The rectangle is the sheet's own, without its frame.
QRect sheetGeometry(const QRect& inside, QSize size, QSize minimum, const QMargins& frame);

// Every sheet of the application is placed so, from the time the
// application object exists: as it shows, whenever its size changes (its
// content may size it only once it is up), when the window manager first
// frames it, and whenever its window moves or is resized. Neither the
// dialog's own placement (centred over its window at whatever size it had
// before its content sized it) nor the window manager's is kept.

}  // namespace vp
