// The shared editable list: the caller's items (texts, as a rule URL
// strings, or views) under a header with an "Edit"/"Done" toggle. Rows can
// be reordered while editing; each row's context menu deletes it (after a
// confirmation) or asks a browser to open it over the command channel.
#pragma once

#include <QList>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

#include "views/Binding.h"
#include "views/ItemType.h"

namespace vp {

// The textual description of an item, as diagnostic lines show it.
QString describe(const ItemType& item);

// Percent-escape decoding that fails on a malformed escape or on bytes that
// are not UTF-8.
std::optional<QString> removingPercentEncoding(const QString& text);

// The header: the trimmed title and an "Edit"/"Done" button that flips
// `isEditing`; nothing when the trimmed title is empty.
QWidget* mysectionheader(const QString& title, Binding<bool> isEditing);

class TestDraggingListView1 : public QWidget {
  Q_OBJECT
 public:
  TestDraggingListView1(const QString& idenitfier, const QString& headertitle, Binding<QList<ItemType>> items,
                        QWidget* parent = nullptr);

  QString identifier() const { return identifier_; }
  QString headertitle() const { return headertitle_; }
  bool isEditing() const { return isEditing_.get(); }
  void setEditing(bool editing) { isEditing_.set(editing); }
  std::optional<ItemType> itemToDelete() const { return itemToDelete_; }

  QListWidget* list() const { return list_; }
  QWidget* header() const { return header_; }
  QMessageBox* alert() const { return alert_; }
  // The context menu's two actions for the row at `row` (a test seam for
  // what the menu's entries do).
  void requestDelete(int row);
  void requestOpen(int row);
  // Builds the context menu of a row (shown at the pointer by the list).
  QMenu* contextMenuFor(int row, QWidget* parent);

 private:
  void rebuild();
  void rowsMoved();
  void showDeleteAlert();
  void deleteItem(const ItemType& item);
  void open(const ItemType& item);

  QString identifier_;
  QString headertitle_;
  Binding<bool> isEditing_{false};
  Binding<QList<ItemType>> items_;
  std::optional<ItemType> itemToDelete_;
  QWidget* header_ = nullptr;
  QListWidget* list_ = nullptr;
  QPointer<QMessageBox> alert_;
  bool rebuilding_ = false;
};

}  // namespace vp
