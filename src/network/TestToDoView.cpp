#include "network/TestToDoView.h"

#include "network/BonjourPicker.h"
#include "network/BonjourScreens.h"
#include "network/TextStyles.h"
#include "platform/MainQueue.h"
#include "platform/Print.h"
#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"
#include "views/Presentation.h"
#include "views/PressModifiers.h"
#include "views/Symbols.h"

#include <QAction>
#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QHash>
#include <QMenu>
#include <QSet>
#include <QShowEvent>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

const QString kLoopbackName = QStringLiteral("localhost");

}  // namespace

TestToDoView::TestToDoView(QWidget* parent) : QWidget(parent), api_(TodoAPI::create()), hostip_(kLoopbackName) {
  vp::setNavigationTitle(this, QStringLiteral("Todos"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(16, 16, 16, 16);

  // The host.
  auto* hostRow = new QHBoxLayout;
  tempip_ = new QLineEdit(kLoopbackName);
  tempip_->setPlaceholderText(QStringLiteral("Host IP:"));
  tempip_->setFont(netstyle::caption());
  hostRow->addWidget(tempip_);
  auto* change = new QPushButton(QStringLiteral("change ip"));
  auto* bonjour = new QPushButton(QStringLiteral("bonjour..."));
  for (QPushButton* b : {change, bonjour}) {
    b->setFont(netstyle::caption());
    b->setObjectName(b->text());
    hostRow->addWidget(b);
  }
  column->addLayout(hostRow);
  hostLine_ = netstyle::plainLabel(QString(), netstyle::caption());
  hostLine_->setContentsMargins(10, 0, 0, 0);
  column->addWidget(hostLine_);

  // A new item.
  auto* addRow = new QHBoxLayout;
  newTitle_ = new QLineEdit;
  newTitle_->setPlaceholderText(QStringLiteral("New todo"));
  addRow->addWidget(newTitle_);
  auto* add = new QPushButton(QStringLiteral("Add"));
  add->setObjectName(add->text());
  addRow->addWidget(add);
  column->addLayout(addRow);
  column->addSpacing(8);

  // The list.
  auto* refresh = new QPushButton(QStringLiteral("refresh"));
  refresh->setObjectName(refresh->text());
  column->addWidget(refresh, 0, Qt::AlignLeft);
  list_ = new QListWidget;
  list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list_->installEventFilter(this);
  vp::attachContextMenu(list_, this, [this](QMenu* menu, const QPoint& at) { fillContextMenu(menu, at); });
  column->addWidget(list_, 1);

  connect(change, &QPushButton::clicked, this, &TestToDoView::changeIp);
  connect(bonjour, &QPushButton::clicked, this, &TestToDoView::openPopover);
  connect(add, &QPushButton::clicked, this, &TestToDoView::trytoAddTodo);
  connect(newTitle_, &QLineEdit::returnPressed, this, [this] {
    vp::print(QStringLiteral("on submit..."));
    trytoAddTodo();
  });
  connect(refresh, &QPushButton::clicked, this, [this] { api_->fetchTodos(); });
  connect(api_.get(), &TodoAPI::todosChanged, this, &TestToDoView::showTodos);
  connect(qApp, &QApplication::focusChanged, this, [this](QWidget* old, QWidget* now) {
    const bool was = old == tempip_ || old == newTitle_;
    const bool is = now == tempip_ || now == newTitle_;
    if (is && !was) vp::print(QStringLiteral("focusedField changed to Optional(TestToDoView.Field.mainfield)"));
    if (was && !is) vp::print(QStringLiteral("focusedField changed to nil"));
  });
  showHost();
}

TestToDoView::~TestToDoView() {
  disconnect(qApp, nullptr, this, nullptr);
  delete popover_;
  // The client lives on while a request of its own is under way.
  api_->disconnect(this);
}

QPushButton* TestToDoView::button(const QString& title) const { return findChild<QPushButton*>(title); }

void TestToDoView::showHost() {
  hostLine_->setText(hostip_.isEmpty() ? QStringLiteral("HostIP not set...")
                                       : QStringLiteral("Host url = http://") + hostip_ + QStringLiteral(":8080/todos"));
}

namespace {

constexpr int kKeyRole = Qt::UserRole;

// What ties a row to its item across refreshes: the item's id, or for an
// item the server has not given one yet its title; repeats are counted.
QStringList rowKeys(const QList<TodoItem>& todos) {
  QStringList keys;
  QHash<QString, int> seen;
  for (const TodoItem& todo : todos) {
    const QString key = todo.id ? QStringLiteral("id:") + todo.id->toString() : QStringLiteral("title:") + todo.title;
    const int repeat = seen[key]++;
    keys.append(repeat ? key + QStringLiteral("#%1").arg(repeat) : key);
  }
  return keys;
}

}  // namespace

// Rows belong to their items: a refresh every 2 s keeps the row of every
// item still listed (and with it the selection, a pressed mark and the row
// under an open menu), drops the rows of items that are gone and adds rows
// for new ones, so that nothing the user picked passes to another item.
void TestToDoView::showTodos() {
  const QList<TodoItem> todos = api_->todos();
  const QStringList keys = rowKeys(todos);
  QSet<QString> selected;
  for (const QListWidgetItem* item : list_->selectedItems()) selected.insert(item->data(kKeyRole).toString());
  const QString current = list_->currentItem() ? list_->currentItem()->data(kKeyRole).toString() : QString();
  bool moved = false;
  for (int i = list_->count() - 1; i >= 0; --i) {
    if (!keys.contains(list_->item(i)->data(kKeyRole).toString())) {
      delete list_->takeItem(i);
      moved = true;
    }
  }
  for (int i = 0; i < todos.size(); ++i) {
    int at = i;
    while (at < list_->count() && list_->item(at)->data(kKeyRole).toString() != keys.at(i)) ++at;
    if (at == list_->count()) {
      addRow(i, keys.at(i));
      moved = true;
    } else if (at != i) {
      // An item listed earlier than before: its row is made again here.
      delete list_->takeItem(at);
      addRow(i, keys.at(i));
      moved = true;
    }
    showRow(i, todos.at(i));
  }
  // The current row of an item that is gone passes to no other row: shown
  // on a neighbour it would look picked.
  if (!current.isEmpty() && !keys.contains(current))
    list_->selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
  // Rows placed now, not at the next turn of the event loop: a click that
  // comes before would find a row where it was.
  if (moved) list_->doItemsLayout();
  for (int i = 0; i < list_->count(); ++i) {
    QListWidgetItem* item = list_->item(i);
    const bool picked = selected.contains(item->data(kKeyRole).toString());
    if (item->isSelected() != picked) item->setSelected(picked);
  }
}

std::optional<TodoItem> TestToDoView::todoOfRow(int at) const {
  const QListWidgetItem* item = list_->item(at);
  if (!item) return std::nullopt;
  const QList<TodoItem> todos = api_->todos();
  const int index = rowKeys(todos).indexOf(item->data(kKeyRole).toString());
  if (index < 0) return std::nullopt;
  return todos.at(index);
}

void TestToDoView::addRow(int at, const QString& key) {
  auto* item = new QListWidgetItem;
  item->setData(kKeyRole, key);
  list_->insertItem(at, item);
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(4, 2, 4, 2);
  auto* markButton = new QToolButton;
  markButton->setObjectName(QStringLiteral("mark"));
  markButton->setAutoRaise(true);
  layout->addWidget(markButton);
  QLabel* title = netstyle::plainLabel();
  title->setObjectName(QStringLiteral("title"));
  layout->addWidget(title, 1);
  // The item of the row, wherever the row is when it is tapped.
  connect(markButton, &QToolButton::clicked, this, [this, row] {
    for (int i = 0; i < list_->count(); ++i)
      if (list_->itemWidget(list_->item(i)) == row)
        if (const auto todo = todoOfRow(i)) api_->toggle(*todo);
  });
  list_->setItemWidget(item, row);
}

void TestToDoView::showRow(int at, const TodoItem& todo) {
  QListWidgetItem* item = list_->item(at);
  QWidget* row = list_->itemWidget(item);
  auto* markButton = row->findChild<QToolButton*>(QStringLiteral("mark"));
  if (!markButton->property("done").isValid() || markButton->property("done").toBool() != todo.isDone) {
    markButton->setIcon(QIcon(vp::symbolImage(todo.isDone ? QStringLiteral("checkmark.circle") : QStringLiteral("circle"),
                                              todo.isDone ? QColor(0, 122, 255) : QColor(Qt::gray), 18)));
    markButton->setProperty("done", todo.isDone);
  }
  row->findChild<QLabel*>(QStringLiteral("title"))->setText(todo.title);
  item->setSizeHint(row->sizeHint());
}

// The menu holds the item it was opened on, not its row.
void TestToDoView::fillContextMenu(QMenu* menu, const QPoint& at) {
  QListWidgetItem* item = list_->itemAt(at);
  const std::optional<TodoItem> todo = item ? todoOfRow(list_->row(item)) : std::nullopt;
  if (!todo) return;
  QAction* remove = menu->addAction(QIcon(vp::symbolImage(QStringLiteral("trash"), Qt::red, 16)), QStringLiteral("Delete"));
  connect(remove, &QAction::triggered, this, [this, todo = *todo] { api_->deleteTodo(todo); });
}

QStringList TestToDoView::rowTitles() const {
  QStringList titles;
  for (int i = 0; i < list_->count(); ++i)
    titles.append(list_->itemWidget(list_->item(i))->findChild<QLabel*>(QStringLiteral("title"))->text());
  return titles;
}

QWidget* TestToDoView::row(int at) const { return list_->itemWidget(list_->item(at)); }

QWidget* TestToDoView::rowMark(int at) const { return row(at)->findChild<QToolButton*>(QStringLiteral("mark")); }

void TestToDoView::deleteRows(QList<int> rows) {
  std::sort(rows.begin(), rows.end());
  QList<TodoItem> picked;
  for (int r : std::as_const(rows))
    if (const auto todo = todoOfRow(r)) picked.append(*todo);
  for (const TodoItem& todo : std::as_const(picked)) api_->deleteTodo(todo);
}

bool TestToDoView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == list_ && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Delete || key == Qt::Key_Backspace) {
      QList<int> rows;
      for (const QModelIndex& index : list_->selectionModel()->selectedRows()) rows.append(index.row());
      deleteRows(rows);
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void TestToDoView::trytoAddTodo() {
  QPointer<TestToDoView> self(this);
  api_->addTodo(
      newTitle_->text(),
      [self] {
        vp::print(QStringLiteral("✅ Todo added and list refreshed"));
        if (self) self->newTitle_->clear();
      },
      [](const vp::DomainError& error) { vp::print(QStringLiteral("❌ Failed to add todo:") + error.localizedDescription()); });
}

void TestToDoView::changeIp() {
  if (tempip_->text().isEmpty()) return;
  hostip_ = tempip_->text();
  tempip_->clear();
  api_->setupHost(hostip_, QString());
  showHost();
}

// The service saved under `key`, with the line that says how loading went.
std::optional<DiscoveredServiceCodable> TestToDoView::loadSaved(const QString& key) {
  vp::DomainError error;
  const auto saved = codable<DiscoveredServiceCodable>(vp::UserDefaults::standard(), key, &error);
  if (saved)
    vp::print(QStringLiteral("🛟 loaded:") + saved->description());
  else
    vp::print(QStringLiteral("⚠️ load error:") + error.description());
  return saved;
}

void TestToDoView::reloadsetting() {
  const auto saved = loadSaved(kSavedServicesKey);
  if (!saved) return;
  hostip_ = saved->hostName;
  tempip_->setText(hostip_);
  api_->setupHost(hostip_, QString());
  showHost();
  api_->fetchTodos();
}

void TestToDoView::setupObservers() {
  vp::print(QStringLiteral("Inside TestToDoView->setupObservers()......."));
  observableDefaults_ = std::make_unique<vp::ObservableUserDefaults>();
  observableDefaults_->addKeyToObserve(kSavedServicesKey);
  observableDefaults_->keyChangedCallback = [this](const QString& key, const QVariant& value) {
    vp::print(QStringLiteral("Inside TestToDoView->setupObservers()......."));
    vp::print(QStringLiteral("The key '") + key + QStringLiteral("' changed to: ") + vp::describe(value));
    if (key.toLower() != kSavedServicesKey.toLower()) return;
    const auto saved = loadSaved(key);
    if (!saved) return;
    // The typed host stays; the next tick fetches from the new host.
    hostip_ = saved->hostName;
    api_->setupHost(hostip_, QString());
    showHost();
  };
}

void TestToDoView::openPopover() {
  if (popover_) return;
  auto* popup = new QWidget(this, Qt::Popup);
  popup->setAttribute(Qt::WA_DeleteOnClose);
  auto* layout = new QVBoxLayout(popup);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(new TestBonjourView);
  popup->setMinimumSize(200, 250);
  popover_ = popup;
  vp::showPopover(popup, button(QStringLiteral("bonjour...")), QSize(400, 600));
}

TestBonjourView* TestToDoView::popover() const { return popover_ ? popover_->findChild<TestBonjourView*>() : nullptr; }

void TestToDoView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (event->spontaneous()) return;
  reloadsetting();
  vp::MainQueue::asyncAfter(
      1.0,
      [this] {
        if (isVisible()) setupObservers();
      },
      this);
  if (!timer_) timer_ = new vp::RepeatingTimer(2.0, [this] { api_->fetchTodos(); }, this);
}

void TestToDoView::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  if (event->spontaneous()) return;
  delete timer_;
  timer_ = nullptr;
}
