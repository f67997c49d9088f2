/*
 * Builds the settings panels whose edits go straight into the shared profile holder, and redraws
 * them from its settingsChanged signal. The lockable container keeps a reference copy of the
 * profile; whether the holder still equals that copy decides if locking is allowed and if Revert
 * and Save are enabled. The login panel hands its own lock binding to the container, so both
 * follow one lock state. The debug panel also reads and writes single preference keys beside the
 * profile. Code that mirrors stored values into controls compares first or blocks signals, so a
 * redraw is not taken for an edit.
 */
#include "UploaderPanels.h"

#include "ImageUploaderWithProgressNEW.h"

#include "helpers/Bookmarks.h"
#include "helpers/FolderSelection.h"
#include "helpers/PlistHelpers.h"
#include "helpers/TextHelpers.h"
#include "platform/MainQueue.h"
#include "platform/Print.h"
#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"
#include "views/StoreFollower.h"
#include "views/Alerts.h"
#include "views/PlatformExtensions.h"
#include "views/Symbols.h"

#include <QDoubleValidator>
#include <QFrame>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace vp {

namespace {


// The same URL with only its scheme switched between "http" and "https";
// anything else in it (a path that says "http", a literal "XXXX") stays.
QString withScheme(const QString& url, bool https) {
  static const QRegularExpression scheme(QStringLiteral("^https?(?=:)"), QRegularExpression::CaseInsensitiveOption);
  QString out = url;
  const auto m = scheme.match(out);
  if (m.hasMatch()) out.replace(0, m.capturedLength(), https ? QStringLiteral("https") : QStringLiteral("http"));
  return out;
}

QString containerName() { return QStringLiteral("LockableContainer3<LoginViewNew, MyProfileSettings>"); }

}  // namespace

// ---------------------------------------------------------------------------

LockableTextField::LockableTextField(std::function<QString()> read, std::function<void(const QString&)> write,
                                     bool locked, QWidget* parent)
    : QStackedWidget(parent), read_(std::move(read)), write_(std::move(write)) {
  // Both pages hold the same text; plain format keeps typed markup such as "<b>" visible as typed
  // once the label is showing.
  label_ = new QLabel;
  label_->setTextFormat(Qt::PlainText);
  field_ = new QLineEdit;
  field_->setPlaceholderText(QStringLiteral("Enter text"));
  addWidget(label_);
  addWidget(field_);
  // textEdited fires for the user's typing but not for setText, so reload() can fill the field
  // without writing back. Each keystroke is written at once; the label is updated along with it so
  // that it is current when the lock closes.
  connect(field_, &QLineEdit::textEdited, this, [this](const QString& t) {
    label_->setText(t);
    write_(t);
  });
  reload();
  setLocked(locked);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // The height is the line edit's in both states, so locking and unlocking do not shift the rows
  // below.
  setFixedHeight(field_->sizeHint().height());
}

// The cast gives both branches of the conditional one type; the two pages are otherwise unrelated
// pointer types.
void LockableTextField::setLocked(bool locked) { setCurrentWidget(locked ? static_cast<QWidget*>(label_) : field_); }

// Runs after each keystroke too, because the write changes the profile and the login panel answers
// that by reloading its fields. setText would then move the cursor to the end in the middle of
// typing, so the field is touched only when its text differs.
void LockableTextField::reload() {
  const QString t = read_();
  label_->setText(t);
  if (field_->text() != t) field_->setText(t);
}

// ---------------------------------------------------------------------------

QSize LockableContainer3::minimumSizeHint() const {
  // The larger value is taken for each dimension separately: a content minimum of 420 x 30 gives
  // 420 x 50.
  return QWidget::minimumSizeHint().expandedTo(QSize(300, 50));
}

// The holder is kept as a plain pointer and used without a null check, so it must exist and
// outlive the container. The reference copy is taken here for the first time, and the content is
// reparented when the layout takes it.
LockableContainer3::LockableContainer3(Binding<bool> isLocked, ProfileHolder* holder, QWidget* content,
                                       QWidget* parent)
    : QWidget(parent), isLocked_(isLocked), settingsManager_(holder), draft_(holder->settings()), content_(content) {
  auto* col = new QVBoxLayout(this);
  auto* top = new QHBoxLayout;
  top->addWidget(content_);
  lock_ = new QPushButton;
  lock_->setObjectName(QStringLiteral("lockButton"));
  lock_->setFlat(true);
  lock_->setIconSize(QSize(16, 16));
  top->addWidget(lock_);
  top->addSpacing(5);
  col->addLayout(top);
  bar_ = new QWidget;
  auto* barCol = new QVBoxLayout(bar_);
  barCol->setContentsMargins(0, 0, 0, 0);
  auto* line = new QFrame;
  line->setFrameShape(QFrame::HLine);
  barCol->addWidget(line);
  auto* buttons = new QHBoxLayout;
  buttons->setContentsMargins(8, 6, 8, 6);
  reset_ = new QPushButton(QStringLiteral("Reset To Factory"));
  show_ = new QPushButton(QStringLiteral("show settings"));
  revert_ = new QPushButton(QStringLiteral("Revert"));
  save_ = new QPushButton(QStringLiteral("Save"));
  buttons->addWidget(reset_);
  buttons->addWidget(show_);
  buttons->addStretch();
  buttons->addWidget(revert_);
  buttons->addWidget(save_);
  barCol->addLayout(buttons);
  col->addWidget(bar_);

  connect(lock_, &QPushButton::clicked, this, [this] { toggleLock(); });
  connect(reset_, &QPushButton::clicked, this, [this] { resetToFactory(); });
  connect(show_, &QPushButton::clicked, this, [this] { showsettings(); });
  connect(revert_, &QPushButton::clicked, this, [this] { revertChanges(); });
  connect(save_, &QPushButton::clicked, this, [this] { saveChanges(); });
  // An edit only refreshes and leaves draft_ alone: if the copy were retaken here it would equal
  // the profile after every keystroke, and Save and Revert would never become enabled.
  connect(holder, &SettingsManagerBase::settingsChanged, this, [this] { refresh(); });
  // The profile the store brings (the file read once another program
  // finished writing it, another process's change, another panel's or a
  // removal of the key here) is the saved one, not a change to save or
  // revert: reverted to the copy taken before, the factory profile or one
  // no longer stored would be written back over it. Until the store knows
  // its values the profile shown is the factory's, built on which nothing
  // is edited: the container stays locked.
  const auto takeStored = [this] {
    draft_ = settingsManager_->settings();
    refresh();
  };
  connect(holder, &SettingsManagerBase::followedStore, this, takeStored);
  // refresh() asks the follower whether the store knows its values, so the follower has to exist
  // before the lock observer and the first refresh below.
  follower_ = new StoreFollower({holder->settings().prefkey}, [this] { refresh(); }, this);
  connect(follower_, &StoreFollower::knownChanged, this, takeStored);
  // Why it cannot be unlocked yet, under the lock.
  waitNotice_ = new StoreWaitNotice(this, follower_);
  // Index 1 lies between the row with the content and lock button (0) and the bar, which moves
  // down to 2.
  col->insertWidget(1, waitNotice_);
  isLocked_.observe([this](const bool& locked) {
    if (!locked) vp::print(QStringLiteral("Inside ") + containerName() + QStringLiteral("->body ....we UNLocked..."));
    refresh();
  }, this);
  refresh();
}

// Being shown makes the current profile the new reference: edits made before no longer count as
// changes, and Revert goes back to this moment.
void LockableContainer3::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  draft_ = settingsManager_->settings();
  refresh();
}

void LockableContainer3::paintEvent(QPaintEvent* e) { QWidget::paintEvent(e); }

// Derives the state of every control anew from the lock, the follower and the comparison with
// draft_, so it can be called at any time and as often as needed. Code that changes draft_ must
// call it afterwards, since nothing observes the copy.
void LockableContainer3::refresh() {
  const bool locked = isLocked_();
  content_->setEnabled(!locked);
  // An open container can be asked to lock at any time; a locked one has to wait until the store
  // knows its values.
  lock_->setEnabled(!locked || follower_->known());
  lock_->setIcon(QIcon(symbolImage(locked ? QStringLiteral("lock.fill") : QStringLiteral("lock.open.fill"),
                                   palette().color(QPalette::WindowText), 16)));
  lock_->setToolTip(locked ? QStringLiteral("lock.fill") : QStringLiteral("lock.open.fill"));
  bar_->setVisible(!locked);
  // The whole profiles are compared rather than a flag kept: changing "ann" to "anna" enables both
  // buttons, and deleting the last letter disables them again.
  const bool changed = !(settingsManager_->settings() == draft_);
  revert_->setEnabled(changed);
  save_->setEnabled(changed);
}

// Prints the copy and the held profile below each other so that they can be compared. Reset,
// Revert and Save call it first, so the lines show the state they start from.
void LockableContainer3::valueLines(const QString& op) const {
  vp::print(QStringLiteral("Inside ") + op + QStringLiteral(" .......                   draft = ") + describe(draft_) +
            QStringLiteral("..."));
  vp::print(QStringLiteral("Inside ") + op + QStringLiteral(" .......settingsManager.settings = ") +
            describe(settingsManager_->settings()) + QStringLiteral("..."));
}

// Unlocking has no condition here; refresh() keeps the button disabled while the store is unknown.
// Locking needs the profile to equal the copy, otherwise the container stays open and beeps.
// Setting the binding runs the observer, which redraws, so no refresh() call is needed.
void LockableContainer3::toggleLock() {
  if (isLocked_()) {
    isLocked_.set(false);
    return;
  }
  const QString entry = QStringLiteral("Inside ") + containerName() + QStringLiteral("->toggleLock()");
  vp::print(entry + QStringLiteral(" ......."));
  if (settingsManager_->settings() == draft_) {
    isLocked_.set(true);
    return;
  }
  vp::print(entry + QStringLiteral(" .......UNSAVED CHANGES??????"));
  dobeep(3);
}

void LockableContainer3::resetToFactory() {
  valueLines(QStringLiteral("resetToFactory()"));
  settingsManager_->resetToFactoryDefaults();
  vp::print(QStringLiteral("Inside resetToFactory() .......AFTER settingsManager.settings AFTER = ") +
            describe(settingsManager_->settings()) + QStringLiteral("..."));
  // Taking the factory profile as the new reference means that the reset does not count as a
  // change: locking is possible at once, and Revert no longer leads back to the profile before it.
  draft_ = settingsManager_->settings();
  refresh();
}

void LockableContainer3::showsettings() { valueLines(QStringLiteral("showsettings()")); }

void LockableContainer3::revertChanges() {
  valueLines(QStringLiteral("revertChanges()"));
  // The revert runs 0.2 seconds after the click, and the container may be gone by then; the
  // guarded pointer is null in that case. draft_ is read when the delayed call runs, so it is the
  // copy held at that moment that is written back.
  QPointer<LockableContainer3> self(this);
  MainQueue::asyncAfter(0.2, [self] {
    if (!self) return;
    vp::print(QStringLiteral("revert settingsManager.settings = ") + describe(self->settingsManager_->settings()) +
              QStringLiteral(" "));
    self->settingsManager_->setSettings(self->draft_);
    self->refresh();
  }, this);
}

// The edits are already in the holder, so saving means having it save again and accepting its
// profile as the new reference. The copy is taken before the lock closes, so that the redraw set
// off by the binding finds no difference. Unlike toggleLock(), this locks without comparing.
void LockableContainer3::saveChanges() {
  valueLines(QStringLiteral("saveChanges()"));
  settingsManager_->saveAgain();
  draft_ = settingsManager_->settings();
  isLocked_.set(true);
  refresh();
}

// ---------------------------------------------------------------------------

LoginViewNew::LoginViewNew(ProfileHolder* holder, QWidget* parent) : QWidget(parent), settingsManager_(holder) {
  auto* content = new QWidget;
  auto* col = new QVBoxLayout(content);
  col->setSpacing(12);
  col->setContentsMargins(5, 0, 5, 0);
  // Makes a field for one text member of the profile. The lambdas keep the member pointer by
  // value, because they outlive this helper, and they go to the holder on every read and write, so
  // the field has no profile copy of its own.
  auto field = [this](QString MyProfileSettings::*member) {
    return new LockableTextField(
        [this, member] { return settingsManager_->settings().*member; },
        [this, member](const QString& t) { settingsManager_->modify([&](MyProfileSettings& p) { p.*member = t; }); },
        true);
  };
  account_ = field(&MyProfileSettings::account);
  location_ = field(&MyProfileSettings::location);
  url_ = field(&MyProfileSettings::uploadurlstring);
  // The stretch of 1 gives the spare width to the field; the label and the optional extra widget
  // keep their natural width.
  auto row = [](const QString& label, QWidget* w, QWidget* extra = nullptr) {
    auto* r = new QHBoxLayout;
    r->addWidget(new QLabel(label));
    r->addWidget(w, 1);
    if (extra) r->addWidget(extra);
    return r;
  };
  col->addLayout(row(QStringLiteral("Account: "), account_));
  col->addLayout(row(QStringLiteral("Location: "), location_));
  auto* divider = new QFrame;
  divider->setFrameShape(QFrame::HLine);
  col->addWidget(divider);
  https_ = new QCheckBox(QStringLiteral("use-https"));
  col->addLayout(row(QStringLiteral("uploadURL"), url_, https_));
  urlProblem_ = new QLabel;
  urlProblem_->setWordWrap(true);
  urlProblem_->setTextFormat(Qt::PlainText);
  col->addWidget(urlProblem_);

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(5, 0, 5, 0);
  // The container wraps the finished content and gets this panel's own binding, so its lock button
  // also switches the fields and the border here.
  container_ = new LockableContainer3(islocked1_, holder, content);
  outer->addWidget(container_);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);

  // The box gets its first state before toggled is connected; otherwise showing the stored scheme
  // would already run applyHttps().
  https_->setChecked(holder->settings().uploadurlstring.startsWith(QLatin1String("https")));
  connect(https_, &QCheckBox::toggled, this, [this](bool on) { applyHttps(on); });
  connect(holder, &SettingsManagerBase::settingsChanged, this, [this] {
    for (auto* f : {account_, location_, url_}) f->reload();
    showURLProblem();
    const bool https = settingsManager_->settings().uploadurlstring.startsWith(QLatin1String("https"));
    if (https_->isChecked() != https) {
      // Here the box follows the text, for example when the user types "https" by hand. Without
      // the block, setChecked would arrive as a click and could rewrite the URL being typed.
      const QSignalBlocker block(https_);
      https_->setChecked(https);
    }
  });
  // The fields swap between label and editor, and the explicit update() is needed because the
  // border is drawn in paintEvent according to the lock.
  islocked1_.observe([this](const bool& locked) {
    for (auto* f : {account_, location_, url_}) f->setLocked(locked);
    update();
  }, this);
  // The notice otherwise changes only with settingsChanged, so the profile present at construction
  // needs this first call.
  showURLProblem();
}

// An empty answer means there is nothing to report; the hidden label then takes no room in the
// layout.
void LoginViewNew::showURLProblem() {
  const QString problem = uploadAddressProblem(settingsManager_->settings().uploadurlstring);
  urlProblem_->setText(problem);
  urlProblem_->setVisible(!problem.isEmpty());
}

void LoginViewNew::applyHttps(bool on) {
  const QString url = settingsManager_->settings().uploadurlstring;
  const QString next = withScheme(url, on);
  if (next != url) settingsManager_->modify([&](MyProfileSettings& p) { p.uploadurlstring = next; });
}

void LoginViewNew::paintEvent(QPaintEvent* e) {
  QWidget::paintEvent(e);
  if (islocked1_()) return;  // the border shows while unlocked
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The pen is 2 wide and centred on its path, so it reaches 1 beyond it on each side. The inset
  // of 1 keeps the outer half inside the widget: on a width of 200 the path runs from 1 to 199 and
  // the line covers 0 to 200.
  p.setPen(QPen(Qt::gray, 2, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
  p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 8, 8);
}

// ---------------------------------------------------------------------------

OperationSettingView::OperationSettingView(ProfileHolder* holder, QWidget* parent)
    : QWidget(parent), settingsManager_(holder) {
  auto* col = new QVBoxLayout(this);
  QFont f = font();
  f.setPointSizeF(f.pointSizeF() * 0.85);
  setFont(f);
  auto* rootModel = new FolderViewModel(QStringLiteral("prefDRAVODRAVOROOT"), this);
  rootRow_ = new FolderViewX(QStringLiteral("RootFolder: "), QStringLiteral("Change Root Folder..."), rootModel,
                             [](const std::optional<QUrl>&) {});
  // The root folder is for display only: the row stays disabled and its callback does nothing.
  rootRow_->setEnabled(false);
  auto* sourceModel = new FolderViewModel(QStringLiteral("prefDRAVODRAVO"), this);
  // The row's callback and the delayed call inside it both check this guarded pointer before they
  // touch the panel.
  QPointer<OperationSettingView> self(this);
  sourceRow_ = new FolderViewX(QStringLiteral("SourceFolder: "), QStringLiteral("Change Source Folder..."),
                               sourceModel, [self](const std::optional<QUrl>& url) {
                                 if (!self) return;
                                 if (!url) {
                                   vp::print(QStringLiteral("what the heck ????"));
                                   return;
                                 }
                                 vp::print(QStringLiteral(" we need to use: ") + url->toString());
                                 // The bookmark is stored at once under the key the row's model
                                 // was made with; the profile's source URL follows in a later turn
                                 // of the main queue.
                                 savetobookmark(*url, QStringLiteral("prefDRAVODRAVO"));
                                 // The delayed call runs after this callback has returned, when
                                 // the reference it was given may no longer be valid, so it takes
                                 // a copy along.
                                 const QUrl picked = *url;
                                 MainQueue::asyncAfter(0.01, [self, picked] {
                                   if (self)
                                     self->settingsManager_->modify([&](MyProfileSettings& p) { p.sourceurl = picked; });
                                 }, self);
                               });
  col->addWidget(rootRow_);
  col->addWidget(sourceRow_);
  // Takes the pointers by reference so that it can fill in the panel's members, and adds the row
  // below those already in the column.
  auto stepper = [&](QLabel*& label, QSpinBox*& box, int lo, int hi) {
    auto* r = new QHBoxLayout;
    label = new QLabel;
    box = new QSpinBox;
    box->setRange(lo, hi);
    box->setSingleStep(1);
    r->addWidget(label);
    r->addWidget(box);
    r->addStretch();
    col->addLayout(r);
  };
  // The rows are made before valueChanged is connected. A new spin box starts at 0, and
  // setRange(1, 10) lifts it to 1; with the connection in place, that 1 would be written into the
  // profile.
  stepper(concurrentLabel_, concurrent_, 1, 10);
  stepper(retriesLabel_, retries_, 0, 5);
  // A value the profile already holds is not written again, which spares a needless
  // settingsChanged round.
  connect(concurrent_, &QSpinBox::valueChanged, this, [this](int v) {
    if (settingsManager_->settings().maxconcurrent != v)
      settingsManager_->modify([&](MyProfileSettings& p) { p.maxconcurrent = v; });
  });
  connect(retries_, &QSpinBox::valueChanged, this, [this](int v) {
    if (settingsManager_->settings().maxretries != v)
      settingsManager_->modify([&](MyProfileSettings& p) { p.maxretries = v; });
  });
  connect(holder, &SettingsManagerBase::settingsChanged, this, [this] { refresh(); });
  // Until the store knows its values the profile shown is the factory's:
  // the panel says so and its controls wait.
  auto* follower = new StoreFollower({holder->settings().prefkey}, [this] { refresh(); }, this);
  col->insertWidget(0, new StoreWaitNotice(this, follower));
  // rootRow_ is left out because it is to stay disabled whatever the store knows.
  for (QWidget* control : std::initializer_list<QWidget*>{sourceRow_, concurrent_, retries_})
    follower->disableUntilKnown(control);
  refresh();
}

// The labels show the stored numbers, the boxes the nearest value in their range: a stored 20
// reads "Max Concurrent: 20" beside a box showing 10. The blocked signals keep that 10 from being
// written over the 20; only a step by the user stores a new value.
void OperationSettingView::refresh() {
  const MyProfileSettings& p = settingsManager_->settings();
  concurrentLabel_->setText(QStringLiteral("Max Concurrent: %1").arg(p.maxconcurrent));
  retriesLabel_->setText(QStringLiteral("Max Retries: %1").arg(p.maxretries));
  const QSignalBlocker b1(concurrent_), b2(retries_);
  concurrent_->setValue(int(std::clamp<qint64>(p.maxconcurrent, 1, 10)));
  retries_->setValue(int(std::clamp<qint64>(p.maxretries, 0, 5)));
}

void OperationSettingView::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  vp::print(QStringLiteral("OperationSettingView.onAPPEAR..."));
  vp::print(describe(settingsManager_->settings()));
}

void OperationSettingView::hideEvent(QHideEvent* e) {
  QWidget::hideEvent(e);
  vp::print(QStringLiteral("OperationSettingView.onDISAPPEAR..."));
}

// ---------------------------------------------------------------------------

const QStringList& uploaderDebugKeys() {
  // Built on the first call and kept for the rest of the run, so callers may hold on to the
  // reference.
  static const QStringList keys = {
      "prefToBeUploadedFolderBookmark", "prefAccountSettings1", "prefAccountSettings2",  "prefDRAVODRAVO",
      "prefDRAVODRAVODRAVO",            "prefSecondsBetweenRetry", "prefURLRequestTimeOut", "prefAccount1",
      "prefDoForeverLoopDelay",         "prefAccountName",      "prefUploadUrlString",    "prefDefaultUploadXMLData",
      "prefRootFolderBookmark"};
  return keys;
}

namespace {
// The fallback stands in only for a missing key; a stored 0 is returned as 0, which is why the key
// is looked up before its number is read.
double storedDouble(const QString& key, double fallback) {
  const QVariant v = UserDefaults::standard().object(key);
  return v.isValid() ? UserDefaults::standard().doubleValue(key) : fallback;
}

// A number as the panel's fields show it: no grouping, and at least
// `minDigits` and at most `maxDigits` fraction digits.
QString decimalText(double value, int minDigits, int maxDigits) {
  // Rounds to maxDigits first, then drops zeros from the end while more than minDigits remain.
  // With 2 and 6 digits, 3600 becomes "3600.000000" and then "3600.00", while 0.1234567 becomes
  // "0.123457" and loses nothing more.
  QString text = QString::number(value, 'f', maxDigits);
  const qsizetype dot = text.indexOf(QLatin1Char('.'));
  // With maxDigits 0 there is no point, and the zeros at the end belong to the number itself: 3600
  // must not be trimmed to 36.
  if (dot < 0) return text;
  qsizetype keep = text.size();
  while (keep > dot + 1 + minDigits && text[keep - 1] == QLatin1Char('0')) --keep;
  // With minDigits 0 the whole fraction may go; the point is then cut as well, so "5.000" becomes
  // "5" and not "5.".
  text.truncate(keep == dot + 1 ? dot : keep);
  return text;
}

// The number typed into `field`, when the user changed its text since it
// was last shown or stored: Return or leaving a field that only shows the
// stored value (rounded to its digits) writes nothing.
std::optional<double> editedNumber(QLineEdit* field) {
  // Typing sets the modified flag and setText clears it, so text put there by refresh() does not
  // count as an edit.
  if (!field->isModified()) return std::nullopt;
  bool ok = false;
  // The C locale matches the fields' validators and decimalText(), so a point is the decimal sign
  // whatever the system's language.
  const double v = QLocale::c().toDouble(field->text(), &ok);
  if (!ok) return std::nullopt;
  // Return and the later loss of focus can both report the same edit; with the flag cleared, the
  // second one stores nothing. Text that is no number leaves the flag set.
  field->setModified(false);
  return v;
}
}  // namespace

DebugPrefView::DebugPrefView(ProfileHolder* holder, QWidget* parent) : QWidget(parent), settingsManager_(holder) {
  auto* col = new QVBoxLayout(this);
  auto* r1 = new QHBoxLayout;
  deleteLogin_ = new QPushButton(QStringLiteral("Delete Login Info\u2026"));
  deleteAll_ = new QPushButton(QStringLiteral("Delete All Keys with prefix = pref\u2026"));
  r1->addWidget(deleteLogin_);
  r1->addWidget(deleteAll_);
  col->addLayout(r1);
  auto* r2 = new QHBoxLayout;
  loop_ = new QCheckBox;
  delay_ = new QLineEdit;
  delay_->setPlaceholderText(QStringLiteral("Enter number"));
  delay_->setFixedWidth(60);
  auto* validator = new QDoubleValidator(delay_);
  validator->setLocale(QLocale::c());
  delay_->setValidator(validator);
  delayText_ = new QLabel;
  r2->addWidget(loop_);
  r2->addWidget(new QLabel(QStringLiteral("doforeverloop")));
  r2->addWidget(delay_);
  r2->addWidget(new QLabel(QStringLiteral("secs")));
  r2->addWidget(delayText_);
  r2->addStretch();
  col->addLayout(r2);
  auto* r3 = new QHBoxLayout;
  timeoutLabel_ = new QLabel;
  timeout_ = new QLineEdit;
  timeout_->setPlaceholderText(QStringLiteral("URLRequest timeout: "));
  timeout_->setFixedWidth(60);
  auto* tv = new QDoubleValidator(timeout_);
  tv->setLocale(QLocale::c());
  timeout_->setValidator(tv);
  r3->addWidget(timeoutLabel_);
  r3->addWidget(timeout_);
  r3->addStretch();
  col->addLayout(r3);

  connect(deleteLogin_, &QPushButton::clicked, this, [this] { askDeleteLogin(); });
  connect(deleteAll_, &QPushButton::clicked, this, [this] { askDeleteAll(); });
  // refresh() blocks this signal when it mirrors the stored value, so what arrives here is a
  // change made in the panel.
  connect(loop_, &QCheckBox::toggled, this, [](bool on) {
    UserDefaults::standard().set(QStringLiteral("prefDoForeverLoop"), on);
    vp::print(QStringLiteral("doforeverloop changed: ") + boolText(on));
  });
  // The refresh runs even without an edit: a field is left alone while it has the focus, so the
  // stored value may have changed meanwhile and is shown once the field is left.
  connect(delay_, &QLineEdit::editingFinished, this, [this] {
    if (const std::optional<double> v = editedNumber(delay_))
      UserDefaults::standard().set(QStringLiteral("prefDoForeverLoopDelay"), *v);
    refresh();
  });
  // The timeout is kept in two places: the preference key that fills this field, and the profile's
  // value that the label shows. The key is written at once and the profile shortly after, so the
  // two can differ for a moment.
  connect(timeout_, &QLineEdit::editingFinished, this, [this] {
    const std::optional<double> edited = editedNumber(timeout_);
    if (!edited) {
      refresh();
      return;
    }
    const double v = *edited;
    UserDefaults::standard().set(QStringLiteral("prefURLRequestTimeOut"), v);
    QPointer<DebugPrefView> self(this);
    MainQueue::asyncAfter(0.01, [self, v] {
      if (!self) return;
      vp::print(QStringLiteral("doUrlRequestTimeOut changed: ") + vp::describe(QVariant(v)));
      self->settingsManager_->modify([&](MyProfileSettings& p) { p.urlReqeustTimeout = v; });
    }, this);
  });
  connect(holder, &SettingsManagerBase::settingsChanged, this, [this] { refresh(); });
  // What the panel shows and deletes is stored: until the store knows its
  // values, it says so and its controls wait.
  auto* follower = new StoreFollower(
      {holder->settings().prefkey, QStringLiteral("prefDoForeverLoop"), QStringLiteral("prefDoForeverLoopDelay"),
       QStringLiteral("prefURLRequestTimeOut")},
      [this] { refresh(); }, this);
  col->insertWidget(0, new StoreWaitNotice(this, follower));
  for (QWidget* control : std::initializer_list<QWidget*>{deleteLogin_, deleteAll_, loop_, delay_, timeout_})
    follower->disableUntilKnown(control);
  // The prefix covers both the loop switch and its delay key; changes to other keys do not concern
  // this panel.
  connect(&UserDefaults::standard(), &UserDefaults::changed, this, [this](const QString& key) {
    if (key.startsWith(QLatin1String("prefDoForeverLoop")) || key == QLatin1String("prefURLRequestTimeOut")) refresh();
  });
  refresh();
}

// The fields are deleted by the base class destructor, when this class's part is already gone but
// the connections still stand. Cutting them here keeps the editingFinished lambdas from running on
// what is left.
DebugPrefView::~DebugPrefView() {
  delay_->disconnect(this);
  timeout_->disconnect(this);
}

void DebugPrefView::refresh() {
  const bool loop = UserDefaults::standard().boolValue(QStringLiteral("prefDoForeverLoop"));
  if (loop_->isChecked() != loop) {
    // Without the block, mirroring the stored state would be saved and printed as if the user had
    // clicked.
    const QSignalBlocker block(loop_);
    loop_->setChecked(loop);
  }
  const double delay = storedDouble(QStringLiteral("prefDoForeverLoopDelay"), 3600.0);
  // A field with the focus may hold a half-typed number, so its text is not replaced; the time
  // text behind it is always renewed.
  if (!delay_->hasFocus()) delay_->setText(decimalText(delay, 2, 6));
  delayText_->setText(QStringLiteral("[") + toVerboseTime(delay) + QStringLiteral(" or ") + toHMS(delay) +
                      QStringLiteral("]"));
  // The label reads the profile while the field below reads the preference key, or 111.0 when that
  // is missing. The field shows one digit, so a stored 30.26 appears as 30.3; editedNumber() keeps
  // that rounded text from being stored when the field is merely left.
  timeoutLabel_->setText(QString::asprintf("URLRequest timeout: %.1f", settingsManager_->settings().urlReqeustTimeout));
  if (!timeout_->hasFocus())
    timeout_->setText(decimalText(storedDouble(QStringLiteral("prefURLRequestTimeOut"), 111.0), 1, 1));
}

void DebugPrefView::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  vp::print(QStringLiteral("doforeverloop = ") + boolText(UserDefaults::standard().boolValue(QStringLiteral("prefDoForeverLoop"))));
  vp::print(QStringLiteral("doforeverloopDelay = ") +
            vp::describe(QVariant(storedDouble(QStringLiteral("prefDoForeverLoopDelay"), 3600.0))));
}

// open() returns at once, so the deletion is done in the button's handler, after this method has
// ended; the guarded pointer covers a panel that has gone by then. Cancel needs no handler because
// nothing has been changed yet.
void DebugPrefView::askDeleteLogin() {
  dobeep(1);
  const DestructiveAlert alert =
      makeDestructiveAlert(this, QStringLiteral("!!! DELETE Login Info ???"),
                           QStringLiteral("Are you sure you want to delete the login acct info???"),
                           QStringLiteral("Delete"), QStringLiteral("Cancel"));
  alert.box->setIcon(QMessageBox::Warning);
  alert.box->setObjectName(QStringLiteral("deleteLoginAlert"));
  QPointer<DebugPrefView> self(this);
  connect(alert.destructive, &QPushButton::clicked, this, [self] {
    if (self) self->settingsManager_->clearSettings();
  });
  alert.box->open();
}

void DebugPrefView::askDeleteAll() {
  dobeep(1);
  const DestructiveAlert alert = makeDestructiveAlert(this, QStringLiteral("!!! DELETE ALL Keys ???"),
                                                      QStringLiteral("Are you sure you want to delete all our keys???"),
                                                      QStringLiteral("Delete"), QStringLiteral("Cancel"));
  alert.box->setIcon(QMessageBox::Warning);
  alert.box->setObjectName(QStringLiteral("deleteAllAlert"));
  connect(alert.cancel, &QPushButton::clicked, this,
          [] { vp::print(QStringLiteral("user cancelled delete all keys...")); });
  // The handler captures nothing: it works on the shared defaults and the fixed key list, so it
  // needs no guard for the panel. The quoted names are only for the printed line; the deletion
  // gets the plain ones.
  connect(alert.destructive, &QPushButton::clicked, this, [] {
    const QStringList& keys = uploaderDebugKeys();
    QStringList quoted;
    for (const QString& k : keys) quoted << QLatin1Char('"') + k + QLatin1Char('"');
    vp::print(QStringLiteral("we want will eventually delete these %1 keys\n [").arg(keys.size()) +
              quoted.join(QStringLiteral(", ")) + QStringLiteral("]"));
    deleteAllMyKeys(UserDefaults::standard(), keys);
  });
  alert.box->open();
}

}  // namespace vp
