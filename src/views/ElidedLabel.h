// A one-line text that, where its room is too narrow, shows its middle
// elided ("/home/…/Photos") instead of being cut off; text() stays whole,
// and the caller's tooltip shows it. It asks for no width of its own, so a
// long text never widens its row.
#pragma once

#include <QLabel>

namespace vp {

class ElidedLabel : public QLabel {
  Q_OBJECT
 public:
  explicit ElidedLabel(QWidget* parent = nullptr);
  // Whether the text shown is elided for the present width.
  bool elided() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace vp
