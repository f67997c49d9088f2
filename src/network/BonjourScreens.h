// The two Bonjour screens: the simple one (summary, dummy publisher, the
// service-type check and the picker) and the library-backed one (summary,
// library publisher, picker that can be dropped and rebuilt, and a read-back
// of what the library has browsed).
#pragma once

#include "network/BonjourBrowser.h"
#include "network/BonjourPicker.h"
#include "network/BonjourPublishing.h"
#include "network/ServiceType.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

#include <functional>
#include <optional>

class TestBonjourView : public QWidget {
  Q_OBJECT
 public:
  static const QStringList& allowedServices();
  explicit TestBonjourView(QWidget* parent = nullptr);

  QLabel* chosenLabel() const { return chosenLabel_; }
  std::optional<DiscoveredService> chosen() const { return chosen_; }
  BonjourPickerDisclosureView* picker() const { return picker_; }
  TestPublishBonjourView* publisher() const { return publisher_; }
  CorrectServiceNameView* typeCheck() const { return typeCheck_; }
  int bottomSpace() const { return bottomSpace_; }

 private:
  std::optional<DiscoveredService> chosen_;
  QLabel* chosenLabel_;
  TestPublishBonjourView* publisher_;
  CorrectServiceNameView* typeCheck_;
  BonjourPickerDisclosureView* picker_;
  int bottomSpace_ = 0;
};

// A button whose label has a fixed width and a height of 20.
class MyFixedWidthButton : public QPushButton {
  Q_OBJECT
 public:
  MyFixedWidthButton(const QString& title, int width, std::function<void()> action, QWidget* parent = nullptr);
};

class TestBonjourViewVNT : public QWidget {
  Q_OBJECT
 public:
  explicit TestBonjourViewVNT(QWidget* parent = nullptr);

  QLabel* chosenLabel() const { return chosenLabel_; }
  TestPublishBonjourViewVNT* publisher() const { return publisher_; }
  // The picker in the slot, or nullptr when the slot is empty.
  BonjourPickerDisclosureView* picker() const;
  QWidget* pickerFrame() const { return pickerView_; }
  QPushButton* button(const QString& title) const;

  void redrawEmpty();
  void redraw();
  void refresh();
  void readbackinfo();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QWidget* createpickerview();
  void setPickerView(QWidget* view);

  std::optional<DiscoveredService> chosen_;
  QLabel* chosenLabel_;
  TestPublishBonjourViewVNT* publisher_;
  QVBoxLayout* slot_;
  QWidget* pickerView_ = nullptr;
};
