#include "network/ServiceType.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

std::optional<QString> asTCPServiceType(const QString& text) {
  QString s = text.trimmed();
  while (s.startsWith(QLatin1Char('_')) || s.startsWith(QLatin1Char('.'))) s.remove(0, 1);
  while (s.endsWith(QLatin1Char('_')) || s.endsWith(QLatin1Char('.'))) s.chop(1);
  QString kept;
  for (const char32_t c : s.toUcs4()) {
    const bool allowed = (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9') || c == U'-';
    if (allowed) kept.append(QChar(char16_t(c)).toLower());
  }
  // Only ASCII is left, so the UTF-8 length is the character count.
  if (kept.isEmpty() || kept.size() > 15) return std::nullopt;
  return QLatin1Char('_') + kept + QStringLiteral("._tcp.");
}

CorrectServiceNameView::CorrectServiceNameView(QWidget* parent) : QWidget(parent) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(10, 0, 10, 0);
  auto* row = new QHBoxLayout;
  field_ = new QLineEdit;
  field_->setPlaceholderText(QStringLiteral("serviceName:"));
  validate_ = new QPushButton(QStringLiteral("validate"));
  row->addWidget(field_);
  row->addSpacing(5);
  row->addWidget(validate_);
  column->addLayout(row);
  result_ = new QLabel;
  result_->setTextFormat(Qt::PlainText);
  QFont caption = result_->font();
  caption.setPointSizeF(caption.pointSizeF() * 0.85);
  result_->setFont(caption);
  result_->setContentsMargins(10, 0, 0, 0);
  column->addWidget(result_);
  connect(validate_, &QPushButton::clicked, this, [this] {
    outputstring_ = asTCPServiceType(field_->text());
    showResult();
  });
  showResult();
}

void CorrectServiceNameView::showResult() {
  if (outputstring_) {
    result_->setText(QStringLiteral("valid form: ") + *outputstring_);
    result_->setStyleSheet(QString());
  } else {
    result_->setText(QStringLiteral("nil -> too long, zero lenght, or very illegal..."));
    result_->setStyleSheet(QStringLiteral("color: red;"));
  }
}
