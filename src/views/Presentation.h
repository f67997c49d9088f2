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

}  // namespace vp
