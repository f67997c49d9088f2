// Small controls: a button that collapses its width constraint when hidden,
// pop-up items that compare by key and show their translation, a path
// control that shows only the last items, a loader that creates them by
// class name from interface files, and callbacks ("action blocks") on
// buttons, actions and menus.
#pragma once

#include <QAbstractButton>
#include <QAction>
#include <QDataStream>
#include <QHash>
#include <QIcon>
#include <QKeySequence>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QUiLoader>
#include <QUrl>
#include <QWidget>

#include <functional>

namespace vntksl {

// A width constraint on one widget: its constant is the widget's fixed width.
class WidthConstraint : public QObject {
  Q_OBJECT
  Q_PROPERTY(qreal constant READ constant WRITE setConstant)
 public:
  explicit WidthConstraint(QWidget* item, QObject* parent = nullptr);
  qreal constant() const { return constant_; }
  void setConstant(qreal constant);
  QWidget* item() const { return item_; }

 private:
  QPointer<QWidget> item_;
  qreal constant_ = 0;
};

// Hidden, it sets its width constraint to 0; shown again, to its height.
class SelfCollapsingButton : public QPushButton {
  Q_OBJECT
 public:
  Q_INVOKABLE explicit SelfCollapsingButton(QWidget* parent = nullptr);
  // Not owned: the button forgets a constraint that is destroyed.
  WidthConstraint* collapsingWidth() const { return collapsingWidth_; }
  void setCollapsingWidth(WidthConstraint* constraint) { collapsingWidth_ = constraint; }
  void setVisible(bool visible) override;

 private:
  QPointer<WidthConstraint> collapsingWidth_;
};

// An item of a pop-up list: it compares, hashes and measures as its key
// (`stringValue`) and shows the key's translation (`description`).
class PopUpButtonItem {
 public:
  PopUpButtonItem() = default;
  explicit PopUpButtonItem(QString string) : stringValue_(std::move(string)) {}
  static PopUpButtonItem itemWithString(const QString& string) { return PopUpButtonItem(string); }

  QString stringValue() const { return stringValue_; }
  void setStringValue(const QString& value) { stringValue_ = value; }
  // The translation of the key (context "PopUpButtonItem"), the key itself
  // when there is none.
  QString description() const;
  qsizetype length() const { return stringValue_.size(); }
  QChar characterAtIndex(qsizetype i) const { return stringValue_.at(i); }
  bool isEqualToString(const QString& other) const { return stringValue_ == other; }

  friend bool operator==(const PopUpButtonItem& a, const PopUpButtonItem& b) { return a.stringValue_ == b.stringValue_; }
  friend size_t qHash(const PopUpButtonItem& item, size_t seed = 0) { return qHash(item.stringValue_, seed); }
  // Archived as its key, read back the same way.
  friend QDataStream& operator<<(QDataStream& out, const PopUpButtonItem& item) { return out << item.stringValue_; }
  friend QDataStream& operator>>(QDataStream& in, PopUpButtonItem& item) { return in >> item.stringValue_; }

 private:
  QString stringValue_;
};

// A breadcrumb of path items that keeps only the last `maxComponentCount`
// (none while the count is 0).
class PartialPathControl : public QWidget {
  Q_OBJECT
 public:
  struct PathItem {
    QString title;
    QUrl url;
    bool operator==(const PathItem& other) const = default;
  };

  Q_INVOKABLE explicit PartialPathControl(QWidget* parent = nullptr);
  quint64 maxComponentCount() const { return maxComponentCount_; }
  void setMaxComponentCount(quint64 count) { maxComponentCount_ = count; }

  QList<PathItem> pathItems() const { return items_; }
  void setPathItems(QList<PathItem> items);
  // The items of a file URL's path: one per folder from the root down.
  QUrl url() const { return url_; }
  void setUrl(const QUrl& url);

 signals:
  void itemClicked(const QUrl& url);

 private:
  void rebuild();
  quint64 maxComponentCount_ = 0;
  QList<PathItem> items_;
  QUrl url_;
};

// Creates the controls above by class name, for interface files, and every
// other widget as QUiLoader does.
class ControlLoader : public QUiLoader {
  Q_OBJECT
 public:
  using QUiLoader::QUiLoader;
  QWidget* createWidget(const QString& className, QWidget* parent = nullptr, const QString& name = QString()) override;
};

// Action blocks: one callback per control, called with the control itself
// when it is triggered. An empty callback removes it.
void setActionBlock(QAbstractButton* button, std::function<void(QAbstractButton*)> block);
std::function<void(QAbstractButton*)> actionBlock(const QAbstractButton* button);
void performActionBlock(QAbstractButton* button);

void setActionBlock(QAction* action, std::function<void(QAction*)> block);
std::function<void(QAction*)> actionBlock(const QAction* action);
void performActionBlock(QAction* action);

// A menu item with a title, a key equivalent and a block.
QAction* menuItemWithTitle(const QString& title, const QKeySequence& keyEquivalent,
                           std::function<void(QAction*)> block, QObject* parent = nullptr);
// The same, added to `menu` (which owns it).
QAction* addItemWithTitle(QMenu* menu, const QString& title, const QKeySequence& keyEquivalent,
                          std::function<void(QAction*)> block);
// A push button with a title, an image and a block.
QPushButton* buttonWithTitle(const QString& title, const QIcon& image, std::function<void(QAbstractButton*)> block,
                             QWidget* parent = nullptr);

}  // namespace vntksl

Q_DECLARE_METATYPE(vntksl::PopUpButtonItem)
