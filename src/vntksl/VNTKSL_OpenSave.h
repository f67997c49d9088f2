// Save panels, open panels and alerts configured from one option
// dictionary, with the outcome handed to a reply.
//
// Option keys (a key an operation does not use is ignored, and so is a value
// of the wrong kind):
//   panels: "title", "message", "prompt" (the accept button's text),
//     "nameFieldStringValue" (save), "canCreateDirectories" (false: the panel
//     is read-only), "canChooseFiles", "canChooseDirectories",
//     "allowsMultipleSelection" (open), "accessoryView" (a QWidget*, shown
//     below), "allowedFileTypes" (file extensions), "directoryURL" (a QUrl),
//     "window" (the parent window, a QWidget*), "runModal" (open);
//     "canSelectHiddenExtension" has no counterpart here.
//   alerts: "messageText", "informativeText", "alertStyle" (0 warning,
//     1 informational, 2 critical), "buttons" (title -> number: the highest
//     number is the first button; each number is its button's tag),
//     "buttonTitles" (added in list order, tags 1000, 1001, ...),
//     "keyEquivalent" (title -> key: "\r" default, "\x1b" escape, else a key
//     sequence), "accessoryView", "window" (a QWidget*, or "mainWindow" for
//     the active window), "runModal".
//
// A panel or alert with a parent window is shown as a sheet (window-modal)
// of it, otherwise it runs application-modally. Panel results are 1 (OK) and
// 0 (Cancel); an alert answers the tag of the button that closed it. Every
// text is shown as plain text.
#pragma once

#include <QFileDialog>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QVariantMap>

#include <functional>

namespace vntksl {

inline constexpr int modalResponseOK = 1;
inline constexpr int modalResponseCancel = 0;
// The tag of the first button an alert adds from "buttonTitles" (or the
// "OK" button of an alert without buttons); the next ones count up.
inline constexpr int alertFirstButtonReturn = 1000;

using PanelReply = std::function<void(QFileDialog* panel, int result)>;
using AlertReply = std::function<void(QMessageBox* alert, int response)>;

// Shows a save panel later on the main queue, always; returns at once. The
// parent is the "window" option, else the receiver's window when the
// receiver is a widget. The reply receives the panel and the result.
void savePanelWithOptions(QObject* receiver, const QVariantMap& options, PanelReply reply);

// Creates an open panel on the main queue, then configures and shows it
// there: at once when called on the main thread, else later. A parent
// window without a sheet of its own gets the panel as a sheet; otherwise,
// when "runModal" is false, nothing is shown and the reply is never called;
// otherwise the panel runs application-modally (and, on the main thread,
// this returns after it has ended). The panel is deleted after the reply
// (or at once when it is not shown).
QPointer<QFileDialog> openPanelWithOptions(QObject* receiver, const QVariantMap& options, PanelReply reply);

// The same for an alert; the reply may be empty.
QPointer<QMessageBox> alertPanelWithOptions(QObject* receiver, const QVariantMap& options, AlertReply reply = {});

// Shows `dialog` as a sheet of `parent` (window-modal), or application-modal
// without a parent, without blocking; `ended` receives the dialog's result,
// then the dialog is deleted.
void beginSheet(QDialog* dialog, QWidget* parent, std::function<void(int result)> ended);

// Whether `window` shows a window-modal dialog of its own (a sheet).
bool hasAttachedSheet(QWidget* window);

}  // namespace vntksl
