// Small list controllers: content, an optional filter and sort order, and
// the arranged objects as a list model. The countable ones publish the
// number of arranged objects as a notifying property.
#pragma once

#include <QAbstractListModel>
#include <QVariantList>
#include <QVariantMap>

#include <functional>

namespace vntksl {

// The arranging part shared by the controllers: objects pass the filter,
// then are sorted; the arranged objects are the model's rows (Qt::DisplayRole
// and Qt::EditRole give the object).
class ArrangingController : public QAbstractListModel {
  Q_OBJECT
 public:
  using Filter = std::function<bool(const QVariant&)>;
  using LessThan = std::function<bool(const QVariant&, const QVariant&)>;

  explicit ArrangingController(QObject* parent = nullptr);

  void setFilter(Filter filter);
  void setSortOrder(LessThan lessThan);
  QVariantList arrangedObjects() const { return arranged_; }
  // The objects filtered and sorted.
  virtual QVariantList arrangeObjects(const QVariantList& objects);
  // Arranges the content again.
  void rearrangeObjects();

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

 protected:
  // The objects that arranging starts from.
  virtual QVariantList contentObjects() const = 0;

 private:
  Filter filter_;
  LessThan lessThan_;
  QVariantList arranged_;
};

class ArrayController : public ArrangingController {
  Q_OBJECT
 public:
  Q_INVOKABLE explicit ArrayController(QObject* parent = nullptr);
  QVariantList content() const { return content_; }
  // Replaces the content and arranges it.
  virtual void setContent(const QVariantList& content);

 protected:
  QVariantList contentObjects() const override { return content_; }

 private:
  QVariantList content_;
};

// Arranges the entries of a dictionary as {"key": k, "value": v} objects.
class DictionaryController : public ArrangingController {
  Q_OBJECT
 public:
  Q_INVOKABLE explicit DictionaryController(QObject* parent = nullptr);
  QVariantMap content() const { return content_; }
  virtual void setContent(const QVariantMap& content);

 protected:
  QVariantList contentObjects() const override;

 private:
  QVariantMap content_;
};

class CountableArrayController : public ArrayController {
  Q_OBJECT
  Q_PROPERTY(qulonglong countOfArrangedObjects READ countOfArrangedObjects NOTIFY countOfArrangedObjectsChanged)
 public:
  Q_INVOKABLE explicit CountableArrayController(QObject* parent = nullptr);
  qulonglong countOfArrangedObjects() const { return count_; }
  bool shouldUpdateCount() const { return shouldUpdateCount_; }

  // Arranging the whole content sets the count to the number arranged.
  QVariantList arrangeObjects(const QVariantList& objects) override;
  // New content plans a count of its size, kept unless arranging set one.
  void setContent(const QVariantList& content) override;

 signals:
  void countOfArrangedObjectsChanged(qulonglong count);

 private:
  void setCount(qulonglong count);
  qulonglong count_ = 0;
  bool shouldUpdateCount_ = false;
};

class CountableDictionaryController : public DictionaryController {
  Q_OBJECT
  Q_PROPERTY(qulonglong countOfArrangedObjects READ countOfArrangedObjects NOTIFY countOfArrangedObjectsChanged)
 public:
  Q_INVOKABLE explicit CountableDictionaryController(QObject* parent = nullptr);
  qulonglong countOfArrangedObjects() const { return count_; }

  QVariantList arrangeObjects(const QVariantList& objects) override;
  void setContent(const QVariantMap& content) override;

 signals:
  void countOfArrangedObjectsChanged(qulonglong count);

 private:
  void setCount(qulonglong count);
  qulonglong count_ = 0;
};

}  // namespace vntksl
