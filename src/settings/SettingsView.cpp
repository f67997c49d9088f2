/*
 * Builds a settings screen from a property list and ties its controls to the user-defaults store.
 * Showing the screen calls reload, which reads the list, groups its specifiers and rebuilds the
 * sections; each section asks makeSettingsRow for a widget per specifier. Controls with a key are
 * bound to the store after they have been given a starting value. A child pane goes to the
 * enclosing navigation stack if there is one, otherwise to the outermost settings screen, which
 * keeps its own stack of pushed panes and reloads when the last one is popped.
 */
#include "settings/SettingsView.h"

#include <algorithm>

#include <QDir>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QScrollArea>
#include <QVBoxLayout>

#include "platform/Folders.h"
#include "platform/Print.h"
#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"
#include "settings/CloudStore.h"
#include "settings/SettingsBundle.h"
#include "vntksl/VNTKSL_Binding.h"
#include "views/NavigationStack.h"

namespace vp {

namespace {

const QString kNoKey = QStringLiteral("no key to save out the text change??");

// A row of a title, a flexible space and an optional control.
QWidget* titledRow(const QString& title, QWidget* control) {
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(4, 2, 4, 2);
  auto* label = new QLabel(title, row);
  // QLabel guesses the format by default, so a title that happens to contain tags would be drawn
  // as rich text.
  label->setTextFormat(Qt::PlainText);
  layout->addWidget(label, 0, Qt::AlignVCenter);
  layout->addStretch(1);
  if (control) {
    control->setParent(row);
    layout->addWidget(control, 0, Qt::AlignVCenter);
  }
  return row;
}

QLabel* plainLabel(const QString& text) {
  auto* label = new QLabel(text);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  return label;
}

// The search starts at the parent, so a settings screen never finds itself. The loop in paneHost
// ends only because of this.
SettingsView* enclosingSettingsView(QWidget* widget) {
  for (QWidget* w = widget ? widget->parentWidget() : nullptr; w; w = w->parentWidget())
    if (auto* view = qobject_cast<SettingsView*>(w)) return view;
  return nullptr;
}

NavigationStack* enclosingNavigationStack(QWidget* widget) {
  for (QWidget* w = widget ? widget->parentWidget() : nullptr; w; w = w->parentWidget())
    if (auto* stack = qobject_cast<NavigationStack*>(w)) return stack;
  return nullptr;
}

void printSeparator() { print(QString(24, QLatin1Char('='))); }

// A field that asks for the width of its whole text, so that its row shows
// the value whole where it has the room (a narrower row shrinks it to its
// minimum, and its text scrolls inside it).
class ValueField : public QLineEdit {
 public:
  explicit ValueField(QWidget* parent) : QLineEdit(parent) {
    // Layouts keep using the old size hint until they are told that it changed, so each change of
    // text has to announce it.
    connect(this, &QLineEdit::textChanged, this, &QWidget::updateGeometry);
  }
  QSize sizeHint() const override {
    // The plain hint holds seventeen "x": its frame and margins around them,
    // around the text instead, with a pixel for the cursor.
    QSize hint = QLineEdit::sizeHint();
    const QFontMetrics fm(font());
    const int chrome = hint.width() - 17 * fm.horizontalAdvance(QLatin1Char('x'));
    // The plain hint is the lower bound. If "x" is 7 pixels wide and the plain hint 133, chrome is
    // 133 - 119 = 14; a text of 200 pixels then asks for 215, while one of 50 would need 65 and
    // keeps 133.
    hint.setWidth(std::max(hint.width(), chrome + fm.horizontalAdvance(text()) + 1));
    return hint;
  }
};

}  // namespace

// ---------------------------------------------------------------------------
// Row records and controls

void TextDataItem::save(const QVariant& newValue) const {
  print(QStringLiteral("Inside TextDataItem->save(newValue:)......."));
  if (key.isEmpty()) {
    print(kNoKey);
    return;
  }
  UserDefaults::standard().set(key, newValue);
}

MyToggleview::MyToggleview(const ToggleItem& item, bool showname, QWidget* parent)
    : QWidget(parent), toggleitem_(item), toggle_(new QCheckBox(showname ? item.name : QString(), this)) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(toggle_);
  toggle_->setChecked(toggleitem_.isOn);
  // The toggled signal also fires when code changes the box, so the item follows changes made
  // through the binding as well as the user's clicks.
  connect(toggle_, &QCheckBox::toggled, this, [this](bool on) { toggleitem_.isOn = on; });
  if (!toggleitem_.key.isEmpty())
    vntksl::bindToUserDefaultsKey(toggle_, "checked", toggleitem_.key, UserDefaults::standard(), false);
}

MyTextField::MyTextField(const TextDataItem& item, QWidget* parent)
    : QWidget(parent), textdataitem_(item), field_(new ValueField(this)) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addStretch(1);
  layout->addWidget(field_, 0, Qt::AlignVCenter);
  field_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  field_->setMinimumWidth(160);
  field_->setText(textdataitem_.text);
  if (textdataitem_.key.isEmpty()) {
    // The textEdited signal fires for the user's typing but not for setText. With an empty key,
    // save only prints the reason, so the typed text stays in the field and is not stored.
    connect(field_, &QLineEdit::textEdited, this, [this](const QString& text) { textdataitem_.save(text); });
  } else {
    vntksl::bindToUserDefaultsKey(field_, "text", textdataitem_.key, UserDefaults::standard(), textdataitem_.text,
                                  [item = textdataitem_](const QVariant& text) { item.save(text); });
  }
  // A text longer than the field shows its start, as it reads.
  field_->setCursorPosition(0);
}

void MyTextField::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Spontaneous events come from the window system, for instance when a minimized window is
  // restored; the field has not newly appeared then.
  if (event->spontaneous()) return;
  print(QStringLiteral("onAppear -> isFocused = ") +
        (field_->hasFocus() ? QStringLiteral("TRUE") : QStringLiteral("FALSE")));
  print(QStringLiteral("Inside MyTextField->body.......onAppear()"));
}

void MyTextField::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  if (!event->spontaneous() && !field_->hasFocus())
    print(QStringLiteral("Inside MyTextField->body.......onDISAPPEAR()"));
}

void MyTextField::mousePressEvent(QMouseEvent* event) {
  // A press on the space beside the field reaches this widget and ends the editing; a press on the
  // field itself is handled by the field.
  field_->clearFocus();
  QWidget::mousePressEvent(event);
}

MultiValueSetting::MultiValueSetting(const MultiValueData& data, const QVariant& whenAbsent, QWidget* parent)
    : QWidget(parent), multivaluedata_(data), label_(new QLabel(tr("Select a value"), this)),
      picker_(new QComboBox(this)) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  label_->setTextFormat(Qt::PlainText);
  label_->setBuddy(picker_);
  picker_->setAccessibleName(label_->text());
  for (int i = 0; i < multivaluedata_.titles.size(); ++i) picker_->addItem(multivaluedata_.titles.at(i), i);
  layout->addWidget(label_, 0, Qt::AlignVCenter);
  layout->addWidget(picker_, 0, Qt::AlignVCenter);
  // The starting value is shown before the picker is connected and before the binding is made, so
  // neither sees it as a choice.
  setValue(whenAbsent);
  connect(picker_, &QComboBox::currentIndexChanged, this, &MultiValueSetting::selectionChanged);
  if (!multivaluedata_.key.isEmpty())
    vntksl::bindToUserDefaultsKey(this, "value", multivaluedata_.key, UserDefaults::standard(), whenAbsent);
}

// Titles and values are paired by position, and the search stops at the end of the shorter list.
// The first match wins if a value occurs twice. With titles A, B, C and values 1, 2, the value 2
// selects B, while 5 gives index -1: no title is selected and the placeholder describes 5.
void MultiValueSetting::setValue(const QVariant& value) {
  value_ = value;
  int index = -1;
  for (int i = 0; i < multivaluedata_.values.size() && i < multivaluedata_.titles.size(); ++i) {
    if (multivaluedata_.values.at(i) == value) {
      index = i;
      break;
    }
  }
  // A value the list does not hold is shown as itself, never as a title.
  picker_->setPlaceholderText(index < 0 && value.isValid() ? describe(value) : QString());
  showIndex(index);
}

void MultiValueSetting::showIndex(int index) {
  // The setCurrentIndex call emits currentIndexChanged before it returns. The flag makes
  // selectionChanged ignore that signal; without it, showing a stored value would count as a
  // user's choice and emit valueChosen.
  showing_ = true;
  picker_->setCurrentIndex(index);
  showing_ = false;
}

void MultiValueSetting::selectionChanged(int index) {
  if (showing_ || index < 0) return;
  print(QStringLiteral("picker changed somehing"));
  if (index >= multivaluedata_.values.size()) {
    // A title without a matching value stores nothing; the picker goes back
    // to what is stored.
    print(QStringLiteral("no value for \"%1\"").arg(multivaluedata_.titles.value(index)));
    // At this point value_ still holds the earlier value, because it is replaced only after the
    // range check.
    setValue(value_);
    return;
  }
  // The new value is set before valueChosen is emitted, because that is the notify signal of the
  // value property and its listeners read the property. Without a key the picker keeps the choice,
  // but nothing is announced.
  value_ = multivaluedata_.values.at(index);
  if (multivaluedata_.key.isEmpty()) {
    print(kNoKey);
    return;
  }
  emit valueChosen();
}

// ---------------------------------------------------------------------------
// Rows

QWidget* makeSettingsRow(const QVariant& specifier) {
  // A row is returned without a parent; the caller must put it in a layout or delete it. A null
  // result means that the specifier gets no row, which GroupSettingView skips.
  if (!isDictionary(specifier)) return nullptr;
  const QVariantMap dict = specifier.toMap();
  const QVariant typeValue = dict.value(QStringLiteral("Type"));
  if (!isText(typeValue)) return nullptr;
  const QString type = typeValue.toString();
  const QVariant titleValue = dict.value(QStringLiteral("Title"));
  const QVariant keyValue = dict.value(QStringLiteral("Key"));
  const bool hasTitle = isText(titleValue);
  const bool hasKey = isText(keyValue);
  // Presence is tested apart from the value, since a default may be of any type. The rows below
  // that hold a value add their control only if both a key and a default are given; otherwise the
  // title stands alone.
  const bool hasDefault = dict.contains(QStringLiteral("DefaultValue"));
  const QVariant defaultValue = dict.value(QStringLiteral("DefaultValue"));
  const QString title = titleValue.toString();
  const QString key = keyValue.toString();
  UserDefaults& store = UserDefaults::standard();

  if (specifierTypeIs(type, QStringLiteral("PSTitleValueSpecifier"))) {
    if (!hasTitle) return plainLabel(QStringLiteral("what?? => ") + describe(specifier));
    QLabel* value = nullptr;
    // A stored string wins over the default. The default is only displayed here and is not written
    // to the store.
    if (hasKey && hasDefault) value = plainLabel(store.string(key).value_or(describe(defaultValue)));
    return titledRow(title, value);
  }
  if (specifierTypeIs(type, QStringLiteral("PSChildPaneSpecifier"))) {
    const QVariant file = dict.value(QStringLiteral("File"));
    if (!isText(file) || !hasTitle) return nullptr;
    auto* link = new QPushButton(title + QStringLiteral("  \u203A"));
    link->setFlat(true);
    link->setStyleSheet(QStringLiteral("text-align: left;"));
    const QString fileName = file.toString();
    // The host is looked up at the click, because the row is not yet inside any screen while it is
    // being built. The new pane is created only once a host is found, so a click without one
    // leaves no stray widget.
    QObject::connect(link, &QPushButton::clicked, link, [link, fileName, title] {
      if (SettingsView* host = enclosingSettingsView(link)) host->pushPane(new SettingsView(fileName), title);
    });
    return link;
  }
  if (specifierTypeIs(type, QStringLiteral("PSToggleSwitchSpecifier"))) {
    if (!hasTitle) return nullptr;
    // The row already carries the title, so the toggle is made with showname false to avoid
    // showing it twice.
    QWidget* toggle = nullptr;
    // The stored Boolean decides; the specifier's default does not.
    if (hasKey && hasDefault) toggle = new MyToggleview(ToggleItem{QUuid::createUuid(), title, store.boolValue(key), key}, false);
    return titledRow(title, toggle);
  }
  if (specifierTypeIs(type, QStringLiteral("PSTextFieldSpecifier"))) {
    if (!hasTitle) return nullptr;
    const QVariant keyboard = dict.value(QStringLiteral("KeyboardType"));
    QWidget* control = nullptr;
    if (hasKey && hasDefault && isText(keyboard)) {
      // The text comes from the stored string, then a text default, then an integer default. With
      // nothing stored, a default of 42 gives "42"; a default that is neither text nor integer
      // leaves text empty, and a label describing it replaces the field.
      std::optional<QString> text = store.string(key);
      if (!text && isText(defaultValue)) text = defaultValue.toString();
      if (!text && isIntegerValue(defaultValue)) text = QString::number(defaultValue.toLongLong());
      if (text)
        control = new MyTextField(TextDataItem{QUuid::createUuid(), *text, key, keyboard.toString()});
      else
        control = plainLabel(QStringLiteral("OH OH ->>  ") + describe(defaultValue));
    }
    return titledRow(title, control);
  }
  if (specifierTypeIs(type, QStringLiteral("PSMultiValueSpecifier"))) {
    if (!hasTitle) return nullptr;
    const QVariant titles = dict.value(QStringLiteral("Titles"));
    const QVariant values = dict.value(QStringLiteral("Values"));
    bool titlesAreText = isArray(titles);
    // One title that is not text rules out the whole picker. Leaving out just that title would
    // shift the later ones against their values, which are matched by position.
    for (const QVariant& t : toList(titles)) titlesAreText = titlesAreText && isText(t);
    QWidget* picker = nullptr;
    if (hasKey && hasDefault && titlesAreText && isArray(values)) {
      QStringList names;
      for (const QVariant& t : toList(titles)) names << t.toString();
      picker = new MultiValueSetting(MultiValueData{QUuid::createUuid(), key, names, toList(values)}, defaultValue);
    }
    return titledRow(title, picker);
  }
  // The group's title is shown by the section header, so its own row is an empty widget.
  if (specifierTypeIs(type, QStringLiteral("PSGroupSpecifier"))) return new QWidget;

  // An unknown type is made visible as a field describing the specifier. Its key is empty, so
  // edits to it are never stored.
  return new MyTextField(
      TextDataItem{QUuid::createUuid(), QStringLiteral("xxwhat?? => ") + describe(specifier), QString(),
                   QStringLiteral("alphabet")});
}

// ---------------------------------------------------------------------------
// Sections

GroupSettingView::GroupSettingView(const QVariantList& arr, QWidget* parent)
    : QWidget(parent), arr_(arr), header_(new QLabel(this)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 6, 0, 6);
  layout->setSpacing(2);
  header_->setTextFormat(Qt::PlainText);
  QFont font = header_->font();
  font.setBold(true);
  header_->setFont(font);
  layout->addWidget(header_);

  // The header text comes from the first entry, which is the group specifier in each list that one
  // heads. If that entry has no text title, sectiontitle_ keeps its initial "some setting".
  const QVariantMap first = arr_.isEmpty() ? QVariantMap() : toMap(arr_.first());
  if (!arr_.isEmpty() && isText(first.value(QStringLiteral("Type"))) && isText(first.value(QStringLiteral("Title"))))
    sectiontitle_ = first.value(QStringLiteral("Title")).toString();
  header_->setText(sectiontitle_);

  auto* frame = new QFrame(this);
  frame->setFrameShape(QFrame::StyledPanel);
  auto* rows = new QVBoxLayout(frame);
  rows->setSpacing(0);
  for (const QVariant& specifier : arr_)
    if (QWidget* row = makeSettingsRow(specifier)) rows->addWidget(row);
  layout->addWidget(frame);
}

// ---------------------------------------------------------------------------
// The screen

SettingsView::SettingsView(const QString& plistfilename, PopupManager& popupManager, QWidget* parent)
    : QWidget(parent), plistfilename_(plistfilename), popupManager_(popupManager) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);

  paneBar_ = new QWidget(this);
  auto* bar = new QHBoxLayout(paneBar_);
  back_ = new QPushButton(tr("< Back"), paneBar_);
  paneTitle_ = new QLabel(paneBar_);
  paneTitle_->setTextFormat(Qt::PlainText);
  bar->addWidget(back_);
  bar->addStretch(1);
  bar->addWidget(paneTitle_);
  bar->addStretch(1);
  // The bar belongs to panes shown by this screen itself; pushPane shows it and popPane hides it
  // again with the last pane.
  paneBar_->hide();
  outer->addWidget(paneBar_);
  connect(back_, &QPushButton::clicked, this, &SettingsView::popPane);

  panes_ = new QStackedWidget(this);
  outer->addWidget(panes_, 1);

  main_ = new QWidget(panes_);
  auto* column = new QVBoxLayout(main_);
  demo_ = buildDemoSection();
  demo_->setParent(main_);
  demo_->setVisible(false);
  column->addWidget(demo_, 0, Qt::AlignHCenter);
  auto* scroll = new QScrollArea(main_);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  list_ = new QWidget;
  // The list starts empty, since loading waits for the first show. The layout must be a
  // QVBoxLayout, as rebuildList casts it to one.
  list_->setLayout(new QVBoxLayout);
  scroll->setWidget(list_);
  column->addWidget(scroll, 1);
  panes_->addWidget(main_);
}

QWidget* SettingsView::buildDemoSection() {
  auto* section = new QWidget;
  auto* layout = new QVBoxLayout(section);

  auto* link = new QPushButton(tr("show as navigationlink"), section);
  link->setFlat(true);
  connect(link, &QPushButton::clicked, this, [this] {
    pushPane(new TextEntryPopup(PopupManager::shared(), false), tr("Home"));
  });
  layout->addWidget(link);

  auto* popupStack = new QWidget(section);
  auto* popupLayout = new QVBoxLayout(popupStack);
  auto* show = new QPushButton(tr("Show popup"), popupStack);
  auto* entered = new QLabel(popupStack);
  entered->setTextFormat(Qt::PlainText);
  entered->setText(QStringLiteral("Entered text: "));
  popupLayout->addWidget(show);
  popupLayout->addWidget(entered);
  layout->addWidget(popupStack);
  connect(show, &QPushButton::clicked, this, [this, entered] {
    PopupManager::shared().show([this, entered](const QString& text) {
      enteredText_ = text;
      entered->setText(QStringLiteral("Entered text: ") + text);
      print(QStringLiteral("Text entered: ") + text);
    });
  });
  new TextEntrySheet(popupManager_, popupStack,
                     [] { print(QStringLiteral("here...onDismiss do something.....")); });
  return section;
}

void SettingsView::setShowtopview(bool show) {
  showtopview_ = show;
  demo_->setVisible(show);
}

// Climbs from one enclosing settings screen to the next and returns the outermost, or this screen
// if it is not nested. All panes are thus kept in one pushed_ list, however deep the row that
// opened them.
SettingsView* SettingsView::paneHost() {
  SettingsView* host = this;
  while (SettingsView* outer = enclosingSettingsView(host)) host = outer;
  return host;
}

void SettingsView::pushPane(QWidget* screen, const QString& title) {
  if (!screen) return;
  setNavigationTitle(screen, title);
  // An enclosing navigation stack takes the screen over entirely: pushed_ stays unchanged, so
  // paneDepth, topPane and presents do not count that screen.
  if (NavigationStack* stack = enclosingNavigationStack(this)) {
    stack->pushScreen(screen);
    return;
  }
  SettingsView* host = paneHost();
  if (host != this) {
    // This hands over once at most. The host has no settings screen around it, and a navigation
    // stack around the host would already have been found from here, so the second call goes on to
    // the code below.
    host->pushPane(screen, title);
    return;
  }
  panes_->addWidget(screen);
  // The QPointer turns null if the screen is destroyed elsewhere, so popPane can test it instead
  // of using a dangling pointer.
  pushed_.append({QPointer<QWidget>(screen), title});
  panes_->setCurrentWidget(screen);
  paneTitle_->setText(title);
  paneBar_->show();
}

void SettingsView::popPane() {
  if (pushed_.isEmpty()) return;
  const QPointer<QWidget> top = pushed_.takeLast().first;
  // With A and B pushed, the first pop shows A under its own title; the second shows main_, clears
  // the title and hides the bar. A settings pane below reloads through its own showEvent, but
  // main_ is a plain widget inside a screen that stayed visible, so it needs the explicit reload
  // at the end.
  QWidget* below = pushed_.isEmpty() ? main_ : pushed_.last().first.data();
  if (below) panes_->setCurrentWidget(below);
  paneTitle_->setText(pushed_.isEmpty() ? QString() : pushed_.last().second);
  paneBar_->setVisible(!pushed_.isEmpty());
  // Deletion waits for the event loop, so a pop that starts in a signal from the popped screen can
  // return before that screen is destroyed.
  if (top) top->deleteLater();
  // Coming back shows the screen below again, which reloads it.
  if (below == main_) reload();
}

int SettingsView::paneDepth() const { return static_cast<int>(pushed_.size()); }

QWidget* SettingsView::topPane() const { return pushed_.isEmpty() ? nullptr : pushed_.last().first.data(); }

// Only panes held by this very screen count. A nested settings screen passes its pushes to the
// host, so the question has to be put to the host.
bool SettingsView::presents(const QWidget* screen) const {
  for (const auto& pane : pushed_)
    if (pane.first == screen) return true;
  return false;
}

void SettingsView::dismissScreen(QWidget* screen) {
  // Without this test, an unknown screen would make the loop below pop every pane. With A, B and C
  // pushed, dismissing B pops C and then B, and leaves A on top.
  if (!presents(screen)) return;
  while (!pushed_.isEmpty() && pushed_.last().first != screen) popPane();
  popPane();
}

void SettingsView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Only a show made by the program reloads; restoring a minimized window does not rebuild the
  // rows.
  if (!event->spontaneous()) reload();
}

void SettingsView::reload() {
  print(QStringLiteral("need to complete....."));
  const std::optional<QVariantMap> loaded = loadSettingsBundle(plistfilename_);
  // If the list cannot be loaded, the screen keeps its last good contents. The checks below also
  // leave arr_, arr2_ and the rows as they were, although settings_ has been replaced by then.
  if (!loaded) return;
  settings_ = *loaded;

  const QVariant specifiers = settings_.value(QStringLiteral("PreferenceSpecifiers"));
  if (!isArray(specifiers)) return;
  const QVariantList list = specifiers.toList();
  for (const QVariant& entry : list)
    if (!isDictionary(entry)) return;
  arr_ = list;

  print(QStringLiteral("original array = "));
  printSeparator();
  for (const QVariant& entry : arr_) {
    print(QStringLiteral("entry = ") + describe(entry));
    printSeparator();
  }
  for (int i = 0; i < 4; ++i) printSeparator();

  if (const std::optional<QVariantList> grouped = rearrangeByGroupSpecifier(arr_)) {
    // This must come before rebuildList, which takes its sections from arr2_.
    arr2_ = *grouped;
    rebuildList();
    // For the list "Root" the copy goes to Desktop/sorted_Root.plist in the home folder. Each
    // reload writes it again.
    saveToPlist(arr2_, QDir(Folders::home()).filePath(QStringLiteral("Desktop/sorted_") + plistfilename_ +
                                                       QStringLiteral(".plist")));
    print(QStringLiteral("grouped array = "));
    printSeparator();
    for (const QVariant& group : arr2_) {
      print(QStringLiteral("entry = ") + describe(group));
      printSeparator();
    }
  }
}

void SettingsView::rebuildList() {
  QLayout* layout = list_->layout();
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      // The old section lives on until the event loop runs, so it is hidden at once; otherwise it
      // would stay visible along with the new ones.
      w->hide();
      w->deleteLater();
    }
    // Items returned by takeAt belong to the caller, and deleting one does not delete its widget.
    // The stretch from the last rebuild has no widget and is removed here too.
    delete item;
  }
  for (const QVariant& group : arr2_) {
    const QVariantList specifiers = toList(group);
    // The group ahead of the first group specifier is empty when the list begins with one; it
    // would otherwise show as a section with no rows.
    if (specifiers.isEmpty()) continue;
    auto* section = new GroupSettingView(specifiers, list_);
    layout->addWidget(section);
    // Shown now rather than at the layout's next turn.
    if (list_->isVisible()) section->show();
  }
  // The stretch takes up the spare height, so that a few sections stay together at the top instead
  // of spreading out.
  static_cast<QVBoxLayout*>(layout)->addStretch(1);
}

}  // namespace vp
