// The text styles of the network screens: the shared ones, and any other
// size relative to the application font.
#pragma once

#include "views/Styling.h"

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
inline QFont title() { return vp::textStyleFont(vp::TextStyle::Title); }
inline QFont title3() { return vp::textStyleFont(vp::TextStyle::Title3); }
inline QFont headline() { return vp::textStyleFont(vp::TextStyle::Headline); }
inline QFont subheadline() { return vp::textStyleFont(vp::TextStyle::Subheadline); }
inline QFont caption() { return vp::textStyleFont(vp::TextStyle::Caption); }
inline QFont footnote() { return vp::textStyleFont(vp::TextStyle::Footnote); }

// A label that shows its text as plain text, whatever it holds.
inline QLabel* plainLabel(const QString& text = QString(), const QFont& f = QApplication::font()) {
  auto* label = new QLabel(text);
  label->setTextFormat(Qt::PlainText);
  label->setFont(f);
  return label;
}

}  // namespace netstyle
