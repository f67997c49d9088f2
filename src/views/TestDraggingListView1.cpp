/*
 * Shows a bound list of items as rows that can be reordered in edit mode, and deleted or opened
 * from a context menu. The bindings hold the truth: a drop, a deletion or a click on the edit
 * button changes a binding, whose observer rebuilds the rows. Each row carries its index in the
 * items, from which a drop is read back. Deleting waits for an alert's answer; opening posts a
 * command and then dismisses the view.
 */
#include "views/TestDraggingListView1.h"

#include <QCursor>
#include <QDrag>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMimeData>
#include <QMenu>
#include <QProxyStyle>
#include <QStringDecoder>
#include <QStyleOptionMenuItem>
#include <QVBoxLayout>

#include "platform/MainQueue.h"
#include "platform/NotificationCenter.h"
#include "platform/Print.h"
#include "views/Alerts.h"
#include "views/CommandChannel.h"
#include "views/Presentation.h"
#include "views/Symbols.h"

namespace vp {

// ---------------------------------------------------------------------------
// ItemType

QString describe(const ItemType& item) {
  if (!item.isText()) return QStringLiteral("view(AnyView)");
  QString escaped = item.textValue();
  // Backslashes go first: escaping the quotes first would double the backslashes just added. The
  // text a"b is printed as text("a\"b").
  escaped.replace(QLatin1Char('\\'), QLatin1String("\\\\")).replace(QLatin1Char('"'), QLatin1String("\\\""));
  return QStringLiteral("text(\"%1\")").arg(escaped);
}

// Gathers bytes first and reads them as UTF-8 afterwards, so a character spread over several
// escapes comes out whole. "a%20b" gives "a b"; a lone % as in "100%", or bytes that are not UTF-8
// as in "%FF", give no value.
std::optional<QString> removingPercentEncoding(const QString& text) {
  const QByteArray utf8 = text.toUtf8();
  QByteArray bytes;
  bytes.reserve(utf8.size());
  for (qsizetype i = 0; i < utf8.size(); ++i) {
    if (utf8[i] != '%') {
      bytes.append(utf8[i]);
      continue;
    }
    if (i + 2 >= utf8.size() || !isxdigit(uchar(utf8[i + 1])) || !isxdigit(uchar(utf8[i + 2])))
      return std::nullopt;
    bytes.append(char(QByteArray::fromHex(utf8.mid(i + 1, 2)).at(0)));
    i += 2;
  }
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  const QString decoded = decoder.decode(bytes);
  // decode() is lazy: the work, and with it the error state, happens on the conversion to QString
  // above, so this test has to come after it. Stateless makes a sequence cut short at the end
  // count as an error.
  if (decoder.hasError()) return std::nullopt;
  return decoded;
}

// ---------------------------------------------------------------------------
// Row menu

namespace {

// Links addTintedAction(), which stores the colour on the action, with TintedMenuItemStyle, which
// reads it back when drawing.
constexpr char kTintProperty[] = "vpMenuTint";
constexpr int kMenuIconSide = 16;

// Draws each menu item whose action carries a tint colour with its text in
// that colour (the highlighted item keeps the highlight's text colour).
class TintedMenuItemStyle : public QProxyStyle {
 public:
  void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                   const QWidget* widget) const override {
    const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
    const auto* menu = qobject_cast<const QMenu*>(widget);
    if (element == CE_MenuItem && item && menu) {
      // The style option doesn't name its action, so it is looked up by the middle of the item's
      // rectangle. An action without a tint, such as the separator, gives an invalid colour and is
      // drawn as usual.
      const QAction* action = menu->actionAt(item->rect.center());
      const QColor tint = action ? action->property(kTintProperty).value<QColor>() : QColor();
      if (tint.isValid()) {
        QStyleOptionMenuItem tinted(*item);
        for (QPalette::ColorRole role : {QPalette::Text, QPalette::ButtonText, QPalette::WindowText})
          tinted.palette.setColor(role, tint);
        QProxyStyle::drawControl(element, &tinted, painter, widget);
        return;
      }
    }
    QProxyStyle::drawControl(element, option, painter, widget);
  }
};

QAction* addTintedAction(QMenu* menu, const QString& symbol, const QString& text, const QColor& tint) {
  QAction* action = menu->addAction(QIcon(symbolImage(symbol, tint, kMenuIconSide)), text);
  action->setProperty(kTintProperty, tint);
  return action;
}

}  // namespace

// ---------------------------------------------------------------------------
// Header

QWidget* mysectionheader(const QString& title, Binding<bool> isEditing) {
  const QString trimmed = title.trimmed();
  // A blank title gives no header at all, so the caller tests for null. The widget returned has no
  // parent until the caller gives it one.
  if (trimmed.isEmpty()) return nullptr;
  auto* header = new QWidget;
  auto* row = new QHBoxLayout(header);
  auto* label = new QLabel(trimmed, header);
  label->setTextFormat(Qt::PlainText);
  QFont font = label->font();
  font.setBold(true);
  font.setPointSizeF(font.pointSizeF() * 1.15);
  label->setFont(font);
  row->addWidget(label);
  row->addStretch(1);
  auto* button = new QPushButton(header);
  button->setObjectName(QStringLiteral("editButton"));
  button->setFlat(true);
  button->setStyleSheet(QStringLiteral("color: blue;"));
  auto caption = [button](bool editing) { button->setText(editing ? QObject::tr("Done") : QObject::tr("Edit")); };
  caption(isEditing.get());
  isEditing.observe(caption, button);
  QObject::connect(button, &QPushButton::clicked, button, [isEditing]() mutable { isEditing.set(!isEditing.get()); });
  row->addWidget(button);
  return header;
}

// ---------------------------------------------------------------------------
// The list

namespace {

// Rows are widgets laid over empty items: a drag shows the row's widget as
// it is drawn, where the view alone would picture only the empty item.
class RowWidgetList : public QListWidget {
 public:
  using QListWidget::QListWidget;

 protected:
  void startDrag(Qt::DropActions supportedActions) override {
    const QModelIndexList selected = selectedIndexes();
    QListWidgetItem* item = selected.size() == 1 ? itemFromIndex(selected.first()) : nullptr;
    QWidget* row = item ? itemWidget(item) : nullptr;
    QMimeData* data = row ? model()->mimeData(selected) : nullptr;
    if (!data) {
      QListWidget::startDrag(supportedActions);
      return;
    }
    auto* drag = new QDrag(this);
    drag->setMimeData(data);
    drag->setPixmap(row->grab());
    // The picture hangs from the point where the row is gripped; if the pointer has already left
    // the row, it hangs from the centre.
    const QPoint inRow = row->mapFromGlobal(QCursor::pos());
    drag->setHotSpot(row->rect().contains(inRow) ? inRow : QPoint(row->width() / 2, row->height() / 2));
    // Rows only move inside the list, whose drop moves them itself.
    drag->exec(supportedActions, defaultDropAction());
  }
};

}  // namespace

TestDraggingListView1::TestDraggingListView1(const QString& idenitfier, const QString& headertitle,
                                             Binding<QList<ItemType>> items, QWidget* parent)
    : QWidget(parent), identifier_(idenitfier), headertitle_(headertitle), items_(items) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  auto* column = new QVBoxLayout(this);
  header_ = mysectionheader(QStringLiteral("Info for ID: ") + headertitle_, isEditing_);
  if (header_) {
    header_->setParent(this);
    header_->layout()->setContentsMargins(10, 0, 10, 0);
    column->addWidget(header_);
  }
  list_ = new RowWidgetList(this);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setDefaultDropAction(Qt::MoveAction);
  list_->setContextMenuPolicy(Qt::CustomContextMenu);
  column->addWidget(list_, 1);

  connect(list_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    QListWidgetItem* item = list_->itemAt(at);
    if (!item) return;
    QMenu* menu = contextMenuFor(list_->row(item), this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(list_->viewport()->mapToGlobal(at));
  });
  // A drop moves rows (or takes and reinserts them): read the new order once
  // the view has finished its drop.
  auto afterDrop = [this] {
    // rebuild() inserts rows too, and those must not count as a drop. The test is made here, at
    // the signal, because rebuilding_ is false again by the time queued work runs. If one drop
    // queues several calls, the first renumbers the rows and the others find nothing moved.
    if (!rebuilding_) MainQueue::async([this] { rowsMoved(); }, this);
  };
  connect(list_->model(), &QAbstractItemModel::rowsMoved, this, afterDrop);
  connect(list_->model(), &QAbstractItemModel::rowsInserted, this, afterDrop);
  items_.observe([this](const QList<ItemType>&) { rebuild(); }, this);
  isEditing_.observe([this](bool) { rebuild(); }, this);
  rebuild();
}

void TestDraggingListView1::rebuild() {
  // Set before anything is touched, since filling the list emits the same signal as a drop that
  // inserts rows.
  rebuilding_ = true;
  const bool editing = isEditing_.get();
  list_->setDragDropMode(editing ? QAbstractItemView::InternalMove : QAbstractItemView::NoDragDrop);
  list_->setDragEnabled(editing);
  list_->clear();
  const QList<ItemType> items = items_.get();
  for (int i = 0; i < items.size(); ++i) {
    const ItemType& item = items.at(i);
    auto* row = new QListWidgetItem(list_);
    // The index in the items at the time of filling. It travels with the row in a drag, and
    // rowsMoved() reads the new order from it.
    row->setData(Qt::UserRole, i);
    auto* cell = new QWidget;
    auto* layout = new QHBoxLayout(cell);
    layout->setContentsMargins(6, 2, 6, 2);
    QWidget* content = nullptr;
    if (!item.isText()) {
      content = item.makeView(cell);
    } else {
      // Text that doesn't decode is shown as it is stored.
      auto* label = new QLabel(removingPercentEncoding(item.textValue()).value_or(item.textValue()));
      label->setTextFormat(Qt::PlainText);
      content = label;
    }
    if (content) layout->addWidget(content, 0, Qt::AlignVCenter);
    layout->addStretch(1);
    if (editing) {
      auto* handle = new QLabel(QStringLiteral("\u2630"), cell);
      handle->setObjectName(QStringLiteral("dragHandle"));
      QFont font = handle->font();
      font.setPixelSize(16);
      handle->setFont(font);
      layout->addWidget(handle, 0, Qt::AlignVCenter);
    }
    // While editing, presses pass through the cell to the list, which can then start a drag; it
    // also means that controls inside a row don't react to the mouse until editing ends.
    cell->setAttribute(Qt::WA_TransparentForMouseEvents, editing);
    row->setSizeHint(cell->sizeHint());
    list_->setItemWidget(row, cell);
  }
  rebuilding_ = false;
}

void TestDraggingListView1::rowsMoved() {
  if (rebuilding_) return;
  const QList<ItemType> items = items_.get();
  QList<ItemType> reordered;
  bool moved = false;
  // Each row tells where it came from. Dragging C to the top of A, B, C leaves the numbers 2, 0,
  // 1, which gives C, A, B.
  for (int i = 0; i < list_->count(); ++i) {
    const int from = list_->item(i)->data(Qt::UserRole).toInt();
    if (from < 0 || from >= items.size()) return;
    moved = moved || from != i;
    reordered.append(items.at(from));
  }
  // An unchanged order ends here, which also stops the repeated calls of one drop. A list caught
  // with too many or too few rows is not written back.
  if (!moved || reordered.size() != items.size()) return;
  items_.set(reordered);
  rebuild();  // also when the binding saw no difference (two rows of one text swapped)
}

QMenu* TestDraggingListView1::contextMenuFor(int row, QWidget* parent) {
  auto* menu = new QMenu(parent);
  auto* style = new TintedMenuItemStyle;
  // setStyle() doesn't take ownership; with the menu as its parent, the style goes when the menu
  // does.
  style->setParent(menu);
  menu->setStyle(style);
  QAction* del = addTintedAction(menu, QStringLiteral("trash"), tr("Delete..."), Qt::red);
  del->setObjectName(QStringLiteral("deleteAction"));
  menu->addSeparator();
  QAction* open = addTintedAction(menu, QStringLiteral("arrow.turn.up.right"), tr("Open URL..."), QColor(0, 160, 0));
  open->setObjectName(QStringLiteral("openAction"));
  // Holds the row's number, not the item: the request methods look it up in the items as they are
  // when the action is chosen, and ignore a number out of range.
  connect(del, &QAction::triggered, this, [this, row] { requestDelete(row); });
  connect(open, &QAction::triggered, this, [this, row] { requestOpen(row); });
  return menu;
}

void TestDraggingListView1::requestDelete(int row) {
  const QList<ItemType> items = items_.get();
  if (row < 0 || row >= items.size()) return;
  const ItemType& item = items.at(row);
  print(QStringLiteral("need to delete this item: ") + describe(item));
  // A copy, kept while the alert waits for its answer. deleteItem() searches for it by value, so
  // an item that has changed place meanwhile is still found.
  itemToDelete_ = item;
  showDeleteAlert();
}

void TestDraggingListView1::requestOpen(int row) {
  const QList<ItemType> items = items_.get();
  if (row < 0 || row >= items.size()) return;
  const ItemType& item = items.at(row);
  print(QStringLiteral("need to open url: ") + describe(item));
  open(item);
}

void TestDraggingListView1::showDeleteAlert() {
  if (!itemToDelete_) return;
  if (alert_) alert_->deleteLater();
  const std::optional<QString> decoded = removingPercentEncoding(itemToDelete_->id());
  QAbstractButton* deleteButton = nullptr;
  // An id that doesn't decode, such as "100%", gets a plain notice with OK; deleteButton stays
  // null, so the handler below cannot take the answer as a confirmation.
  if (decoded) {
    const DestructiveAlert alert =
        makeDestructiveAlert(this, tr("Delete Confirmation"),
                             QStringLiteral("\nAre you sure you want to delete:\n\n") + *decoded + QStringLiteral("?\n\n"),
                             tr("Delete"), tr("Cancel"));
    alert_ = alert.box;
    deleteButton = alert.destructive;
  } else {
    alert_ = new QMessageBox(this);
    alert_->setTextFormat(Qt::PlainText);
    alert_->setWindowTitle(QStringLiteral("unable to convert item.id as String ?????"));
    alert_->setText(QStringLiteral("unable to convert item.id as String ?????"));
    alert_->addButton(QMessageBox::Ok);
  }
  QPointer<QMessageBox> box = alert_;
  connect(alert_, &QMessageBox::finished, this, [this, box, deleteButton] {
    if (!box) return;
    const bool confirmed = deleteButton && box->clickedButton() == deleteButton;
    box->deleteLater();
    if (alert_ == box) alert_ = nullptr;
    const std::optional<ItemType> item = itemToDelete_;
    // Cleared before deleteItem(), whose change to the binding sets off a rebuild, and on cancel
    // as well, so that no old choice outlives its alert.
    itemToDelete_.reset();
    if (confirmed && item) {
      print(QStringLiteral("REALLY DELETE ITEM NOW....."));
      print(QStringLiteral("item string = ") + item->id());
      deleteItem(*item);
    }
  });
  alert_->open();
}

void TestDraggingListView1::deleteItem(const ItemType& item) {
  QList<ItemType> items = items_.get();
  // The item may have gone since the alert was shown; then nothing changes. Among equal items, the
  // first is removed.
  const qsizetype at = items.indexOf(item);
  if (at < 0) return;
  items.removeAt(at);
  items_.set(items);
}

void TestDraggingListView1::open(const ItemType& item) {
  const QString urlString = item.id();
  const QString target = identifier_.isEmpty() ? headertitle_ : identifier_;
  print(QStringLiteral("self.identifier = ") + identifier_);
  print(QStringLiteral("self.headertitle = ") + headertitle_);
  print(QStringLiteral("tempidentifier = ") + target);
  QPointer<TestDraggingListView1> self(this);
  // The strings are captured by value, so posting the command doesn't depend on the view. The
  // dismissal, a tenth of a second later, does need it and first checks that it still exists.
  MainQueue::async([self, urlString, target] {
    postCommand({{command::openUrlStringKey, urlString}, {command::identifierKey, target}});
    MainQueue::asyncAfter(0.1, [self] {
      if (self) dismiss(self);
    });
  });
}

}  // namespace vp
