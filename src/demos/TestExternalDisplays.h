// A window on the second display: a double click on the screen's picture
// opens a frameless window covering the whole second screen of the
// platform's list; it closes from its own Close button or from the screen.
#pragma once

#include <QPointer>
#include <QPushButton>
#include <QString>
#include <QWidget>

#include <memory>

namespace vp {

class FittedImageView;

// Owns the showing and closing of one window. Releasing the controller
// closes its window, so a frameless window never stays over a display
// without a controller to close it.
class SecondaryWindowController : public QObject {
  Q_OBJECT
 public:
  explicit SecondaryWindowController(std::shared_ptr<QWidget> window);
  ~SecondaryWindowController() override;

  QWidget* window() const { return window_.get(); }
  // Brings the window to the front without activating it.
  void showWindow();
  void close();
  void windowDidLoad();
  QString description() const;

  // The live controller of `window`, if any.
  static SecondaryWindowController* of(const QWidget* window);

 private:
  std::shared_ptr<QWidget> window_;
};

// What the secondary window shows.
class SecondaryWindowView : public QWidget {
  Q_OBJECT
 public:
  explicit SecondaryWindowView(const QString& myidentifier, QWidget* parent = nullptr);
  QString myidentifier() const { return myidentifier_; }
  QPushButton* closeButton() const { return close_; }
  // Closes every window of the application that carries this view's
  // identifier.
  void closeWindows();

 private:
  QString myidentifier_;
  QPushButton* close_ = nullptr;
};

// The identifier a window carries ("secondary" for the ones this screen
// opens); empty when none was set.
QString windowIdentifier(const QWidget* window);

class ContentViewTEST : public QWidget {
  Q_OBJECT
 public:
  explicit ContentViewTEST(QWidget* parent = nullptr);
  ~ContentViewTEST() override;

  void openWindowOnSecondaryDisplay(const QString& identifier);
  void closeSecondaryWindow();

  QWidget* secondaryWindow() const { return secondaryWindow_.get(); }
  SecondaryWindowController* windowcontroller() const { return windowcontroller_.get(); }
  FittedImageView* picture() const { return picture_; }
  QPushButton* closeButton() const { return close_; }

 private:
  std::shared_ptr<QWidget> secondaryWindow_;
  std::unique_ptr<SecondaryWindowController> windowcontroller_;
  FittedImageView* picture_ = nullptr;
  QPushButton* close_ = nullptr;
};

}  // namespace vp
