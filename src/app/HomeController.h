// The home tab: a controller loaded at run time from a Qt Designer form
// ("<name>.ui" in the resources) standing in for a storyboard. The form's
// top widget, named after the controller identifier, is the controller's
// view; its outlets are found by name ("topview", "mytestview",
// "myhiddentestview") and its buttons, named after the actions, call them.
#pragma once

#include "views/Binding.h"

#include <QImage>
#include <QLabel>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace vp {

class PlatformViewControllerWrapper;
class YourPlatformViewController;

// What the controller keeps of the wrapper that made it.
class Coordinator {
 public:
  struct Parent {
    QString storyboardName;
    QString viewControllerIdentifier;
    Binding<bool> isPresented;
  };
  explicit Coordinator(const Parent& parent);
  Parent parent;
  void ibActionDismiss1(QObject* sender = nullptr);
};

class YourPlatformViewController : public QObject {
  Q_OBJECT
 public:
  // The controller of a loaded form; nullptr (with a printed reason) when
  // the form or the controller identifier cannot be found.
  static YourPlatformViewController* instantiate(const QString& storyboardName, const QString& identifier,
                                                 QObject* owner);
  ~YourPlatformViewController() override;

  static constexpr double desiredAspect = 0.75;
  // The frame of `mytestview` inside a topview of `bounds`: the largest
  // rectangle of the desired aspect, centred; nothing for an empty bounds.
  static std::optional<QRectF> aspectFrame(const QSizeF& bounds);

  QWidget* view() const { return view_; }
  std::shared_ptr<Coordinator> coordinator;
  QPointer<QWidget> myhiddentestview;
  QPointer<QWidget> mytestview;
  QPointer<QWidget> topview;

  QString description() const;

 public slots:
  void ibActionRenderLayoutXml(QObject* sender = nullptr);
  void ibActionDismiss2(QObject* sender = nullptr);
  void ibActionRenderTestView(QObject* sender = nullptr);
  void ibActionDoRenderOffscreen(QObject* sender = nullptr);
  void ibActionDoRenderOffscreenWORKED(QObject* sender = nullptr);
  void ibActionClearOffscreen(QObject* sender = nullptr);
  void ibActionDoHosted33(QObject* sender = nullptr);
  void ibActionDoHosted22(QObject* sender = nullptr);
  void ibActionDoHosted99(QObject* sender = nullptr);
  void ibActionDoHosted(QObject* sender = nullptr);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  YourPlatformViewController(QWidget* view, QObject* owner);
  void viewDidLoad();
  void viewDidAppear();
  void viewDidLayout();
  void printLine(const char* action, const QString& tail = QStringLiteral(" ......."));
  // Hosts a new zoom/shift page screen in `target`, pinned to its edges.
  QWidget* hostZoomShift(QWidget* target);
  // Hosts the zoom/shift screen in `target`, snapshots it and saves it.
  void renderHosted(QWidget* target);
  // Writes the image as "rendered-nsimage.jpg" on the desktop; true when
  // the file was written.
  bool saveSnapshot(const QImage& image, QString* path);

  QWidget* view_ = nullptr;
  std::vector<QPointer<QWidget>> pinned_;
};

// The home controller hosted in a widget.
class PlatformViewControllerWrapper : public QWidget {
  Q_OBJECT
 public:
  PlatformViewControllerWrapper(const QString& storyboardName, const QString& viewControllerIdentifier,
                                Binding<bool> isPresented, QWidget* parent = nullptr);

  const QString storyboardName;
  const QString viewControllerIdentifier;
  Binding<bool> isPresented;

  std::shared_ptr<Coordinator> makeCoordinator();
  YourPlatformViewController* makeNSViewController();
  void updateNSViewController();
  YourPlatformViewController* controller() const { return controller_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QPointer<YourPlatformViewController> controller_;
  bool made_ = false;
};

// An informational alert with one button: a sheet on the window of `view`
// when it has one, else a modal alert; `onOK` runs once it closes.
void presentSimpleAlert(QWidget* view, const QString& title, const QString& message, const QString& okTitle,
                        std::function<void()> onOK = {});

// Draws an 8-point red frame over the content.
class RedFrameModifier : public QWidget {
  Q_OBJECT
 public:
  explicit RedFrameModifier(QWidget* content);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
};

QWidget* redFrame(QWidget* content);

// The sample hosted view: its size and window frame, over the sample image.
class SimpleHostedView : public QWidget {
  Q_OBJECT
 public:
  explicit SimpleHostedView(QWidget* parent = nullptr);
  Binding<bool> isPresented{false};
  Binding<QRectF> windowframe{QRectF()};
  Binding<QSizeF> viewsize{QSizeF()};
  std::optional<QUrl> url;

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void loadImage();
  int loads_ = 0;
  QLabel* sizeText_ = nullptr;
  QLabel* image_ = nullptr;
};

class myLibraryObject : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
};

}  // namespace vp
