#include "TestUploaderView.h"

#include "UploadStatsManager.h"

#include "helpers/Bookmarks.h"
#include "helpers/FolderSelection.h"
#include "helpers/Workspace.h"
#include "platform/MainQueue.h"
#include "platform/Print.h"
#include "platform/UserDefaults.h"
#include "views/Alerts.h"
#include "views/ElidedLabel.h"
#include "views/MyDisclosureGroup.h"
#include "views/PlatformExtensions.h"
#include "views/PressModifiers.h"
#include "views/Styling.h"
#include "views/StoreFollower.h"
#include "views/WindowModifiers.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QStyle>
#include <QVBoxLayout>

#include <utility>

namespace vp {

namespace {
QString groupTitle(bool expanded, const char* name) {
  return (expanded ? QStringLiteral("Hide") : QStringLiteral("Show")) + QLatin1String(name);
}
}  // namespace

TestUploaderView::TestUploaderView(QWidget* parent)
    : QWidget(parent),
      model_(std::make_unique<WatcherModel>()),
      settingsManager1_(std::make_unique<ProfileHolder>(QStringLiteral("prefAccount1"))),
      settingsManager2_(std::make_unique<ProfileHolder>(QStringLiteral("prefAccount2"))),
      // At most ten times a second (the counts are walked on a worker).
      redraw_(this, [this] { refresh(); }, 100),
      fitPending_(this, [this] { fitToWindow(); }) {
  setObjectName(QStringLiteral("TestUploaderView"));
  setMinimumSize(50, 50);
  new LogFunctionNameModifier(this, QStringLiteral("what the heck"));
  // Controls, status bar and list on one page, which scrolls in a window
  // too small for it. The controls scroll on their own beyond the height
  // that leaves the list room for several rows (fitToWindow()).
  auto* page = new QWidget;
  auto* outer = new QVBoxLayout(page);
  auto* pageLayout = new QVBoxLayout(this);
  pageLayout->setContentsMargins(0, 0, 0, 0);
  page_ = scrollingPage(page, this);
  pageLayout->addWidget(page_);
  controlsPage_ = new QWidget;
  controlsPage_->installEventFilter(this);
  controlsScroll_ = scrollingPage(controlsPage_);
  controlsScroll_->setObjectName(QStringLiteral("controls"));

  // Control column.
  auto* controls = new QVBoxLayout(controlsPage_);
  controls->setSpacing(4);
  controls->setContentsMargins(0, 0, 0, 10);
  start_ = new QPushButton;
  start_->setObjectName(QStringLiteral("startButton"));
  start_->setFlat(true);
  start_->setFixedSize(36, 36);
  indicator_ = new PauseIndicatorView(model_.get(), start_);
  indicator_->move(3, 3);
  indicator_->setAttribute(Qt::WA_TransparentForMouseEvents);
  controls->addWidget(start_, 0, Qt::AlignHCenter);
  // A long root folder elides in its middle, whole in the tooltip.
  rootLabel_ = new ElidedLabel;
  errorLabel_ = new QLabel;
  errorLabel_->setStyleSheet(QStringLiteral("color: red"));
  rootLabel_->setFont(textStyleFont(TextStyle::Footnote));
  errorLabel_->setFont(textStyleFont(TextStyle::Footnote));
  controls->addWidget(rootLabel_, 0, Qt::AlignHCenter);
  controls->addWidget(errorLabel_, 0, Qt::AlignHCenter);

  login_ = new LoginViewNew(settingsManager1_.get());
  auto* loginBox = new QWidget;
  (new QVBoxLayout(loginBox))->addWidget(login_);
  debug_ = new DebugPrefView(settingsManager1_.get());
  stats_ = new UploadStatsView;
  auto* debugBox = new QWidget;
  debugRow_ = new QBoxLayout(QBoxLayout::LeftToRight, debugBox);
  debugRow_->setContentsMargins(20, 0, 20, 0);
  debugRow_->addWidget(debug_, 0, Qt::AlignTop | Qt::AlignLeft);
  debugRow_->addStretch();
  debugRow_->addWidget(stats_, 0, Qt::AlignTop | Qt::AlignRight);
  operation_ = new OperationSettingView(model_->settingmgr1.get());
  auto* moreBox = new QWidget;
  (new QVBoxLayout(moreBox))->addWidget(operation_);
  groups_ << new MyDisclosureGroup(groupTitle(true, " Login Prefs"), isExpanded1_, loginBox)
          << new MyDisclosureGroup(groupTitle(true, " DEBUG Prefs"), isExpanded1_, debugBox)
          << new MyDisclosureGroup(groupTitle(true, " More Prefs"), isExpanded2_, moreBox);
  for (auto* g : groups_) controls->addWidget(g);
  auto* divider = new QFrame;
  divider->setFrameShape(QFrame::HLine);
  controls->addWidget(divider);
  outer->addWidget(controlsScroll_);

  // Status bar.
  // The counts and the countdown, and the buttons beside them or, in a
  // narrow window, below them.
  statusBar_ = new QWidget;
  statusBar_->setFont(textStyleFont(TextStyle::Footnote));
  statusRow_ = new QBoxLayout(QBoxLayout::LeftToRight, statusBar_);
  statusRow_->setContentsMargins(5, 0, 5, 5);
  auto* counts = new QWidget;
  auto* bar = new QHBoxLayout(counts);
  bar->setContentsMargins(0, 0, 0, 0);
  auto* buttons = new QWidget;
  auto* buttonRow = new QHBoxLayout(buttons);
  buttonRow->setContentsMargins(0, 0, 0, 0);
  statusRow_->addWidget(counts, 1);
  statusRow_->addWidget(buttons, 0, Qt::AlignRight);
  auto count = [this, bar](QLabel*& label, const char* color, const QString& tip, int which, int spaceAfter) {
    label = new QLabel;
    QFont f = textStyleFont(TextStyle::Body);
    f.setBold(true);
    label->setFont(f);
    if (color) label->setStyleSheet(QStringLiteral("color: %1").arg(QLatin1String(color)));
    label->setToolTip(tip);
    label->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(label, &QLabel::customContextMenuRequested, this, [this, label, which](const QPoint& pos) {
      contextMenu(which)->popup(label->mapToGlobal(pos));
    });
    contextMenuOnControlClick(label);
    bar->addWidget(label);
    if (spaceAfter) bar->addSpacing(spaceAfter);
  };
  count(failed_, "red", QStringLiteral("Failed to Upload - control-click for more..."), 0, 10);
  count(done_, "green", QStringLiteral("Done - control-click for more..."), 1, 10);
  count(source_, nullptr, QStringLiteral("control-click for more..."), 2, 0);
  bar->addStretch();
  countdownArea_ = new QWidget;
  auto* cd = new QHBoxLayout(countdownArea_);
  cd->setContentsMargins(0, 0, 0, 0);
  countdownText_ = new QLabel;
  cd->addWidget(countdownText_);
  bar->addWidget(countdownArea_);
  bar->addStretch();
  auto button = [this, buttonRow](const QString& text, std::function<void()> action) {
    auto* b = new QPushButton(text);
    connect(b, &QPushButton::clicked, this, std::move(action));
    buttonRow->addWidget(b);
    return b;
  };
  button(QStringLiteral("showdebug"), [this] {
    model_->showdebugstuff();
    auto& stats = UploadStatsManager::shared();
    vp::print(QStringLiteral("average upload speed of ALL %1 items = ").arg(stats.uploadStats().size()) +
              formattedBytesPerSec(stats.averageUploadSpeed()));
    vp::print(QStringLiteral("average upload speed of last 5 items = ") + formattedBytesPerSec(stats.averageOfLast(5)));
    model_->calculateTimeRemaining();
  });
  button(QStringLiteral("forceTrigger..."), [this] {
    if (model_->watcher) emit model_->watcher->didChange();
  });
  button(QStringLiteral("redraw"), [this] { model_->toggleSomethingChanged(); });
  clearList_ = button(QStringLiteral("Clear List"), [this] { model_->clearUploads(); });
  outer->addWidget(statusBar_);

  // Upload list.
  list_ = new QListWidget;
  list_->setMinimumHeight(kListMinimum);
  outer->addWidget(list_, 1);

  connect(start_, &QPushButton::clicked, this, [this] { startPressed(); });
  connect(model_.get(), &WatcherModel::willChange, this, [this] { redraw_.schedule(); });
  // The countdown starts and ends in the timer model, whatever else the
  // model does at that moment: it shows and goes as the timer does (looked
  // at once the change is made, as the model announces it beforehand).
  if (TimerModel* timer = model_->timermodel())
    connect(timer, &TimerModel::willChange, this, [this] { refreshCountdown(); }, Qt::QueuedConnection);
  isExpanded1_.observe([this](const bool& e) {
    groups_[0]->setWindowTitle(groupTitle(e, " Login Prefs"));
    redraw_.schedule();
  }, this);
  isExpanded2_.observe([this](const bool&) { redraw_.schedule(); }, this);
  subs_.push_back(model_->uploads.sink([this](const std::vector<UploadItemPtr>&) { redraw_.schedule(); }, false));
  connect(&UserDefaults::standard(), &UserDefaults::changed, this, [this](const QString& key) {
    if (key != QLatin1String("prefDoForeverLoop")) return;
    const bool now = UserDefaults::standard().boolValue(key);
    if (now == lastLoopFlag_) return;
    lastLoopFlag_ = now;
    vp::print(QStringLiteral("onChange doforeverloop flag newval => ") + boolText(now));
    vp::print(QStringLiteral("           onChange doforeverloop  => ") + boolText(now));
  });
  setControlSize(this, ControlSize::Small);
  refresh();
  fitToWindow();
}

TestUploaderView::~TestUploaderView() {
  if (alert_) delete alert_;
}

void TestUploaderView::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  fitToWindow();
}

bool TestUploaderView::eventFilter(QObject* watched, QEvent* e) {
  // The controls' height changes as their groups open and close.
  if (watched == controlsPage_ && e->type() == QEvent::LayoutRequest) fitPending_.schedule();
  return QWidget::eventFilter(watched, e);
}

void TestUploaderView::fitToWindow() {
  const int scrollBar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
  QLayout* outer = page_->widget()->layout();
  const QMargins margins = outer->contentsMargins();
  // Taken from the screen itself: the scroll areas are laid out after it.
  // Its contents rect leaves out the column a pushed screen gives up to its
  // close button.
  const int pageScrollBar = page_->verticalScrollBar()->isVisible() ? scrollBar : 0;
  const int width = contentsRect().width() - pageScrollBar - margins.left() - margins.right();
  // Each change below lays the page out again, which asks for this fit
  // once more: only what differs is changed, so that a fit that changes
  // nothing ends there.
  // The widgets of a row side by side when they fit the width, else one
  // below the other.
  auto sideBySide = [](QBoxLayout* row, int width) {
    const QMargins m = row->contentsMargins();
    int need = m.left() + m.right();
    int widgets = 0;
    for (int i = 0; i < row->count(); ++i)
      if (QWidget* w = row->itemAt(i)->widget()) {
        need += w->sizeHint().width();
        ++widgets;
      }
    const bool beside = need + (widgets - 1) * row->spacing() <= width;
    const QBoxLayout::Direction direction = beside ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
    if (row->direction() != direction) row->setDirection(direction);
    return beside;
  };
  // The statistics beside the debug panel (the controls' scroll bar kept
  // free), else below it.
  const bool statsBeside = sideBySide(debugRow_, width - scrollBar);
  const Qt::Alignment statsAlignment = Qt::AlignTop | (statsBeside ? Qt::AlignRight : Qt::AlignLeft);
  if (QLayoutItem* stats = debugRow_->itemAt(debugRow_->indexOf(stats_)); stats && stats->alignment() != statsAlignment)
    debugRow_->setAlignment(stats_, statsAlignment);
  sideBySide(statusRow_, width);
  // The controls take the height they need, up to what leaves the list
  // two fifths of the page (at least its minimum); beyond that they scroll.
  const int available = height() - margins.top() - margins.bottom() - 2 * outer->spacing() -
                        statusBar_->sizeHint().height();
  const int list = std::max(kListMinimum, available * 2 / 5);
  const int need = controlsPage_->layout()->sizeHint().height();
  const int controls = std::min(need, std::max(kControlsMinimum, available - list));
  if (controlsScroll_->minimumHeight() != controls || controlsScroll_->maximumHeight() != controls)
    controlsScroll_->setFixedHeight(controls);
}

void TestUploaderView::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  const bool stored = UserDefaults::standard().boolValue(QStringLiteral("prefDoForeverLoop"));
  lastLoopFlag_ = stored;
  if (dummytoggle_ != stored) {
    dummytoggle_ = stored;
    vp::print(QStringLiteral("onChange dummytoggle flag newval => ") + boolText(stored));
    vp::print(QStringLiteral("           onChange dummytoggle  => ") + boolText(dummytoggle_));
    UserDefaults::standard().set(QStringLiteral("prefDoForeverLoop"), dummytoggle_);
  }
  vp::print(QStringLiteral("Inside TestUploaderView -> onAppear ......."));
  refresh();
}

void TestUploaderView::hideEvent(QHideEvent* e) {
  QWidget::hideEvent(e);
  vp::print(QStringLiteral("Inside TestUploaderView -> onDisappear ......."));
}

void TestUploaderView::startPressed() {
  vp::print(QStringLiteral("trying to startProcess()"));
  QPointer<TestUploaderView> self(this);
  model_->startProcess([self](std::optional<QUrl> url) {
    vp::print(QStringLiteral("startProcess url is ") +
              (url ? QStringLiteral("Optional(%1)").arg(url->toString()) : QStringLiteral("nil")));
    if (self && !url) self->showMissingFolderAlert();
  });
}

void TestUploaderView::showMissingFolderAlert() {
  if (alert_) return;
  // A start refused while the preferences are still being read, or for the
  // account's upload URL, says why (the latter as the login panel does):
  // no folder is missing then, and none is asked for.
  const QString problem = uploadAddressProblem(model_->settingmgr1->settings().uploadurlstring);
  const bool waiting = !UserDefaults::standard().knowsItsValues();
  if (waiting || !problem.isEmpty()) {
    QMessageBox* box = waiting ? makeAlert(this, QStringLiteral("Preferences Not Read Yet"), waitingForValuesText())
                               : makeAlert(this, QStringLiteral("Upload URL Not Usable"), problem);
    box->setObjectName(QStringLiteral("missingFolderAlert"));
    box->setDefaultButton(box->addButton(QStringLiteral("Close"), QMessageBox::RejectRole));
    alert_ = box;
    box->open();
    return;
  }
  QMessageBox* box = makeAlert(this, QStringLiteral("NO ToBeUploaded Folder Selected...???"), QString());
  box->setObjectName(QStringLiteral("missingFolderAlert"));
  box->addButton(QStringLiteral("Close"), QMessageBox::RejectRole);
  QPushButton* select = box->addButton(QStringLiteral("Select Folder..."), QMessageBox::AcceptRole);
  QPointer<TestUploaderView> self(this);
  connect(select, &QPushButton::clicked, this, [self] {
    if (!self) return;
    vp::print(QStringLiteral("send notificaiton to open panel..."));
    vp::print(QStringLiteral("trying to pick a folder"));
    pickFolder(self, QStringLiteral("select"), [self](const std::optional<QUrl>& url) {
      if (!self || !url) return;
      vp::print(QStringLiteral("User selected folder URL: ") + url->toString());
      vp::print(QStringLiteral(" we need to use:  ") + url->toString());
      savetobookmark(*url, QStringLiteral("prefDRAVODRAVO"));
      const QUrl picked = *url;
      MainQueue::asyncAfter(0.01, [self, picked] {
        if (self) self->settingsManager1_->modify([&](MyProfileSettings& p) { p.sourceurl = picked; });
      }, self);
    });
  });
  alert_ = box;
  box->open();
}

QMenu* TestUploaderView::contextMenu(int which) {
  auto* menu = new QMenu(this);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  // Mini entries: their labels in the smallest caption, which sizes the
  // entries with them.
  menu->setFont(textStyleFont(TextStyle::Caption2));
  auto folder = [this, which]() -> std::optional<QUrl> {
    return which == 0 ? model_->badURL() : which == 1 ? model_->doneURL() : model_->sourceURL();
  };
  menu->addAction(QStringLiteral("Reveal in Finder\u2026"), this, [folder] {
    if (auto f = folder()) QDesktopServices::openUrl(*f);
  });
  menu->addAction(QStringLiteral("Reveal Enclosing Folder\u2026"), this, [folder] {
    if (auto f = folder()) Workspace::openEnclosingFolder(*f);
  });
  if (which == 1) {
    menu->addSeparator();
    menu->addAction(QStringLiteral("Try Successful Photos Again\u2026"), this, [this] {
      model_->clearUploads();
      model_->retryDoneOnes();
    });
  } else if (which == 0) {
    menu->addSeparator();
    menu->addAction(QStringLiteral("Try These Failed Photos Again\u2026"), this, [this] {
      model_->clearUploads();
      model_->retryBadOnes();
    });
  }
  return menu;
}

void TestUploaderView::refresh() {
  const bool e1 = isExpanded1_(), e2 = isExpanded2_();
  static const char* names[] = {" Login Prefs", " DEBUG Prefs", " More Prefs"};
  for (int i = 0; i < groups_.size(); ++i) {
    const QString title = groupTitle(i < 2 ? e1 : e2, names[i]);
    for (QLabel* l : groups_[i]->label()->findChildren<QLabel*>())
      if (l->text().endsWith(QLatin1String(names[i]))) l->setText(title);
  }
  rootLabel_->setVisible(model_->rootURL().has_value());
  if (model_->rootURL()) {
    rootLabel_->setText(QStringLiteral("Root Folder: ") + model_->rootURL()->toLocalFile());
    rootLabel_->setToolTip(model_->rootURL()->toLocalFile());
  }
  errorLabel_->setVisible(model_->folderError().has_value());
  if (model_->folderError())
    errorLabel_->setText(QStringLiteral("Error: ") + model_->folderError()->localizedDescription());
  recount();
  clearList_->setEnabled(!model_->uploads().empty());
  refreshCountdown();
  refreshList();
}

void TestUploaderView::recount() {
  if (counting_) {
    countAgain_ = true;
    return;
  }
  counting_ = true;
  model_->countFolders([this](const WatcherModel::FolderCounts& counts) {
    counting_ = false;
    failed_->setText(QStringLiteral("FAILED: %1").arg(counts.bad));
    done_->setText(QStringLiteral("Successful: %1").arg(counts.done));
    source_->setText(QStringLiteral("ToBeUploaded: %1").arg(counts.source));
    if (std::exchange(countAgain_, false)) recount();
  });
}

void TestUploaderView::refreshCountdown() {
  TimerModel* timer = model_->timermodel();
  const bool running = timer && timer->timer();
  if (!timer) countdownText_->setText(QStringLiteral("model.timermodel is NIL"));
  else if (!running) countdownText_->setText(QStringLiteral("timermodel has no valid timer"));
  countdownText_->setVisible(!running);
  if (running && !timerView_) {
    timerView_ = new TimerView(timer, 5, false);
    countdownArea_->layout()->addWidget(timerView_);
  } else if (!running && timerView_) {
    timerView_->deleteLater();
    timerView_ = nullptr;
  }
}

void TestUploaderView::refreshList() {
  const auto& items = model_->uploads();
  // Rows stay with their items: the rows of items no longer listed go, new
  // items get a row in their place, and every other row is kept as it is.
  QSet<QUuid> listed;
  for (const auto& item : items) listed.insert(item->id);
  for (int i = list_->count() - 1; i >= 0; --i) {
    UploadRowView* row = rowAt(i);
    if (!row || !listed.contains(row->item()->id)) delete list_->takeItem(i);
  }
  for (int i = 0; i < int(items.size()); ++i) {
    const UploadItemPtr& item = items[size_t(i)];
    if (UploadRowView* row = rowAt(i); row && sameItem(row->item(), item)) continue;
    // An item now listed before others that were ahead of it: its row
    // further down goes, and it gets a new one here.
    for (int j = i + 1; j < list_->count(); ++j)
      if (UploadRowView* row = rowAt(j); row && sameItem(row->item(), item)) {
        delete list_->takeItem(j);
        break;
      }
    auto* entry = new QListWidgetItem;
    list_->insertItem(i, entry);
    auto* row = new UploadRowView(item, 16);
    entry->setSizeHint(row->sizeHint());
    list_->setItemWidget(entry, row);
  }
}

UploadRowView* TestUploaderView::rowAt(int index) const {
  return qobject_cast<UploadRowView*>(list_->itemWidget(list_->item(index)));
}

QList<UploadRowView*> TestUploaderView::rows() const {
  QList<UploadRowView*> out;
  for (int i = 0; i < list_->count(); ++i)
    if (UploadRowView* r = rowAt(i)) out << r;
  return out;
}

}  // namespace vp
