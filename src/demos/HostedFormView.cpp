/*
 * Shows a one-line form and reports its outcome through two callbacks given by the host. Typing
 * switches the submit button on and off, and a click on either button runs the matching callback
 * and then dismisses the form if it still exists. Showing and hiding print a trace line.
 */
#include "demos/HostedFormView.h"

#include "platform/Print.h"
#include "views/Presentation.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QVBoxLayout>

namespace vp {

HostedFormView::HostedFormView(std::function<void()> onCancel, std::function<void(const QString&)> onSubmit,
                               QWidget* parent)
    : QWidget(parent), onCancel_(std::move(onCancel)), onSubmit_(std::move(onSubmit)) {
  setObjectName(QStringLiteral("HostedFormView"));
  auto* layout = new QVBoxLayout(this);
  layout->setSpacing(20);
  layout->setContentsMargins(16, 16, 16, 16);
  field_ = new QLineEdit(this);
  field_->setPlaceholderText(QStringLiteral("Enter something"));
  layout->addWidget(field_);
  auto* row = new QHBoxLayout;
  cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
  cancel_->setStyleSheet(QStringLiteral("QPushButton { color: red; }"));
  submit_ = new QPushButton(QStringLiteral("Submit"), this);
  // The field starts empty and textChanged fires only on a change, so the first state has to be
  // set here.
  submit_->setEnabled(false);
  submit_->setDefault(true);
  row->addWidget(cancel_);
  row->addStretch(1);
  row->addWidget(submit_);
  layout->addLayout(row);

  connect(field_, &QLineEdit::textChanged, this, [this](const QString& t) { submit_->setEnabled(!t.isEmpty()); });
  connect(cancel_, &QPushButton::clicked, this, [this] {
    // The callback may delete this form; the guarded pointer then turns null and dismiss is
    // skipped.
    QPointer<HostedFormView> self(this);
    if (onCancel_) onCancel_();
    if (self) dismiss(self);
  });
  connect(submit_, &QPushButton::clicked, this, [this] {
    // Keeps empty text from the host independently of the button's enabled state. Text made of
    // spaces counts as typed.
    if (field_->text().isEmpty()) return;
    QPointer<HostedFormView> self(this);
    if (onSubmit_) onSubmit_(field_->text());
    if (self) dismiss(self);
  });
}

HostedFormView::~HostedFormView() = default;

void HostedFormView::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  print(QStringLiteral("Inside HostedFormView->body .....DEALLOC...DEALLOC...DEALLOC.."));
}

void HostedFormView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  print(QStringLiteral("Inside HostedFormView->body ......."));
}

}  // namespace vp
