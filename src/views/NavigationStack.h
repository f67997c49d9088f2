// A navigation stack: a root view with screens pushed over it by identifier.
// The stack keeps its own path (the pushed identifiers, bottom first); a
// destination builder turns each pushed identifier into its screen. Above
// a pushed screen a small bar shows the screen's title and a back button,
// unless the screen hides it (setBackButtonHidden). Screens made by their
// caller can be pushed too; they take no part in the path.
#pragma once

#include "views/Presentation.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <vector>

namespace vp {

class NavigationStack : public QWidget, public Presenter {
  Q_OBJECT
 public:
  using Destination = std::function<QWidget*(const QString& identifier)>;

  explicit NavigationStack(QWidget* parent = nullptr);
  ~NavigationStack() override;

  void setRoot(QWidget* root);
  QWidget* root() const { return root_; }
  void setDestination(Destination destination) { destination_ = std::move(destination); }
  // Lets a screen declare where identifiers pushed above it lead. A push asks
  // the declaring screens below it, nearest first, then the root; the
  // stack's own destination builds what none of them builds.
  static void declareDestination(QWidget* screen, Destination destination);

  // Appends an identifier and shows its screen.
  void push(const QString& identifier);
  // Shows a screen made by its caller (a link to a ready view). It has no
  // identifier: path() leaves it out, so it is not restored with the path.
  void pushScreen(QWidget* screen);
  // Removes the top screen; nothing when only the root shows.
  void pop();
  // Back to the root.
  void popToRoot();
  // Replaces the whole path (screens are rebuilt).
  void setPath(const QStringList& path);

  QStringList path() const;
  int depth() const { return static_cast<int>(screens_.size()); }
  QWidget* topScreen() const;
  QWidget* screenAt(int index) const;

  bool presents(const QWidget* screen) const override;
  void dismissScreen(QWidget* screen) override;

  QPushButton* backButton() const { return back_; }
  QLabel* titleLabel() const { return title_; }

 signals:
  void pathChanged(const QStringList& path);

 private:
  struct Entry {
    QString identifier;
    QPointer<QWidget> screen;
  };
  void append(const QString& identifier, QWidget* screen);
  void truncate(int count);
  void showTop();

  QWidget* root_ = nullptr;
  QWidget* bar_ = nullptr;
  QPushButton* back_ = nullptr;
  QLabel* title_ = nullptr;
  QStackedWidget* pages_ = nullptr;
  Destination destination_;
  std::vector<Entry> screens_;
};

}  // namespace vp
