/*
 * Joins the application to the utility library: a function handed to the library's colour class as
 * its hook, a factory for browses that reply on the main thread, and model setters that signal
 * before they store. installLibraryBridge has to run before the library can reach
 * doAppLayerMethod.
 */
#include "app/LibraryBridge.h"

#include "app/HomeController.h"
#include "platform/MainQueue.h"
#include "platform/Print.h"
#include "vntksl/VNTKSL_color.h"

namespace vp {

void doAppLayerMethod(const QString& s) {
  print(QStringLiteral("Inside APPLAYER VNTKSL_color.Type->doAppLayerMethod(nsstring:) ......parameter s = ") + s +
        QStringLiteral("."));
  SimpleHostedView view;  // made and let go, never shown
}

void installLibraryBridge() { vntksl::VNTKSL_color::setAppLayerMethod(doAppLayerMethod); }

std::shared_ptr<VNTKSL_dnssd_observable> VNTKSL_dnssd_observable::create(const QString& type, Reply reply) {
  std::shared_ptr<VNTKSL_dnssd_observable> object(new VNTKSL_dnssd_observable);
  DiscoverBlock block;
  if (reply)
    block = [reply](const ServicePtr& service) {
      // On the main thread the reply runs at once, inside the library's call; otherwise the queued
      // closure holds copies of both the reply and the service pointer, so neither depends on this
      // call's lifetime.
      if (MainQueue::isMainThread()) reply(service);
      else MainQueue::async([reply, service] { reply(service); });
    };
  if (!object->startWithType(type, std::move(block), QStringLiteral("Begin browsing for registeredType %1")))
    return nullptr;
  return object;
}

void LibraryModelWrapper::setTitle(const QString& title) {
  // Signalled before the base class stores, so a directly connected slot still reads the old
  // title; setting an equal title signals too.
  emit objectWillChange();
  YourLibraryVisibleClass::setTitle(title);
}

void LibraryModelWrapper::setCount(qint64 count) {
  emit objectWillChange();
  YourLibraryVisibleClass::setCount(count);
}

}  // namespace vp
