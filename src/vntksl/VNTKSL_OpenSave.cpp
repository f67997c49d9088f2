/*
 * Shows save, open and alert dialogs described by a map of options and hands the outcome to a
 * reply. An entry point logs its options, has the dialog made on the main queue, lets
 * configurePanel() or configureAlert() apply the options and find a parent window, and then shows
 * it through beginSheet() or runs it with exec(). The save panel is made and shown in one later
 * step, while the other two make their dialog first so that they can return a pointer to it.
 * Receivers are held in a QPointer because they may be gone when the step runs.
 */
#include "vntksl/VNTKSL_OpenSave.h"

#include "platform/PropertyList.h"
#include "vntksl/Logger.h"
#include "vntksl/VNTKSL_Dispatch.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QGridLayout>
#include <QKeySequence>
#include <QLabel>
#include <QPushButton>
#include <QUrl>

#include <algorithm>

namespace vntksl {

namespace {

// Holds the response number on each alert button: addAlertButton() stores it and alertResponse()
// reads it back.
const char* const kTagProperty = "vntkslTag";

// The operations' full names, as the trace lines give them.
const QString kSavePanelName = QStringLiteral("-[NSObject(VNTKSL_NSObjectOpenSave) savePanelWithOptions:reply:]");
const QString kOpenPanelName = QStringLiteral("-[NSObject(VNTKSL_NSObjectOpenSave) openPanelWithOptions:reply:]");
const QString kAlertPanelName = QStringLiteral("-[NSObject(VNTKSL_NSObjectOpenSave) alertPanelWithOptions:reply:]");

// A file dialog that can also choose folders: "Open" on a selected folder
// takes it (a double click still enters it).
class OpenSavePanel : public QFileDialog {
 public:
  using QFileDialog::QFileDialog;
  // Set by makePanel() and configurePanel(). While it is false, accept() behaves as in
  // QFileDialog.
  bool choosesFilesAndFolders = false;

 protected:
  void accept() override {
    if (choosesFilesAndFolders) {
      const QStringList chosen = selectedFiles();
      // all_of() is true for an empty list, so the emptiness test is needed to keep an empty
      // selection from passing.
      const bool allExist = !chosen.isEmpty() && std::all_of(chosen.begin(), chosen.end(), [](const QString& path) {
        return QFileInfo::exists(path);
      });
      const bool anyFolder = std::any_of(chosen.begin(), chosen.end(), [](const QString& path) {
        return QFileInfo(path).isDir();
      });
      if (allExist && anyFolder) {
        // Calls the grandparent's accept() to close the dialog, because QFileDialog's own would
        // enter a selected folder when it is looking for files. Selections of files alone take the
        // normal path below with its checks.
        QDialog::accept();
        return;
      }
    }
    QFileDialog::accept();
  }
};

QWidget* widgetOf(const QVariant& value) {
  // The type is checked first, so that a text or a number gives null and is not read as an object
  // pointer.
  if (!value.metaType().flags().testFlag(QMetaType::PointerToQObject)) return nullptr;
  return qobject_cast<QWidget*>(value.value<QObject*>());
}

QWidget* windowOf(const QVariant& value) {
  QWidget* w = widgetOf(value);
  // Only a top-level widget is accepted here. A receiver, in contrast, may be any widget and
  // stands for the window it sits in.
  return w && w->isWindow() ? w : nullptr;
}

QWidget* receiverWindow(QObject* receiver) {
  if (auto* w = qobject_cast<QWidget*>(receiver)) return w->window();
  return nullptr;
}

bool isList(const QVariant& v) {
  return v.typeId() == QMetaType::QVariantList || v.typeId() == QMetaType::QStringList;
}

// Cleans the types for use in patterns: " .jpg" becomes "jpg", and an entry of dots or blanks
// alone is dropped.
QStringList fileTypes(const QVariant& v) {
  QStringList out;
  for (const QVariant& t : v.toList()) {
    QString type = t.toString().trimmed();
    while (type.startsWith('.')) type.remove(0, 1);
    if (!type.isEmpty()) out << type;
  }
  return out;
}

// Puts `top` above everything in the dialog's grid and `bottom` below.
void addRows(QDialog* dialog, QWidget* top, QWidget* bottom) {
  auto* grid = qobject_cast<QGridLayout*>(dialog->layout());
  if (!grid) {
    // A layout that is no grid has no rows to shift, so both widgets are simply appended in order.
    if (QLayout* layout = dialog->layout()) {
      if (top) layout->addWidget(top);
      if (bottom) layout->addWidget(bottom);
    }
    return;
  }
  if (top) {
    struct Placed {
      QLayoutItem* item;
      int row, column, rowSpan, columnSpan;
    };
    QList<Placed> items;
    // Runs backwards because takeAt() shifts the later indices, and reads each position before the
    // item is taken out. Prepending restores the original order.
    for (int i = grid->count() - 1; i >= 0; --i) {
      Placed p{nullptr, 0, 0, 0, 0};
      grid->getItemPosition(i, &p.row, &p.column, &p.rowSpan, &p.columnSpan);
      p.item = grid->takeAt(i);
      items.prepend(p);
    }
    // Everything moves down by one, row 0 to row 1, which leaves row 0 free for `top`. takeAt()
    // gave up the items without deleting them, and addItem() hands them back to the grid.
    for (const Placed& p : items) grid->addItem(p.item, p.row + 1, p.column, p.rowSpan, p.columnSpan);
    grid->addWidget(top, 0, 0, 1, std::max(1, grid->columnCount()));
  }
  // rowCount() is one past the last row, so the widget lands in a new row across all columns.
  if (bottom) grid->addWidget(bottom, grid->rowCount(), 0, 1, std::max(1, grid->columnCount()));
}

QLabel* plainLabel(const QString& text, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setObjectName(QStringLiteral("vntksl_message"));
  // Plain text shows any markup in the caller's message as it was typed.
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setText(text);
  return label;
}

OpenSavePanel* makePanel(bool save) {
  auto* panel = new OpenSavePanel;
  // Qt's own dialog is required: addRows() needs its grid layout, and a native panel would not
  // pass through the accept() above.
  panel->setOption(QFileDialog::DontUseNativeDialog, true);
  if (save) {
    panel->setAcceptMode(QFileDialog::AcceptSave);
    panel->setFileMode(QFileDialog::AnyFile);
  } else {
    // A file or a folder, one of them.
    panel->setAcceptMode(QFileDialog::AcceptOpen);
    panel->setFileMode(QFileDialog::ExistingFile);
    panel->choosesFilesAndFolders = true;
  }
  panel->setOption(QFileDialog::ReadOnly, false);  // folders can be created
  return panel;
}

// Applies the panel keys of `options`; answers the parent window.
QWidget* configurePanel(OpenSavePanel* panel, bool save, QObject* receiver, const QVariantMap& options) {
  QWidget* accessory = nullptr;
  QString message;
  bool chooseFiles = true, chooseFolders = true, multiple = false;
  // The map is walked in key order, not in the order the caller filled it. So "directoryURL" is
  // applied before "nameFieldStringValue", and the suggested name meets the folder already set.
  for (auto it = options.begin(); it != options.end(); ++it) {
    const QString& key = it.key();
    const QVariant& v = it.value();
    if (key == QLatin1String("title")) {
      panel->setWindowTitle(v.toString());
    } else if (key == QLatin1String("message")) {
      message = v.toString();
    } else if (key == QLatin1String("prompt")) {
      panel->setLabelText(QFileDialog::Accept, v.toString());
    } else if (key == QLatin1String("nameFieldStringValue") && save) {
      panel->selectFile(v.toString());
    } else if (key == QLatin1String("canCreateDirectories")) {
      panel->setOption(QFileDialog::ReadOnly, !v.toBool());
    } else if (key == QLatin1String("canChooseFiles") && !save) {
      chooseFiles = v.toBool();
    } else if (key == QLatin1String("canChooseDirectories") && !save) {
      chooseFolders = v.toBool();
    } else if (key == QLatin1String("allowsMultipleSelection") && !save) {
      multiple = v.toBool();
    } else if (key == QLatin1String("accessoryView")) {
      accessory = widgetOf(v);
    } else if (key == QLatin1String("allowedFileTypes") && isList(v)) {
      const QStringList types = fileTypes(v);
      if (!types.isEmpty()) {
        QStringList patterns;
        // "jpg" and "png" give the filter "(*.jpg *.png)". A save panel also adds the first type
        // to a name typed without a suffix.
        for (const QString& t : types) patterns << QStringLiteral("*.") + t;
        panel->setNameFilter(QStringLiteral("(%1)").arg(patterns.join(' ')));
        if (save) panel->setDefaultSuffix(types.first());
      }
    } else if (key == QLatin1String("directoryURL") && v.typeId() == QMetaType::QUrl) {
      const QUrl url = v.toUrl();
      panel->setDirectory(url.isLocalFile() ? url.toLocalFile() : url.toString());
    }
  }
  // Decided after the loop because the mode depends on three keys together. Folders alone use the
  // Directory mode, where multiple selection is not applied. In the remaining cases files can be
  // chosen, even if both keys are false, and the flag adds folders.
  if (!save) {
    if (chooseFolders && !chooseFiles) {
      panel->choosesFilesAndFolders = false;
      panel->setFileMode(QFileDialog::Directory);
    } else {
      panel->choosesFilesAndFolders = chooseFolders;
      panel->setFileMode(multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    }
  }
  // The grid makes the caller's accessory a child of the panel, so it is deleted along with the
  // panel.
  addRows(panel, message.isEmpty() ? nullptr : plainLabel(message, panel), accessory);
  // An explicit window goes before the receiver's own one. A null answer means that there is no
  // window to attach to.
  if (QWidget* w = windowOf(options.value(QStringLiteral("window")))) return w;
  return receiverWindow(receiver);
}

int alertResponse(QMessageBox* alert) {
  QAbstractButton* button = alert->clickedButton();
  // An alert closed without a click answers as its escape button does, and as a cancel if it has
  // none.
  if (!button) button = alert->escapeButton();
  return button ? button->property(kTagProperty).toInt() : modalResponseCancel;
}

QPushButton* addAlertButton(QMessageBox* alert, const QString& title, int tag, const QVariantMap& keys) {
  auto* button = alert->addButton(title, QMessageBox::ActionRole);
  button->setProperty(kTagProperty, tag);
  if (keys.contains(title)) {
    const QString key = keys.value(title).toString();
    // Return and Escape are not shortcuts here but roles of the alert: the default button and the
    // one that closing stands for. Other texts become ordinary key sequences.
    if (key == QLatin1String("\r") || key == QLatin1String("\n"))
      alert->setDefaultButton(button);
    else if (key == QLatin1String("\x1b"))
      alert->setEscapeButton(button);
    else if (!key.isEmpty())
      button->setShortcut(QKeySequence(key));
  }
  return button;
}

QWidget* configureAlert(QMessageBox* alert, QObject* receiver, const QVariantMap& options) {
  const QVariantMap keys = options.value(QStringLiteral("keyEquivalent")).toMap();
  alert->setTextFormat(Qt::PlainText);
  int added = 0;
  // Key order decides here, too: "buttonTitles" sorts before "buttons", so if both are given the
  // titles are added first and their numbering starts at 0.
  for (auto it = options.begin(); it != options.end(); ++it) {
    const QString& key = it.key();
    const QVariant& v = it.value();
    if (key == QLatin1String("messageText")) {
      alert->setText(v.toString());
    } else if (key == QLatin1String("informativeText")) {
      alert->setInformativeText(v.toString());
      // The label is looked up after setting the text because the message box makes it only then.
      // If it is not found, the text just keeps its default format.
      if (auto* label = alert->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
        label->setTextFormat(Qt::PlainText);
    } else if (key == QLatin1String("alertStyle")) {
      switch (v.toInt()) {
        case 1: alert->setIcon(QMessageBox::Information); break;
        case 2: alert->setIcon(QMessageBox::Critical); break;
        default: alert->setIcon(QMessageBox::Warning); break;
      }
    } else if (key == QLatin1String("buttons")) {
      const QVariantMap buttons = v.toMap();
      QList<std::pair<int, QString>> ordered;
      for (auto b = buttons.begin(); b != buttons.end(); ++b) ordered.append({b.value().toInt(), b.key()});
      // Higher numbers come first: Cancel = 0 and OK = 1 are added as OK, Cancel. Equal numbers
      // keep the alphabetical order of the map, which a plain sort would not ensure.
      std::stable_sort(ordered.begin(), ordered.end(),
                       [](const auto& a, const auto& b) { return a.first > b.first; });
      for (const auto& [tag, title] : ordered) {
        addAlertButton(alert, title, tag, keys);
        ++added;
      }
    } else if (key == QLatin1String("buttonTitles")) {
      for (const QVariant& title : v.toList()) {
        // Numbers follow the position: the first title answers alertFirstButtonReturn, the second
        // one more, and so on.
        addAlertButton(alert, title.toString(), alertFirstButtonReturn + added, keys);
        ++added;
      }
    } else if (key == QLatin1String("accessoryView")) {
      if (QWidget* accessory = widgetOf(v)) addRows(alert, nullptr, accessory);
    }
  }
  // Ensures that the alert has a button whose number can be answered, even when the options name
  // none.
  if (added == 0) addAlertButton(alert, QStringLiteral("OK"), alertFirstButtonReturn, keys);
  // The first button answers Return unless another one was given that key.
  const bool returnGiven = std::any_of(keys.begin(), keys.end(), [](const QVariant& k) {
    return k.toString() == QLatin1String("\r") || k.toString() == QLatin1String("\n");
  });
  if (!returnGiven && !alert->buttons().isEmpty())
    alert->setDefaultButton(qobject_cast<QPushButton*>(alert->buttons().first()));
  const QVariant window = options.value(QStringLiteral("window"));
  if (window.typeId() == QMetaType::QString && window.toString() == QLatin1String("mainWindow"))
    return QApplication::activeWindow();
  if (QWidget* w = windowOf(window)) return w;
  return receiverWindow(receiver);
}

QString describeOptions(const QVariantMap& options) { return vp::describe(options); }

}  // namespace

void beginSheet(QDialog* dialog, QWidget* parent, std::function<void(int)> ended) {
  // The window flags must be passed along. setParent() with a parent alone clears them and would
  // embed the dialog in the window as a plain child.
  if (parent) dialog->setParent(parent, dialog->windowFlags() | Qt::Dialog);
  // `ended` runs before the deletion is requested, so it can still read the dialog, as the alert's
  // callback does for the clicked button. The dialog belongs to this connection from here on, and
  // callers must not delete it or keep a bare pointer.
  QObject::connect(dialog, &QDialog::finished, dialog, [dialog, ended = std::move(ended)](int result) {
    ended(result);
    dialog->deleteLater();
  });
  if (parent) {
    // open() makes the dialog modal to its window and returns at once. Without a parent the dialog
    // blocks the whole application instead, but this call does not wait there either.
    dialog->open();
  } else {
    dialog->setWindowModality(Qt::ApplicationModal);
    dialog->show();
  }
}

bool hasAttachedSheet(QWidget* window) {
  if (!window) return false;
  const auto dialogs = window->findChildren<QDialog*>(Qt::FindDirectChildrenOnly);
  return std::any_of(dialogs.begin(), dialogs.end(), [](QDialog* d) {
    // Matches what beginSheet() produces with a parent: a visible, window-modal direct child.
    // Hidden dialogs that await deletion do not count.
    return d->isVisible() && d->windowModality() == Qt::WindowModal;
  });
}

void savePanelWithOptions(QObject* receiver, const QVariantMap& options, PanelReply reply) {
  Logger::setError(QStringLiteral("%1 options:%2").arg(kSavePanelName, describeOptions(options)));
  QPointer<QObject> guard(receiver);
  // The options and the reply are copied into the step because it may run after this function has
  // returned. If the receiver is gone by then, the guard is null and only the "window" option can
  // supply a parent.
  performAsyncOnMainQueue([guard, options, reply = std::move(reply)] {
    OpenSavePanel* panel = makePanel(true);
    QWidget* parent = configurePanel(panel, true, guard.data(), options);
    beginSheet(panel, parent, [panel, reply](int result) {
      Logger::setError(QStringLiteral("%1 ended with result %2").arg(kSavePanelName).arg(result));
      if (reply) reply(panel, result);
    });
  });
}

QPointer<QFileDialog> openPanelWithOptions(QObject* receiver, const QVariantMap& options, PanelReply reply) {
  Logger::setError(QStringLiteral("%1 options:%2").arg(kOpenPanelName, describeOptions(options)));
  OpenSavePanel* created = nullptr;
  // Must finish before returning, since the block fills a local variable by reference.
  performSyncOnMainQueue([&created] { created = makePanel(false); });
  QPointer<QFileDialog> result(created);
  QPointer<QObject> guard(receiver);
  performInlineOnMainQueue([panel = QPointer<OpenSavePanel>(created), guard, options, reply = std::move(reply)] {
    if (!panel) return;
    QWidget* parent = configurePanel(panel, false, guard.data(), options);
    // A window that already shows a sheet gets no second one, and the panel goes on to the modal
    // path below.
    if (parent && !hasAttachedSheet(parent)) {
      beginSheet(panel, parent, [p = panel.data(), reply](int result) {
        Logger::setError(QStringLiteral("%1 ended with result %2").arg(kOpenPanelName).arg(result));
        if (reply) reply(p, result);
      });
      return;
    }
    const QVariant runModal = options.value(QStringLiteral("runModal"));
    // An explicit false forbids the modal run, so the panel is dropped and the reply is not
    // called. A missing key or true lets it run.
    if (runModal.isValid() && !runModal.toBool()) {
      panel->deleteLater();
      return;
    }
    panel->setWindowModality(Qt::ApplicationModal);
    // exec() returns only when the panel is closed, so the reply comes before the deletion is
    // requested.
    const int code = panel->exec();
    if (reply) reply(panel, code);
    panel->deleteLater();
  });
  // The pointer turns null once the dialog is deleted, so callers have to test it before each use.
  return result;
}

QPointer<QMessageBox> alertPanelWithOptions(QObject* receiver, const QVariantMap& options, AlertReply reply) {
  QMessageBox* created = nullptr;
  performSyncOnMainQueue([&created] { created = new QMessageBox; });
  QPointer<QMessageBox> result(created);
  QPointer<QObject> guard(receiver);
  performInlineOnMainQueue([alert = result, guard, options, reply = std::move(reply)] {
    if (!alert) return;
    QWidget* parent = configureAlert(alert, guard.data(), options);
    const QVariant runModal = options.value(QStringLiteral("runModal"));
    // Unlike in the open panel, a true value here runs the alert modally even if it has a parent.
    // With the key missing, the parent alone decides between sheet and modal run.
    const bool modal = runModal.isValid() && runModal.toBool();
    if (parent && !modal) {
      // The dialog's own result is ignored: the answer is the number stored on the button that
      // closed the alert.
      beginSheet(alert, parent, [a = alert.data(), reply](int) {
        const int response = alertResponse(a);
        Logger::setError(QStringLiteral("%1 ended with response %2").arg(kAlertPanelName).arg(response));
        if (reply) reply(a, response);
      });
      return;
    }
    if (runModal.isValid() && !modal) {  // false without a parent: nothing to show
      alert->deleteLater();
      return;
    }
    alert->setWindowModality(Qt::ApplicationModal);
    alert->exec();
    const int response = alertResponse(alert);
    if (reply) reply(alert, response);
    alert->deleteLater();
  });
  return result;
}

}  // namespace vntksl
