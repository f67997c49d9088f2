#include "network/BonjourScreens.h"

#include "network/NetworkInterfaceMonitor.h"
#include "network/TextStyles.h"
#include "platform/MainQueue.h"
#include "platform/Print.h"
#include "views/AppState.h"
#include "vntksl/VNTKSL_dnssd.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QPointer>
#include <QScrollArea>
#include <QShowEvent>

namespace {

QFrame* divider() {
  auto* line = new QFrame;
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  return line;
}

QLabel* chosenHeader() {
  QLabel* label = netstyle::plainLabel(QStringLiteral("No service chosen yet"));
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return label;
}

void showChosen(QLabel* label, const std::optional<DiscoveredService>& chosen) {
  label->setText(chosen ? QStringLiteral("Chosen: ") + chosen->netService->name() : QStringLiteral("No service chosen yet"));
}

MyNetworkInfoView* captionSummary() {
  auto* info = new MyNetworkInfoView;
  info->label()->setFont(netstyle::caption());
  info->label()->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return info;
}

}  // namespace

// ---- the simple screen ------------------------------------------------------------

const QStringList& TestBonjourView::allowedServices() {
  static const QStringList types = {QStringLiteral("_http._tcp."), QStringLiteral("_smb._tcp."),
                                    QStringLiteral("_ipp._tcp."), QStringLiteral("_teststuff._tcp."),
                                    QStringLiteral("_tolvek._tcp.")};
  return types;
}

TestBonjourView::TestBonjourView(QWidget* parent) : QWidget(parent) {
  auto* column = new QVBoxLayout(this);
  chosenLabel_ = chosenHeader();
  column->addWidget(chosenLabel_, 0, Qt::AlignHCenter);
  column->addWidget(captionSummary());
  column->addWidget(divider());
  publisher_ = new TestPublishBonjourView(QStringLiteral("_teststuff._tcp."));
  column->addWidget(publisher_);
  column->addWidget(divider());
  typeCheck_ = new CorrectServiceNameView;
  column->addWidget(typeCheck_);
  column->addWidget(divider());
  picker_ = new BonjourPickerDisclosureView(allowedServices(), [this](const DiscoveredService& s) {
    chosen_ = s;
    showChosen(chosenLabel_, chosen_);
  });
  column->addWidget(picker_, 1);
  bottomSpace_ = vp::AppState::shared().tabbarvisible.get() ? 30 : 0;
  column->addSpacing(bottomSpace_);
}

// ---- the library-backed screen ------------------------------------------------------

MyFixedWidthButton::MyFixedWidthButton(const QString& title, int width, std::function<void()> action, QWidget* parent)
    : QPushButton(title, parent) {
  setFixedSize(width + 16, 20 + 8);
  connect(this, &QPushButton::clicked, this, [action = std::move(action)] {
    if (action) action();
  });
}

TestBonjourViewVNT::TestBonjourViewVNT(QWidget* parent) : QWidget(parent) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea;
  scroll->setWidgetResizable(true);
  outer->addWidget(scroll);
  auto* inner = new QWidget;
  auto* column = new QVBoxLayout(inner);
  chosenLabel_ = chosenHeader();
  column->addWidget(chosenLabel_, 0, Qt::AlignHCenter);
  column->addWidget(captionSummary());
  column->addWidget(divider());
  publisher_ = new TestPublishBonjourViewVNT;
  column->addWidget(publisher_);
  column->addWidget(divider());
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  const auto add = [&](const QString& title, std::function<void()> action) {
    auto* b = new MyFixedWidthButton(title, 100, std::move(action));
    b->setFont(netstyle::footnote());
    b->setObjectName(title);
    return b;
  };
  buttons->addWidget(add(QStringLiteral("RedrawEMPTY..."), [this] { redrawEmpty(); }));
  buttons->addWidget(add(QStringLiteral("Redraw..."), [this] { redraw(); }));
  buttons->addWidget(add(QStringLiteral("Refresh..."), [this] { refresh(); }));
  buttons->addStretch();
  column->addLayout(buttons);
  column->addWidget(add(QStringLiteral("read back..."), [this] { readbackinfo(); }), 0, Qt::AlignHCenter);
  slot_ = new QVBoxLayout;
  column->addLayout(slot_);
  column->addStretch();
  scroll->setWidget(inner);
}

QPushButton* TestBonjourViewVNT::button(const QString& title) const { return findChild<QPushButton*>(title); }

BonjourPickerDisclosureView* TestBonjourViewVNT::picker() const {
  return pickerView_ ? pickerView_->findChild<BonjourPickerDisclosureView*>() : nullptr;
}

void TestBonjourViewVNT::setPickerView(QWidget* view) {
  delete pickerView_;
  pickerView_ = view;
  if (view) slot_->addWidget(view);
}

void TestBonjourViewVNT::redrawEmpty() { setPickerView(nullptr); }

void TestBonjourViewVNT::redraw() { setPickerView(createpickerview()); }

void TestBonjourViewVNT::refresh() {
  setPickerView(nullptr);
  vp::MainQueue::asyncAfter(0.2, [this] { redraw(); }, this);
}

QWidget* TestBonjourViewVNT::createpickerview() {
  auto* frame = new QFrame;
  frame->setObjectName(QStringLiteral("pickerFrame"));
  frame->setStyleSheet(QStringLiteral("QFrame#pickerFrame { border: 1px solid blue; }"));
  frame->setFixedHeight(600);
  auto* column = new QVBoxLayout(frame);
  column->setSpacing(0);
  // The space below follows the tab bar as it is now.
  column->setContentsMargins(10, 0, 10, vp::AppState::shared().tabbarvisible.get() ? 30 : 0);
  column->addWidget(new BonjourPickerDisclosureView(TestBonjourView::allowedServices(), [this](const DiscoveredService& s) {
    chosen_ = s;
    showChosen(chosenLabel_, chosen_);
  }));
  return frame;
}

void TestBonjourViewVNT::readbackinfo() {
  vp::print(QStringLiteral("Inside TestBonjourViewVNT ....... ....."));
  for (const QString& type : {QStringLiteral("teststuff"), QStringLiteral("tolvek"), QStringLiteral("dravo"),
                              QStringLiteral("morvi")}) {
    VNTKSL_dnssd::browseForType(type);
    // Reports whether or not the screen is still there.
    vp::MainQueue::asyncAfter(1.0, [type] {
      const QList<VNTKSL_dnssd::ServicePtr> services = VNTKSL_dnssd::services();
      QStringList texts;
      for (const VNTKSL_dnssd::ServicePtr& s : services) texts.append(s->description());
      vp::print(QStringLiteral("found ") + type + QStringLiteral("arr[") + QString::number(services.size()) +
                QStringLiteral("]: [") + texts.join(QStringLiteral(", ")) + QLatin1Char(']'));
    });
  }
}

void TestBonjourViewVNT::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!event->spontaneous()) redraw();
}
