/*
 * Measures the text against the label's width at each paint and, when it is too wide, draws a
 * shortened copy instead of letting QLabel paint.
 */
#include "views/ElidedLabel.h"

#include <QPainter>
#include <QStyle>

namespace vp {

ElidedLabel::ElidedLabel(QWidget* parent) : QLabel(parent) {
  setWordWrap(false);
  // Plain text, because elided() measures and paintEvent() draws text() literally, markup
  // included.
  setTextFormat(Qt::PlainText);
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

bool ElidedLabel::elided() const {
  return fontMetrics().horizontalAdvance(text()) > contentsRect().width();
}

void ElidedLabel::paintEvent(QPaintEvent* event) {
  if (!elided()) {
    QLabel::paintEvent(event);
    return;
  }
  QPainter p(this);
  const QRect area = contentsRect();
  const QString shown = fontMetrics().elidedText(text(), Qt::ElideMiddle, area.width());
  style()->drawItemText(&p, area, int(QStyle::visualAlignment(layoutDirection(), alignment())) | Qt::TextSingleLine,
                        palette(), isEnabled(), shown, foregroundRole());
}

}  // namespace vp
