/*
 * Turns a content list into filtered, sorted model rows. A new filter, order or content ends in
 * rearrangeObjects, which fetches the subclass's contentObjects, passes them through the virtual
 * arrangeObjects and swaps the result in under a model reset. The countable controllers override
 * arrangeObjects to update a notifying count, so their count signal can fire while the model still
 * shows the old rows.
 */
#include "vntksl/VNTKSL_Controllers.h"

#include <algorithm>

namespace vntksl {

ArrangingController::ArrangingController(QObject* parent) : QAbstractListModel(parent) {}

void ArrangingController::setFilter(Filter filter) {
  filter_ = std::move(filter);
  rearrangeObjects();
}

void ArrangingController::setSortOrder(LessThan lessThan) {
  lessThan_ = std::move(lessThan);
  rearrangeObjects();
}

// An unset filter lets every object through, and an unset order keeps the order of the input. The
// order must be a strict weak ordering, as std::stable_sort requires.
QVariantList ArrangingController::arrangeObjects(const QVariantList& objects) {
  QVariantList out;
  for (const QVariant& o : objects)
    if (!filter_ || filter_(o)) out << o;
  if (lessThan_) std::stable_sort(out.begin(), out.end(), lessThan_);
  return out;
}

void ArrangingController::rearrangeObjects() {
  // Arranged before the reset begins, so that the filter, the comparator and the overrides run
  // while the model and its views still agree on the old rows.
  const QVariantList arranged = arrangeObjects(contentObjects());
  beginResetModel();
  arranged_ = arranged;
  endResetModel();
}

int ArrangingController::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : int(arranged_.size());
}

QVariant ArrangingController::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= arranged_.size()) return QVariant();
  if (role != Qt::DisplayRole && role != Qt::EditRole) return QVariant();
  return arranged_.at(index.row());
}

ArrayController::ArrayController(QObject* parent) : ArrangingController(parent) {}

void ArrayController::setContent(const QVariantList& content) {
  content_ = content;
  rearrangeObjects();
}

DictionaryController::DictionaryController(QObject* parent) : ArrangingController(parent) {}

void DictionaryController::setContent(const QVariantMap& content) {
  content_ = content;
  rearrangeObjects();
}

QVariantList DictionaryController::contentObjects() const {
  QVariantList pairs;
  // QMap iterates in ascending key order, which is the row order until a sort order is set.
  for (auto it = content_.begin(); it != content_.end(); ++it)
    pairs << QVariantMap{{QStringLiteral("key"), it.key()}, {QStringLiteral("value"), it.value()}};
  return pairs;
}

CountableArrayController::CountableArrayController(QObject* parent) : ArrayController(parent) {}

void CountableArrayController::setCount(qulonglong count) {
  if (count_ == count) return;
  count_ = count;
  emit countOfArrangedObjectsChanged(count);
}

QVariantList CountableArrayController::arrangeObjects(const QVariantList& objects) {
  const QVariantList arranged = ArrayController::arrangeObjects(objects);
  if (objects.size() == content().size() && count_ != qulonglong(arranged.size())) {
    shouldUpdateCount_ = false;
    setCount(qulonglong(arranged.size()));
  }
  return arranged;
}

void CountableArrayController::setContent(const QVariantList& content) {
  bool planned = false;
  const qulonglong plannedCount = qulonglong(content.size());
  if (!(content == this->content() && !content.isEmpty())) planned = plannedCount != count_;
  // Set before the base call, because that call arranges the content and arrangeObjects may clear
  // the flag. Set afterwards, the planned size would overwrite a filtered count.
  shouldUpdateCount_ = planned;
  ArrayController::setContent(content);
  if (shouldUpdateCount_) setCount(plannedCount);
}

CountableDictionaryController::CountableDictionaryController(QObject* parent) : DictionaryController(parent) {}

void CountableDictionaryController::setCount(qulonglong count) {
  if (count_ == count) return;
  count_ = count;
  emit countOfArrangedObjectsChanged(count);
}

QVariantList CountableDictionaryController::arrangeObjects(const QVariantList& objects) {
  const QVariantList arranged = DictionaryController::arrangeObjects(objects);
  setCount(qulonglong(arranged.size()));
  return arranged;
}

void CountableDictionaryController::setContent(const QVariantMap& content) {
  // Starting from a count of 0, five entries of which three pass the filter announce 5 here and
  // then 3 from arrangeObjects.
  if (qulonglong(content.size()) != count_) setCount(qulonglong(content.size()));
  DictionaryController::setContent(content);
}

}  // namespace vntksl
