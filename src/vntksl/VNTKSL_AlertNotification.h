// Errors reported to the user: an application-modal error alert with a
// beep, or, when the user prefers it ("prefPreferNotificationsOverModalAlerts"),
// a desktop notification (freedesktop notifications on the session bus).
#pragma once

#include "platform/DomainError.h"

#include <QString>
#include <QVariant>

namespace vntksl {

// The preference that chooses notifications over modal error alerts.
inline const QString kPreferNotificationsKey = QStringLiteral("prefPreferNotificationsOverModalAlerts");

// What is shown for anything that is not an error: domain "Internal Error",
// code -1, "An unknown error has occured!".
vp::DomainError unknownError();

// Presents `error` later on the main queue: a beep, then the error alert.
// Returns at once.
void displayErrorAlert(const vp::DomainError& error);
// Any value: a vp::DomainError held in the variant is presented as such,
// anything else as the unknown error. With no value at all, the call stack
// is logged first.
void displayErrorAlert(const QVariant& value = QVariant());

// A desktop notification (no title, the error's description as its body,
// replacing the previous one of the same `identifier`) when the preference
// is on and the notification server is there and shows bodies; otherwise,
// and whenever the notification fails, displayErrorAlert(error).
void alertUserOfError(const vp::DomainError& error, const QString& identifier);

}  // namespace vntksl

Q_DECLARE_METATYPE(vp::DomainError)
