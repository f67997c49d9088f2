/*
 * Shows errors either as a message box or as a desktop notification. alertUserOfError() picks the
 * route by the preference; the notification route is a chain of asynchronous D-Bus calls (server
 * information, capabilities, notify), where a call is sent only after the one before it has
 * succeeded. A failure anywhere in the chain logs a line and falls back to displayErrorAlert(), so
 * the error still reaches the user. The ids handed out by the server are kept per identifier for
 * the life of the process, so that a later notification replaces the earlier one.
 */
#include "vntksl/VNTKSL_AlertNotification.h"

#include "platform/Beep.h"
#include "platform/UserDefaults.h"
#include "vntksl/Logger.h"
#include "vntksl/VNTKSL_Dispatch.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QHash>
#include <QMessageBox>

#include <execinfo.h>

#include <cstdlib>
#include <memory>

namespace vntksl {

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");

// The operation's full name, as its failure lines give it.
const QString kAlertUserOfErrorName =
    QStringLiteral("-[NSObject(VNTKSL_AlertNotification) alertUserOfError:withIdentifier:]");

// Takes at most 128 frames. When the symbols cannot be had, the frames still appear as blank
// entries, and free() accepts the null pointer; otherwise the strings live in that one block and
// are not freed singly.
QString callStack() {
  void* frames[128];
  const int n = backtrace(frames, 128);
  char** symbols = backtrace_symbols(frames, n);
  QStringList lines;
  for (int i = 0; i < n; ++i) lines << QStringLiteral("    %1").arg(symbols ? QString::fromLocal8Bit(symbols[i]) : QString());
  free(symbols);
  return QStringLiteral("(\n%1\n)").arg(lines.join(QStringLiteral(",\n")));
}

// Uses show(), not exec(), so the main queue is not held while the alert is open. The box then has
// no owner waiting for it and deletes itself on close. Plain text format keeps markup in an
// error's description from being interpreted.
void presentError(const vp::DomainError& error) {
  auto* alert = new QMessageBox(QApplication::activeWindow());
  alert->setObjectName(QStringLiteral("vntksl_errorAlert"));
  alert->setAttribute(Qt::WA_DeleteOnClose);
  alert->setWindowModality(Qt::ApplicationModal);
  alert->setIcon(QMessageBox::Critical);
  alert->setWindowTitle(QApplication::applicationDisplayName());
  alert->setTextFormat(Qt::PlainText);
  alert->setText(error.localizedDescription());
  alert->setStandardButtons(QMessageBox::Ok);
  alert->show();
}

// The notification id the server gave to the last request of each identifier.
QHash<QString, uint>& notificationIds() {
  static QHash<QString, uint> ids;
  return ids;
}

// Works in one pass over the source text, so the ampersands it adds are not escaped again.
QString escapeMarkup(const QString& text) {
  QString out;
  out.reserve(text.size());
  for (QChar c : text) {
    if (c == '&')
      out += QStringLiteral("&amp;");
    else if (c == '<')
      out += QStringLiteral("&lt;");
    else if (c == '>')
      out += QStringLiteral("&gt;");
    else
      out += c;
  }
  return out;
}

QDBusMessage notificationCall(const QString& method) {
  return QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
}

// Calls `method` on the notification server; `then` receives the reply,
// or nothing at all after a failure, which has been reported by falling back.
void callServer(const QDBusMessage& call, const vp::DomainError& error,
                std::function<void(const QDBusMessage&)> then) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    Logger::setError(QStringLiteral("%1 no session bus").arg(kAlertUserOfErrorName));
    displayErrorAlert(error);
    return;
  }
  // The call does not block; the watcher lives under the application object until the reply comes.
  // The error is captured by value because the caller's reference is gone by then.
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), qApp);
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                   [watcher, error, then = std::move(then)] {
                     watcher->deleteLater();
                     const QDBusMessage reply = watcher->reply();
                     // Anything but a proper reply ends the chain here: the alert is shown once
                     // and `then` is not run.
                     if (reply.type() != QDBusMessage::ReplyMessage) {
                       Logger::setError(QStringLiteral("%1 %2 failed: %3")
                                            .arg(kAlertUserOfErrorName, reply.errorName(), reply.errorMessage()));
                       displayErrorAlert(error);
                       return;
                     }
                     then(reply);
                   });
}

}  // namespace

vp::DomainError unknownError() {
  return vp::DomainError(QStringLiteral("Internal Error"), -1, QStringLiteral("An unknown error has occured!"));
}

void displayErrorAlert(const vp::DomainError& error) {
  // The error is copied into the block, since the caller may have dropped its own before the main
  // queue gets to it.
  performAsyncOnMainQueue([error] {
    vp::beep();
    presentError(error);
  });
}

void displayErrorAlert(const QVariant& value) {
  // The stack is taken here, in the caller's own context, because the alert itself is shown later
  // from the main queue. An invalid value then goes on to the unknown error.
  if (!value.isValid()) Logger::setError(callStack());
  // canConvert() alone would also accept types that merely convert to an error; the comparison
  // demands that exact type.
  if (value.canConvert<vp::DomainError>() && value.metaType() == QMetaType::fromType<vp::DomainError>())
    displayErrorAlert(value.value<vp::DomainError>());
  else
    displayErrorAlert(unknownError());
}

void alertUserOfError(const vp::DomainError& error, const QString& identifier) {
  if (!vp::UserDefaults::standard().boolValue(kPreferNotificationsKey)) {
    displayErrorAlert(error);
    return;
  }
  if (identifier.isEmpty()) {
    Logger::setError(QStringLiteral("%1 a notification needs an identifier").arg(kAlertUserOfErrorName));
    displayErrorAlert(error);
    return;
  }
  // notificationIds() has no lock of its own, so the chain is started from the main queue. Error
  // and identifier are copied into the nested callbacks because they run after this function has
  // returned.
  performInlineOnMainQueue([error, identifier] {
    // Allowed to notify: the server answers (it is started when needed).
    callServer(notificationCall(QStringLiteral("GetServerInformation")), error, [error, identifier](const QDBusMessage&) {
      // Alerts enabled: the server shows bodies.
      callServer(notificationCall(QStringLiteral("GetCapabilities")), error,
                 [error, identifier](const QDBusMessage& reply) {
                   // A reply without arguments counts as a server with no capabilities and so
                   // leads to the alert.
                   const QStringList capabilities =
                       reply.arguments().isEmpty() ? QStringList() : reply.arguments().first().toStringList();
                   if (!capabilities.contains(QStringLiteral("body"))) {
                     Logger::setError(QStringLiteral("%1 notifications show no body").arg(kAlertUserOfErrorName));
                     displayErrorAlert(error);
                     return;
                   }
                   QString body = error.localizedDescription();
                   // Escaped only for servers that parse markup; others would show the escape
                   // sequences literally.
                   if (capabilities.contains(QStringLiteral("body-markup"))) body = escapeMarkup(body);
                   QDBusMessage notify = notificationCall(QStringLiteral("Notify"));
                   // The id 0 asks for a new notification, a stored one replaces that
                   // notification. The argument types are part of the D-Bus signature, hence the
                   // unsigned 0u and the explicit int; -1 leaves the display time to the server.
                   notify << QCoreApplication::applicationName() << notificationIds().value(identifier, 0u)
                          << QString() << QString() << body << QStringList() << QVariantMap() << int(-1);
                   callServer(notify, error, [identifier](const QDBusMessage& answer) {
                     // If the server answers 7, the next notification with this identifier passes
                     // 7 and replaces this one.
                     if (!answer.arguments().isEmpty())
                       notificationIds().insert(identifier, answer.arguments().first().toUInt());
                   });
                 });
    });
  });
}

}  // namespace vntksl
