/*
 * Builds folder pickers whose chosen path is kept in the user defaults, and a preferences form
 * made of them. Typed text and the folder panel both set the picker's shared folder binding and
 * then save the path; a store change from outside comes back through a follower. The path control
 * and the placeholder watch that binding, so setting it is enough to redraw both. Programmatic
 * text changes use setText, which does not emit textEdited, and so never store anything by
 * themselves.
 */
#include "uploader/FolderPickerView.h"

#include "helpers/FolderSelection.h"
#include "helpers/Workspace.h"
#include "platform/MainQueue.h"
#include "platform/Print.h"
#include "platform/UserDefaults.h"
#include "views/StoreFollower.h"
#include "views/WindowModifiers.h"

#include <QApplication>
#include <QInputEvent>
#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

namespace vp {

namespace {

// One opener and one revealer serve every path control in the process. An empty function means
// that the click handler falls back to Workspace.
PathControlView::Opener& folderOpener() {
  static PathControlView::Opener opener;
  return opener;
}
PathControlView::Opener& itemRevealer() {
  static PathControlView::Opener revealer;
  return revealer;
}

QString pathOf(const QUrl& url) { return url.toLocalFile(); }

// The file URL of typed text taken as a path: relative text is resolved
// against the current folder; "." and ".." and a trailing "/" go.
QUrl fileURLForTypedPath(const QString& text) {
  // With /srv as the current folder, "media/../music/" becomes /srv/music. Nothing checks that the
  // result exists.
  return QUrl::fromLocalFile(QDir::cleanPath(QDir::current().absoluteFilePath(text)));
}

// Prints "focusedField changed to <value>" whenever the focus moves between
// `mainField`, the rest of `view` and the outside.
void reportFocusChanges(QWidget* view, QWidget* mainField) {
  // Shared, because the lambda's own captures are const. Starting at "nil" means that a first
  // focus move which stays outside the view prints nothing.
  auto last = std::make_shared<QString>(QStringLiteral("nil"));
  QPointer<QWidget> guard(view);
  QPointer<QWidget> main(mainField);
  // The view is the connection's context, so the reports end with it.
  QObject::connect(qApp, &QApplication::focusChanged, view, [guard, main, last](QWidget*, QWidget* now) {
    if (!guard) return;
    QString value = QStringLiteral("nil");
    // The main field usually lies inside the view as well, so it has to be tested before the
    // ancestor check, which would otherwise claim it.
    if (now && now == main)
      value = QStringLiteral("Optional(mainfield)");
    else if (now && guard->isAncestorOf(now))
      value = QStringLiteral("Optional(dontcare)");
    if (value == *last) return;
    *last = value;
    print(QStringLiteral("focusedField changed to ") + value);
  });
}

// Scales the font the widget has at the time of the call, and returns the same widget so that the
// call can be wrapped around a new widget inside addWidget.
QWidget* captionSized(QWidget* w) {
  QFont f = w->font();
  f.setPointSizeF(f.pointSizeF() * 0.85);
  w->setFont(f);
  return w;
}

}  // namespace

// ---------------------------------------------------------------------------

NoHighlightPathControl::NoHighlightPathControl(QWidget* parent) : QWidget(parent) {
  setFocusPolicy(Qt::NoFocus);
  row_ = new QHBoxLayout(this);
  row_->setContentsMargins(1, 1, 1, 1);
  row_->setSpacing(0);
  // The stretch stays behind the buttons, which are inserted in front of it, and so keeps them
  // packed to the left.
  row_->addStretch(1);
  // A thin red frame around the components.
  setObjectName(QStringLiteral("pathControl"));
  // A QWidget subclass paints a style sheet border only with this attribute. The "#pathControl"
  // selector keeps the frame off the child buttons.
  setAttribute(Qt::WA_StyledBackground);
  setStyleSheet(QStringLiteral("#pathControl { border: 1px solid red; }"));
  QFont f = font();
  f.setPointSizeF(f.pointSizeF() * 0.7);
  setFont(f);
}

// Rebuilds the whole row for a new folder. An equal URL returns early and keeps the existing
// buttons; no URL leaves the row empty.
void NoHighlightPathControl::setURL(const OptionalURL& url) {
  if (url == url_) return;
  url_ = url;
  // Deletion waits for the event loop, so a button whose click is still being handled survives the
  // rebuild. Until then the old buttons sit in the row behind the new ones, which go in from index
  // 0.
  for (QPushButton* b : buttons_) b->deleteLater();
  buttons_.clear();
  if (!url) return;
  const QString path = QDir::cleanPath(pathOf(*url));
  // Each prefix is the full path of one component: /srv/media/in gives "/", "/srv", "/srv/media"
  // and "/srv/media/in". The root comes first and is there even when the path has no other part.
  QStringList prefixes{QStringLiteral("/")};
  QString current;
  for (const QString& part : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
    current += QLatin1Char('/') + part;
    prefixes << current;
  }
  int index = 0;
  for (const QString& prefix : prefixes) {
    // The root is named by hand because QFileInfo gives an empty file name for "/".
    const QString title = prefix == QLatin1String("/") ? QStringLiteral("/") : QFileInfo(prefix).fileName();
    auto* b = new QPushButton(index == 0 ? title : QStringLiteral("\u203A ") + title, this);
    b->setFlat(true);
    b->setFocusPolicy(Qt::NoFocus);
    b->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    b->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 1px 3px; }"));
    b->setObjectName(QStringLiteral("pathComponent%1").arg(index));
    b->setProperty("componentPath", prefix);
    const QUrl componentURL = QUrl::fromLocalFile(prefix);
    b->installEventFilter(this);
    // The URL is captured by value for each button, while modifiers_ is read at the time of the
    // click, after the event filter has refreshed it.
    connect(b, &QPushButton::clicked, this, [this, componentURL] { emit componentClicked(componentURL, modifiers_); });
    row_->insertWidget(index, b);
    buttons_.push_back(b);
    ++index;
  }
}

// The filter sees an event before the button does, so modifiers_ is already up to date when the
// button turns the release into a click. The event is only observed here and goes on to the
// button.
bool NoHighlightPathControl::eventFilter(QObject* watched, QEvent* event) {
  // The modifiers of the click that is about to be reported.
  if (event->type() == QEvent::MouseButtonRelease || event->type() == QEvent::KeyPress)
    modifiers_ = static_cast<QInputEvent*>(event)->modifiers();
  return QWidget::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------

PathControlView::PathControlView(Binding<OptionalURL> url, std::function<void(const QUrl&)> onSelect, QWidget* parent)
    : QWidget(parent), url_(std::move(url)), onSelect_(std::move(onSelect)) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  control_ = new NoHighlightPathControl(this);
  layout->addWidget(control_);
  control_->setURL(url_.get());
  url_.observe([this](const OptionalURL& u) { control_->setURL(u); }, this);
  connect(control_, &NoHighlightPathControl::componentClicked, this, &PathControlView::didClickComponent);
}

void PathControlView::setOpeners(Opener openFolder, Opener reveal) {
  folderOpener() = std::move(openFolder);
  itemRevealer() = std::move(reveal);
}

// Acts on a component click only when Ctrl is held; a plain click or an empty URL ends here
// without effect.
void PathControlView::didClickComponent(const QUrl& componentURL, Qt::KeyboardModifiers modifiers) {
  if (componentURL.isEmpty()) return;
  // Qt reports the Command key of macOS as Control.
  if (!(modifiers & Qt::ControlModifier)) return;
  // Only the URL is captured, so the delayed work does not need this view to be alive. The folder
  // test also runs after the delay and judges the path as it is at that moment.
  MainQueue::asyncAfter(0.1, [componentURL] {
    // Only an existing folder is opened: a typed path may name a file (a
    // launcher, a script) that opening would run.
    if (QFileInfo(pathOf(componentURL)).isDir()) {
      if (folderOpener())
        folderOpener()(componentURL);
      else
        Workspace::openFolder(componentURL);
    } else if (itemRevealer()) {
      // Files and paths that do not exist both come this way, since isDir is false for either.
      itemRevealer()(componentURL);
    } else {
      Workspace::activateFileViewerSelecting({componentURL});
    }
  });
}

// ---------------------------------------------------------------------------

FolderPickerView::FolderPickerView(const QString& saveKey, QWidget* parent)
    : FolderPickerView(QStringLiteral("FolderPickerView"), QStringLiteral("Type or drop a folder path\u2026"), saveKey,
                       parent) {}

// typeName appears only in the printed save messages. The stored folder is read before the field
// exists, so that the field and the path control can both start from folderURL_.
FolderPickerView::FolderPickerView(const QString& typeName, const QString& prompt, const QString& saveKey,
                                   QWidget* parent)
    : QWidget(parent), typeName_(typeName), saveKey_(saveKey) {
  if (const auto stored = UserDefaults::standard().string(saveKey_); stored && !stored->isEmpty())
    folderURL_.set(QUrl::fromLocalFile(*stored));
  new StoreFollower({saveKey_}, [this] { readStored(); }, this);

  auto* column = new QVBoxLayout(this);
  column->setSpacing(4);
  column->setContentsMargins(0, 0, 0, 0);
  auto* row = new QHBoxLayout;
  row->setSpacing(8);
  field_ = new QLineEdit(this);
  field_->setObjectName(QStringLiteral("pathField"));
  field_->setPlaceholderText(prompt);
  field_->setMinimumWidth(50);
  // Filling the field with setText leaves the store untouched, because only textEdited is
  // connected to saving.
  if (folderURL_.get()) field_->setText(pathOf(*folderURL_.get()));
  browse_ = new QPushButton(QStringLiteral("Browse\u2026"), this);
  browse_->setObjectName(QStringLiteral("browseButton"));
  row->addWidget(field_, 1);
  row->addWidget(browse_);
  column->addLayout(row);

  placeholder_ = new QLabel(QStringLiteral("please select a folder..."), this);
  placeholder_->setObjectName(QStringLiteral("noFolderLabel"));
  pathControl_ = new PathControlView(
      folderURL_,
      [this](const QUrl& url) {
        folderURL_.set(url);
        save(url);
      },
      this);
  column->addWidget(placeholder_);
  column->addWidget(pathControl_);
  // Nothing has reported the folder to this widget yet, so the first choice between placeholder
  // and path control is made by hand.
  showFolder();
  folderURL_.observe([this](const OptionalURL&) { showFolder(); }, this);

  // Only the user's own edits store; the field is never rewritten under the
  // user's hands.
  connect(field_, &QLineEdit::textEdited, this, &FolderPickerView::edited);
  connect(browse_, &QPushButton::clicked, this, [this] {
    // The panel answers through a callback that may come after the picker is gone, so it holds a
    // guarded pointer. An empty answer changes neither the folder nor the store.
    QPointer<FolderPickerView> self(this);
    showFolderPanel(QStringLiteral("Browse\u2026"), [self](const std::optional<QUrl>& picked) {
      if (!self || !picked) return;
      self->folderURL_.set(*picked);
      // setText does not emit textEdited, so the picked folder has to be saved explicitly on the
      // next line.
      self->field_->setText(pathOf(*picked));
      self->save(*picked);
    });
  });
}

// Runs on each user edit, so half-typed paths are stored too. The field keeps the text as typed:
// "music/" typed with /srv as the current folder stays in the field while /srv/music is stored.
void FolderPickerView::edited(const QString& text) {
  // Empty text has to be caught before it is resolved, since as a relative path it would turn into
  // the current folder.
  if (text.isEmpty()) {
    // No folder: the empty text is stored (the key stays).
    folderURL_.set(std::nullopt);
    print(QStringLiteral("Inside %1->save(_:).......").arg(typeName_));
    print(QStringLiteral("key: ") + saveKey_ + QStringLiteral(", value: "));
    UserDefaults::standard().set(saveKey_, QString());
    return;
  }
  const QUrl url = fileURLForTypedPath(text);
  folderURL_.set(url);
  save(url);
}

// Prints and stores the path without touching the binding or the field; callers set folderURL_
// themselves.
void FolderPickerView::save(const QUrl& url) {
  print(QStringLiteral("Inside %1->save(_:).......").arg(typeName_));
  print(QStringLiteral("key: ") + saveKey_ + QStringLiteral(", value: ") + pathOf(url));
  UserDefaults::standard().set(saveKey_, pathOf(url));
}

// The folder the store holds, shown; the field is left alone while the user
// is in it.
void FolderPickerView::readStored() {
  const std::optional<QString> stored = UserDefaults::standard().string(saveKey_);
  const OptionalURL url = stored && !stored->isEmpty() ? OptionalURL(QUrl::fromLocalFile(*stored)) : std::nullopt;
  // While the field has focus, neither the field nor the shown folder changes, so the two stay in
  // step and the incoming value is passed over.
  if (field_->hasFocus()) return;
  folderURL_.set(url);
  const QString text = url ? pathOf(*url) : QString();
  // setText moves the cursor and clears the undo history, so it is skipped when the text already
  // matches. It does not write the value back to the store.
  if (field_->text() != text) field_->setText(text);
}

// Exactly one of the two is shown at a time, depending on whether a folder is set.
void FolderPickerView::showFolder() {
  const bool has = folderURL_.get().has_value();
  placeholder_->setVisible(!has);
  pathControl_->setVisible(has);
}

FolderPickerViewTest::FolderPickerViewTest(const QString& prompt, const QString& saveKey, QWidget* parent)
    : FolderPickerView(QStringLiteral("FolderPickerViewTest"), prompt, saveKey, parent) {
  dismissOnTapOutside(this);
  // The base constructor has finished by now, so field() already points to the path field.
  reportFocusChanges(this, field());
}

// ---------------------------------------------------------------------------

PreferencesView::PreferencesView(QWidget* parent) : QWidget(parent) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  outer->addWidget(scroll);
  // Made without a parent because setWidget hands it over to the scroll area, which then owns it.
  auto* content = new QWidget;
  content->setMinimumWidth(100);
  scroll->setWidget(content);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 80);

  // Returns the box with its layout. The caller fills the layout and adds the box to the column,
  // which fixes the order of the sections.
  auto section = [content](const QString& header) {
    auto* box = new QGroupBox(header, content);
    auto* v = new QVBoxLayout(box);
    return std::make_pair(box, v);
  };
  auto [downloads, downloadsLayout] = section(QStringLiteral("Downloads"));
  downloadsLayout->addWidget(captionSized(new FolderPickerView(QStringLiteral("prefdownloadTempFolder"), downloads)));
  downloadsLayout->addWidget(captionSized(new FolderPickerView(QStringLiteral("prefdownloadFinalFolder"), downloads)));
  column->addWidget(downloads);
  auto [logs, logsLayout] = section(QStringLiteral("Logs"));
  logsLayout->addWidget(captionSized(new FolderPickerView(QStringLiteral("preflogsOutputFolder"), logs)));
  column->addWidget(logs);

  auto [multi, multiLayout] = section(QStringLiteral("Form for Multiple Items"));
  // Each field made here joins textFields_ and sends user edits to textstring_. The box is
  // captured with an initializer because older language standards do not let a lambda capture a
  // structured binding directly.
  auto textField = [this, multi = multi](const QString& title) {
    auto* f = new QLineEdit(multi);
    f->setPlaceholderText(title);
    textFields_.push_back(f);
    connect(f, &QLineEdit::textEdited, this, [this](const QString& t) { textstring_.set(t); });
    return f;
  };
  multiLayout->addWidget(textField(QStringLiteral("123333:")));
  multiLayout->addWidget(textField(QStringLiteral("real prompt:")));
  multiLayout->addWidget(textField(QStringLiteral("this dd prompt:")));
  multiLayout->addWidget(new QLabel(QStringLiteral("please check your settings..."), multi));
  multiLayout->addWidget(textField(QStringLiteral("123333:")));
  multiLayout->addWidget(textField(QStringLiteral("real prompt:")));
  multiLayout->addWidget(textField(QStringLiteral("this dd prompt:")));
  multiLayout->addWidget(textField(QStringLiteral("this dd prompt long long prompt:")));
  multiLayout->addWidget(captionSized(
      new FolderPickerViewTest(QStringLiteral("prefdownloadTempFolder"), QStringLiteral("prefdownloadTempFolder"), multi)));
  column->addWidget(multi);
  textstring_.observe(
      [this](const QString& t) {
        // Typing "ab" in one field sets textstring_, and this loop then writes "ab" into the other
        // six. The field being edited already matches and is skipped, which keeps its cursor in
        // place. setText emits no textEdited, so the update does not loop.
        for (QLineEdit* f : textFields_)
          if (f->text() != t) f->setText(t);
      },
      this);

  auto* divider = new QFrame(content);
  divider->setFixedHeight(2);
  divider->setStyleSheet(QStringLiteral("background: gray;"));
  column->addWidget(divider);

  auto* tail = new QVBoxLayout;
  tail->setContentsMargins(10, 10, 10, 30);
  auto* note = new QLabel(QStringLiteral("This is just in a VStack.leading..."), content);
  note->setContentsMargins(0, 0, 0, 5);
  tail->addWidget(note);
  // These two pickers use the same key as the first one under "Downloads" and the one in the form
  // above, so the last edit in any of the four decides what is stored.
  for (int i = 0; i < 2; ++i)
    tail->addWidget(captionSized(new FolderPickerViewTest(QStringLiteral("prefdownloadTempFolder"),
                                                          QStringLiteral("prefdownloadTempFolder"), content)));
  column->addLayout(tail);
  column->addStretch(1);

  dismissOnTapOutside(content);
  // front() needs at least one shared field, so this must come after the form section is built.
  // Test pickers inside report on their own: focus in one's path field is "mainfield" to that
  // picker but "dontcare" to the form.
  reportFocusChanges(this, textFields_.front());
}

}  // namespace vp
