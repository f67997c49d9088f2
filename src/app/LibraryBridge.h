// What the application layer offers the utility library: the method the
// library's colour class calls back (installed at start-up), a browse
// object whose discover closure belongs to the application, and a small
// observable model over a plain library-visible class.
#pragma once

#include "vntksl/VNTKSL_dnssd.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QWidget;

namespace vp {

// Prints its line and builds a SimpleHostedView, which it drops at once.
void doAppLayerMethod(const QString& s);
// Points the library's hook at doAppLayerMethod.
void installLibraryBridge();

// A browse of the library whose add and remove replies call `reply` on the
// main queue (nothing is called without one). An empty type starts a
// port-mapping request. Nothing when it cannot be started.
class VNTKSL_dnssd_observable : public VNTKSL_dnssd {
  Q_OBJECT
 public:
  using Reply = std::function<void(const std::shared_ptr<DNSSD_Service>&)>;
  static std::shared_ptr<VNTKSL_dnssd_observable> create(const QString& type, Reply reply = nullptr);

 signals:
  void objectWillChange();

 private:
  VNTKSL_dnssd_observable() = default;
};

class YourLibraryVisibleClass {
 public:
  virtual ~YourLibraryVisibleClass() = default;
  virtual QString title() const { return title_; }
  virtual void setTitle(const QString& title) { title_ = title; }
  virtual qint64 count() const { return count_; }
  virtual void setCount(qint64 count) { count_ = count; }

 private:
  QString title_;
  qint64 count_ = 0;
};

// Announces each change on objectWillChange, then stores it.
class LibraryModelWrapper : public QObject, public YourLibraryVisibleClass {
  Q_OBJECT
 public:
  using QObject::QObject;
  void setTitle(const QString& title) override;
  void setCount(qint64 count) override;

 signals:
  void objectWillChange();
};

}  // namespace vp
