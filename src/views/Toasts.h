// The process-wide toast queue and the views that show it. A toast shows
// for 5.0 s, fades out and is removed 0.35 s after its fade starts; the
// queue shows every toast at once, or one at a time.
#pragma once

#include <QGraphicsOpacityEffect>
#include <QHash>
#include <QLabel>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QPropertyAnimation>
#include <QSet>
#include <QTimer>
#include <QUuid>
#include <QWidget>

namespace vp {

struct ToastMessage {
  QUuid id = QUuid::createUuid();
  QString message;
  double opacity = 1.0;
};

class ToastManager : public QObject {
  Q_OBJECT
 public:
  static ToastManager& shared();

  static constexpr double kDisplaySeconds = 5.0;
  static constexpr double kRemovalDelay = 0.35;

  void addMessage(const QString& text);
  void removeMessage(const QUuid& id);
  void toggleMessageMode();
  void clearMessages();
  void printdebug() const;

  bool showAllMessages = true;

  const QList<ToastMessage>& messages() const { return messages_; }
  const QSet<QUuid>& dismissing() const { return dismissing_; }
  const QList<ToastMessage>& displayQueue() const { return displayQueue_; }
  bool hasTimer(const QUuid& id) const { return timers_.contains(id); }

  // For tests: how long a toast stays before it fades (seconds).
  void setDisplaySeconds(double seconds) { displaySeconds_ = seconds; }

 signals:
  void messagesChanged();
  void dismissingChanged();

 private:
  ToastManager() = default;
  void startDisplayingMessages();
  void scheduleAutoDismiss(const QUuid& id);

  QSet<QUuid> dismissing_;
  QList<ToastMessage> messages_;
  QList<ToastMessage> displayQueue_;
  QHash<QUuid, QPointer<QTimer>> timers_;
  double displaySeconds_ = kDisplaySeconds;
};

// One toast: fades in when shown, fades out when its fade starts or when
// tapped (a tap removes it 0.35 s later).
class ToastRowView : public QLabel {
  Q_OBJECT
 public:
  ToastRowView(const ToastMessage& message, ToastManager& manager, double opacity, QWidget* parent = nullptr);
  QUuid messageId() const { return message_.id; }
  double opacity() const { return effect_->opacity(); }

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void fadeTo(double target);
  ToastMessage message_;
  QPointer<ToastManager> manager_;
  QGraphicsOpacityEffect* effect_ = nullptr;
  QPropertyAnimation* fade_ = nullptr;
  bool tapped_ = false;
};

// The bottom-aligned column of the manager's toasts. Only its rows take
// clicks: a click beside or between them reaches what lies under the column.
class ThisToastView : public QWidget {
  Q_OBJECT
 public:
  explicit ThisToastView(ToastManager& manager, QWidget* parent = nullptr);
  QList<ToastRowView*> rows() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void sync();
  void updateMask();
  ToastManager& manager_;
  QHash<QUuid, QPointer<ToastRowView>> rows_;
};

// Lays the toast column over the bottom of `screen`.
class ToastModifier : public QObject {
  Q_OBJECT
 public:
  explicit ToastModifier(QWidget* screen, ToastManager& manager = ToastManager::shared());
  ThisToastView* column() const { return column_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void place();
  QPointer<QWidget> screen_;
  QPointer<ToastManager> manager_;
  ThisToastView* column_ = nullptr;
};

}  // namespace vp
