// A titled, collapsible section: a click on the title row toggles the
// expanded state 0.1 s later; the content shows while expanded.
#pragma once

#include "views/Binding.h"

#include <QLabel>
#include <QWidget>

namespace vp {

class MyDisclosureGroup : public QWidget {
  Q_OBJECT
 public:
  MyDisclosureGroup(const QString& title, Binding<bool> isExpanded, QWidget* content,
                    QWidget* parent = nullptr);

  QString title() const { return title_; }
  Binding<bool> isExpanded() const { return isExpanded_; }
  QWidget* content() const { return content_; }
  QWidget* label() const { return header_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void sync();

  QString title_;
  Binding<bool> isExpanded_;
  QWidget* header_ = nullptr;
  QLabel* arrow_ = nullptr;
  QWidget* content_ = nullptr;
};

}  // namespace vp
