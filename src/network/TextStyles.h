// The text styles of the network screens, relative to the application font.
#pragma once

#include <QApplication>
#include <QFont>
#include <QLabel>
#include <QString>

namespace netstyle {

inline QFont font(double scale, bool bold = false) {
  QFont f = QApplication::font();
  if (f.pointSizeF() > 0) f.setPointSizeF(f.pointSizeF() * scale);
  f.setBold(bold);
  return f;
}
inline QFont title() { return font(1.6, true); }
inline QFont title3() { return font(1.25); }
inline QFont headline() { return font(1.0, true); }
inline QFont subheadline() { return font(0.9); }
inline QFont caption() { return font(0.8); }
inline QFont footnote() { return font(0.85); }

// A label that shows its text as plain text, whatever it holds.
inline QLabel* plainLabel(const QString& text = QString(), const QFont& f = QApplication::font()) {
  auto* label = new QLabel(text);
  label->setTextFormat(Qt::PlainText);
  label->setFont(f);
  return label;
}

}  // namespace netstyle
