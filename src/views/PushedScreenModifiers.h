// The two modifiers every pushed screen carries: the command listener, which
// closes the screen when the shell asks to return to the top level, and the
// close button in the screen's bottom-trailing corner. Modifiers are
// small objects owned by the widget they modify; applying one returns the
// widget, so they chain.
#pragma once

#include "platform/NotificationCenter.h"

#include <QColor>
#include <QMargins>
#include <QObject>
#include <QPointer>
#include <QToolButton>
#include <QWidget>

#include <functional>

class QAbstractScrollArea;
class QKeyEvent;

namespace vp {

class NotificationListenerModifier : public QObject {
  Q_OBJECT
 public:
  using Action = std::function<void(const Notification&)>;
  // Listens for `name` (from `object` only, when given) while `content`
  // lives; notifications are handled on the main queue.
  NotificationListenerModifier(QWidget* content, const QString& name, const QObject* object,
                               Action action);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void receive(const Notification& n);

  QPointer<QWidget> content_;
  Action action_;
  ScopedObserver observer_;
};

QWidget* onNotification(QWidget* content, const QString& name, const QObject* object,
                        NotificationListenerModifier::Action action);

class ContrastingForegroundColorModifier : public QObject {
  Q_OBJECT
 public:
  ContrastingForegroundColorModifier(QWidget* content, const QColor& backgroundColor);
  // Black on light colours, white on dark ones (luminance below 0.6);
  // black when the colour cannot be read as sRGB.
  static QColor getContrastingColor(const QColor& background);
  QColor backgroundColor() const { return background_; }

 private:
  QColor background_;
};

QWidget* contrastingForegroundColor(QWidget* content, const QColor& backgroundColor);

// The close button: pressing it, or Escape that nothing in its window used,
// runs the action and then dismisses the content. Where it has the room, the
// content gives up a column along its trailing edge (its contents margin)
// for the button, so what its layout places never lies under the button;
// content that places its layers by hand keeps them under the button, which
// stays above them. A scroll area keeps its scroll bars clear of the button
// (it sits in the viewport's corner), and the page it scrolls gives up the
// column; a content that a scroll area around it scrolls has the button in
// the corner of its part that shows.
class DismissButtonModifier : public QObject {
  Q_OBJECT
 public:
  DismissButtonModifier(QWidget* content, const QColor& bgcolor, std::function<void()> action);
  QToolButton* button() const { return button_; }
  // Where the button belongs for the content's present size.
  QRect buttonArea() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void place();
  void reserveRoom();
  // Where the button sits, in the content's coordinates.
  QRect corner() const;
  // The widget whose layout keeps out of the button's column.
  QWidget* laidOut() const;
  void watchSibling(QObject* child);
  void watchWindow();
  // Follows the scroll areas around the content, which move the part of it
  // that shows.
  void watchScrolling();
  // The scroll area whose viewport `viewport` is, if any.
  static QAbstractScrollArea* scrolledBy(QObject* viewport);
  bool escapePressed(QKeyEvent* event);
  QMargins baseMargins_;
  QPointer<QWidget> reserved_;
  QPointer<QWidget> window_;
  QPointer<QWidget> content_;
  QToolButton* button_ = nullptr;
  QColor bgcolor_;
  std::function<void()> action_;
};

QWidget* withDismissButton(QWidget* content, const QColor& bgcolor,
                           std::function<void()> action = {});

// The xmark glyph drawn in `color`, `size` pixels square.
QIcon xmarkIcon(const QColor& color, int size = 20);

}  // namespace vp
