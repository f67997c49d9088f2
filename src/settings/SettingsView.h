// Settings screens generated from the settings bundle's property lists: one
// section per group of specifiers, one row per specifier, every change
// written to the user-defaults store at once. Child panes are pushed onto
// the navigation stack that holds the screen, titled with their row's
// title; coming back reloads the screen.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QUuid>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>
#include <QWidget>

#include <memory>

#include "settings/TextEntryPopup.h"
#include "views/Presentation.h"

namespace vp {

struct ToggleItem {
  QUuid id = QUuid::createUuid();
  QString name;
  bool isOn = false;
  QString key;
};

struct TextDataItem {
  QUuid id = QUuid::createUuid();
  QString text;
  QString key;
  QString keyboard;
  // Stores the value under the key; with no key, prints why and stores nothing.
  void save(const QVariant& newValue) const;
};

struct MultiValueData {
  QUuid id = QUuid::createUuid();
  QString key;
  QStringList titles;
  QVariantList values;
};

// A toggle bound to its key: it shows the stored Boolean (off while the key
// has none) and writes its Boolean under the key when the user flips it.
class MyToggleview : public QWidget {
  Q_OBJECT
 public:
  MyToggleview(const ToggleItem& item, bool showname, QWidget* parent = nullptr);
  QCheckBox* toggle() const { return toggle_; }
  const ToggleItem& item() const { return toggleitem_; }

 private:
  ToggleItem toggleitem_;
  QCheckBox* toggle_;
};

// A right-aligned text field bound to its key: it shows the stored value
// (the item's text while the key has none) and, on every change the user
// makes, saves its whole text through the item, which stores it under the
// key. Without a key, the item stores nothing.
class MyTextField : public QWidget {
  Q_OBJECT
 public:
  explicit MyTextField(const TextDataItem& item, QWidget* parent = nullptr);
  QLineEdit* field() const { return field_; }
  const TextDataItem& item() const { return textdataitem_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  TextDataItem textdataitem_;
  QLineEdit* field_;
};

// A picker over a list of titles, bound to its key through `value`: it
// shows the title of the stored value (of `whenAbsent` while the key has
// none; no title, and the value itself as its placeholder, for a value it
// does not list). Choosing a title writes the matching value, with its own
// type, under the key.
class MultiValueSetting : public QWidget {
  Q_OBJECT
  Q_PROPERTY(QVariant value READ value WRITE setValue NOTIFY valueChosen)
 public:
  explicit MultiValueSetting(const MultiValueData& data, const QVariant& whenAbsent = QVariant(),
                             QWidget* parent = nullptr);
  QComboBox* picker() const { return picker_; }
  // "Select a value", the picker's label.
  QLabel* label() const { return label_; }
  QVariant value() const { return value_; }
  // Shows `value` without writing it.
  void setValue(const QVariant& value);

 signals:
  // The user chose a title that has a value.
  void valueChosen();

 private:
  void selectionChanged(int index);
  void showIndex(int index);
  MultiValueData multivaluedata_;
  QVariant value_;
  bool showing_ = false;
  QLabel* label_;
  QComboBox* picker_;
};

// One section: its header and one row per specifier of its group.
class GroupSettingView : public QWidget {
  Q_OBJECT
 public:
  explicit GroupSettingView(const QVariantList& arr, QWidget* parent = nullptr);
  QString sectiontitle() const { return sectiontitle_; }

 private:
  QString sectiontitle_ = QStringLiteral("some setting");
  QVariantList arr_;
  QLabel* header_;
};

// The generated screen for the property list `plistfilename` (without its
// extension) of the settings bundle.
class SettingsView : public QWidget, public Presenter {
  Q_OBJECT
 public:
  explicit SettingsView(const QString& plistfilename, PopupManager& popupManager = PopupManager::shared(),
                        QWidget* parent = nullptr);

  QString plistfilename() const { return plistfilename_; }
  const QVariantMap& settings() const { return settings_; }
  const QVariantList& arr2() const { return arr2_; }
  const QVariantList& arr() const { return arr_; }
  QString enteredText() const { return enteredText_; }

  // The demonstration section (the text-entry popup as a sheet and pushed).
  bool showtopview() const { return showtopview_; }
  void setShowtopview(bool show);

  // Pushes a child pane (or another screen) with `title` as its navigation
  // title onto the navigation stack holding this screen. Without one (a
  // screen shown on its own) the outermost settings screen holding this one
  // shows it over its list, under a bar of its own with a back button.
  void pushPane(QWidget* screen, const QString& title);
  // The screens shown over the list in that case.
  void popPane();
  int paneDepth() const;
  QWidget* topPane() const;

  bool presents(const QWidget* screen) const override;
  void dismissScreen(QWidget* screen) override;

  // Runs the showing steps: reload, group, desktop copy, rebuild.
  void reload();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  SettingsView* paneHost();
  void rebuildList();
  QWidget* buildDemoSection();

  QString plistfilename_;
  QVariantMap settings_;
  QVariantList arr2_;
  QVariantList arr_;
  QString enteredText_;
  PopupManager& popupManager_;
  bool showtopview_ = false;

  QStackedWidget* panes_;
  QWidget* paneBar_;
  QPushButton* back_;
  QLabel* paneTitle_;
  QWidget* main_;
  QWidget* demo_ = nullptr;
  QWidget* list_ = nullptr;
  QList<QPair<QPointer<QWidget>, QString>> pushed_;
};

// The row a specifier dictionary gives (nothing for a non-dictionary, a
// specifier without a text "Type", or one its rules show as nothing).
// A child-pane row pushes onto the settings screen that holds it.
QWidget* makeSettingsRow(const QVariant& specifier);

}  // namespace vp
