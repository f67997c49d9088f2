/*
 * Asks the user for one line of text through a manager that holds the text, a showing flag and one
 * callback. A change of the flag emits a signal, on which the sheet object opens or closes a
 * window-modal dialog with the input card inside. The card writes edits into the manager, and
 * saving passes the manager's text to the callback before the flag is cleared.
 */
#include "settings/TextEntryPopup.h"

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "views/Presentation.h"

namespace vp {

PopupManager& PopupManager::shared() {
  // Created on the first call and kept until the process ends, so it stays usable during static
  // destruction.
  static PopupManager* manager = new PopupManager;
  return *manager;
}

void PopupManager::setIsShowing(bool showing) {
  // When the manager closes the sheet, the dialog's finished handler calls this again with false;
  // returning here keeps a second signal from being sent.
  if (showing == isShowing_) return;
  isShowing_ = showing;
  emit isShowingChanged(showing);
}

void PopupManager::setText(const QString& text) {
  if (text == text_) return;
  text_ = text;
  emit textChanged(text);
}

void PopupManager::show(std::function<void(const QString&)> callback) {
  // Stored before the flag changes, because the signal can open the popup within the next call. If
  // the popup is already showing, just the callback is replaced and no signal goes out.
  onDismiss = std::move(callback);
  setIsShowing(true);
}

void PopupManager::hide() { setIsShowing(false); }

TextEntryPopup::TextEntryPopup(PopupManager& manager, bool assheet, QWidget* parent)
    : QWidget(parent), manager_(manager), assheet_(assheet) {
  auto* outer = new QVBoxLayout(this);
  auto* card = new QFrame(this);
  card->setObjectName(QStringLiteral("textEntryCard"));
  card->setFixedSize(300, 200);
  // Selecting by object name keeps the green background and the rounding off the widgets inside
  // the card.
  card->setStyleSheet(QStringLiteral("#textEntryCard { background: green; border-radius: 10px; }"));
  auto* shadow = new QGraphicsDropShadowEffect(card);
  shadow->setColor(QColor(0, 0, 0, 84));
  shadow->setBlurRadius(20);
  shadow->setOffset(0, 0);
  card->setGraphicsEffect(shadow);
  outer->addWidget(card, 0, Qt::AlignCenter);

  auto* column = new QVBoxLayout(card);
  column->setAlignment(Qt::AlignCenter);
  column->addWidget(new QLabel(tr("Enter text:"), card), 0, Qt::AlignHCenter);
  field_ = new QLineEdit(card);
  field_->setPlaceholderText(tr("Enter text"));
  field_->setText(manager_.text());
  column->addWidget(field_);
  auto* buttons = new QHBoxLayout;
  save_ = new QPushButton(tr("Save"), card);
  save_->setDefault(true);
  cancel_ = new QPushButton(tr("Cancel"), card);
  buttons->addWidget(save_);
  buttons->addStretch(1);
  buttons->addWidget(cancel_);
  column->addLayout(buttons);

  // Every keystroke reaches the manager, and the manager's text the field.
  connect(field_, &QLineEdit::textEdited, &manager_, &PopupManager::setText);
  connect(&manager_, &PopupManager::textChanged, field_, [this](const QString& text) {
    // Setting the text moves the cursor to the end, so writing back what was just typed would make
    // it jump during an edit in the middle.
    if (field_->text() != text) field_->setText(text);
  });
  connect(save_, &QPushButton::clicked, this, [this] {
    if (manager_.onDismiss) manager_.onDismiss(manager_.text());
    dodismiss();
  });
  connect(cancel_, &QPushButton::clicked, this, &TextEntryPopup::dodismiss);
}

void TextEntryPopup::dodismiss() {
  manager_.setIsShowing(false);
  // As a sheet, the dialog is closed by TextEntrySheet on the signal sent just above.
  if (assheet_) return;
  // Pushed: leave through the given action, else through whoever pushed it.
  if (dismiss_)
    dismiss_();
  else
    dismiss(this);
}

TextEntrySheet::TextEntrySheet(PopupManager& manager, QWidget* host, std::function<void()> onDismissed)
    : QObject(host), manager_(manager), host_(host), onDismissed_(std::move(onDismissed)) {
  connect(&manager_, &PopupManager::isShowingChanged, this, &TextEntrySheet::update);
  // The signal reports changes only, so a manager that is already showing has to be handled here.
  if (manager_.isShowing()) update(true);
}

TextEntrySheet::~TextEntrySheet() {
  // The dialog is a child of the host's window, not of this object, and would otherwise outlive
  // it.
  if (dialog_) delete dialog_.data();
}

void TextEntrySheet::update(bool showing) {
  if (showing && !dialog_ && host_) {
    dialog_ = new QDialog(host_->window());
    dialog_->setWindowModality(Qt::WindowModal);
    dialog_->setStyleSheet(QStringLiteral("QDialog { background: rgba(255, 255, 255, 204); }"));
    auto* layout = new QVBoxLayout(dialog_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new TextEntryPopup(manager_, true, dialog_));
    // Closing the sheet by other means (Escape) also stops showing.
    connect(dialog_, &QDialog::finished, this, [this] {
      manager_.setIsShowing(false);
      // This runs inside a signal of the dialog itself, so the deletion waits for the event loop.
      // The pointer is cleared now so that a new show can open a fresh dialog.
      if (dialog_) dialog_->deleteLater();
      dialog_ = nullptr;
      if (onDismissed_) onDismissed_();
    });
    dialog_->open();
  } else if (!showing && dialog_) {
    // done() emits finished, so the handler above does the teardown on this route too.
    dialog_->done(QDialog::Rejected);
  }
}

}  // namespace vp
