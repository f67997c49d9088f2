/*
 * Builds two login forms and the text rules they share. Every edit of a code field first passes
 * through a filter that rewrites the text if needed; the form's refresh() then counts characters
 * and dashes and enables or restyles the buttons by the result. Filtering works on Unicode scalars
 * while counting and limits work on whole characters, so an accent never counts as an extra
 * character. The first form also opens a settings sheet, driven by the flag showsettings_: setting
 * the flag opens or closes the sheet, and closing the sheet resets the flag.
 */
#include "uploader/LoginForms.h"

#include "platform/Bundle.h"
#include "platform/Print.h"
#include "settings/SettingsView.h"
#include "settings/SheetSizing.h"
#include "views/NavigationStack.h"
#include "platform/Beep.h"
#include "views/PlatformExtensions.h"
#include "views/PushedScreenModifiers.h"
#include "views/Styling.h"
#include "views/WindowModifiers.h"
#include "vntksl/IcuText.h"

#include <QGraphicsDropShadowEffect>
#include <QIcon>
#include <QMouseEvent>
#include <QPainter>
#include <QTextLayout>
#include <QScrollArea>
#include <QVBoxLayout>

#include <unicode/brkiter.h>
#include <unicode/uchar.h>

#include <cmath>
#include <memory>

namespace vp {

namespace {

// The characters of a text, each as its text.
QStringList characters(const QString& text) {
  QStringList out;
  if (text.isEmpty()) return out;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status)) {
    // Without ICU's rules every scalar counts as a character.
    for (char32_t c : text.toUcs4()) out << QString::fromUcs4(&c, 1);
    return out;
  }
  // The break iterator reads this string in place, so it must outlive the loop below. Its
  // boundaries are UTF-16 offsets, the same units QString::mid() takes, so no conversion is
  // needed: "e" followed by U+0301 gives one piece of length 2.
  const icu::UnicodeString u = vntksl::toIcu(text);
  it->setText(u);
  int32_t start = it->first();
  for (int32_t end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next())
    out << text.mid(start, end - start);
  return out;
}

// Gives 0 for an empty text. U+0000 is neither alphabetic nor numeric, so an empty text is classed
// as neither a letter nor a number.
char32_t firstScalar(const QString& character) {
  const QList<uint> scalars = character.toUcs4();
  return scalars.isEmpty() ? 0 : scalars.first();
}

// Only the first scalar decides, so a letter followed by combining marks is still one letter.
bool isLetter(const QString& character) { return u_hasBinaryProperty(UChar32(firstScalar(character)), UCHAR_ALPHABETIC); }

// Accepts every Unicode numeric type, not just decimal digits: "7", a superscript two and the
// fraction one half all count as one number character each.
bool isNumberCharacter(const QString& character) {
  return u_getIntPropertyValue(UChar32(firstScalar(character)), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

// Only the plain hyphen-minus is a dash; an en dash is counted among the others.
bool isDash(const QString& character) { return character == QLatin1String("-"); }

// Counts of a code's characters: letters-or-numbers (as `counted` says),
// dashes, and anything else.
struct CodeCounts {
  int counted = 0;
  int dashes = 0;
  int others = 0;
};

// Puts each character in exactly one group, testing for a dash first so that `counted` never sees
// one. With isLetterOrNumber, "AB12-CD34" gives counted 8, dashes 1, others 0, and "AB 12" gives
// counted 4, dashes 0, others 1.
CodeCounts countCode(const QString& text, const std::function<bool(const QString&)>& counted) {
  CodeCounts c;
  for (const QString& ch : characters(text)) {
    if (isDash(ch))
      ++c.dashes;
    else if (counted(ch))
      ++c.counted;
    else
      ++c.others;
  }
  return c;
}

bool isLetterOrNumber(const QString& ch) { return isLetter(ch) || isNumberCharacter(ch); }

// Runs `correct` after every change of the field's text; a changed result
// is written back.
void filterField(QObject* owner, QLineEdit* field, std::function<QString(const QString&)> correct,
                 std::function<void()> onCorrection) {
  // The write-back emits textChanged again and so re-enters this handler. That ends after one
  // round only because `correct` returns its own results unchanged; a rule without this property
  // would recurse without end. Using `owner` as the context drops the connection when the owner is
  // destroyed.
  QObject::connect(field, &QLineEdit::textChanged, owner, [field, correct, onCorrection](const QString& text) {
    const QString fixed = correct(text);
    if (fixed == text) return;
    onCorrection();
    // setText() also moves the cursor to the end, which is why texts that need no correction
    // return early instead of being written back.
    field->setText(fixed);
  });
}

// Looks for a bundled png, then a bundled svg, and falls back to the desktop's icon theme only
// when neither is there.
bool namedImageExists(const QString& name) {
  const Bundle& bundle = Bundle::main();
  for (const char* ext : {"png", "svg"})
    if (!bundle.pathForResource(name, QString::fromLatin1(ext), QStringLiteral("Assets")).isEmpty()) return true;
  return QIcon::hasThemeIcon(name);
}

// The filter is a child of the view it watches, so it goes away with the view and needs no
// removal.
void logTapHere(QWidget* view) {
  struct Tap : QObject {
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override {
      if (event->type() == QEvent::MouseButtonPress && watched == parent())
        print(QStringLiteral("we are here......"));
      // Returning false lets the press go on to the view, so logging it does not change how the
      // view reacts.
      return false;
    }
  };
  view->installEventFilter(new Tap(view));
}

// A centred text that wraps to its width: at word boundaries, and inside a
// word wider than the line (an account name with no spaces).
class WrappingLine : public QLabel {
 public:
  using QLabel::QLabel;

  bool hasHeightForWidth() const override { return true; }
  // Lays the text out at the width left inside the margins, the same width paintEvent() uses, so
  // the lines break alike and the height matches what is drawn. Rounding up keeps a fractional
  // last line from being cut off.
  int heightForWidth(int width) const override {
    const QMargins m = contentsMargins();
    QTextLayout layout;
    return int(std::ceil(lay(layout, width - m.left() - m.right()).height())) + m.top() + m.bottom();
  }
  // The preferred size is that of the unwrapped text: the width is so large that only line breaks
  // in the text itself start a new line.
  QSize sizeHint() const override {
    QTextLayout layout;
    const QSizeF one = lay(layout, QWIDGETSIZE_MAX);
    return QSize(int(std::ceil(one.width())), int(std::ceil(one.height()))).grownBy(contentsMargins());
  }
  // A minimum width of 0 lets a layout squeeze the label below its text's width; the text then
  // wraps instead of forcing the window wider.
  QSize minimumSizeHint() const override {
    return QSize(0, fontMetrics().height()).grownBy(contentsMargins());
  }

 protected:
  // Replaces QLabel's painting altogether, since the text is drawn from the layout built here.
  // Anything else a QLabel can show, such as a pixmap, would not appear.
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setPen(palette().color(foregroundRole()));
    QTextLayout layout;
    const QRect box = contentsRect();
    lay(layout, box.width());
    layout.draw(&painter, box.topLeft());
  }

 private:
  // Lays the text out in lines of `width`; the size it takes.
  QSizeF lay(QTextLayout& layout, qreal width) const {
    layout.setText(text());
    layout.setFont(font());
    QTextOption option(Qt::AlignHCenter);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    qreal height = 0;
    qreal widest = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
      // With margins wider than the widget the width would be zero or negative; one pixel is the
      // least a line is given.
      line.setLineWidth(std::max<qreal>(width, 1));
      line.setPosition(QPointF(0, height));
      height += line.height();
      widest = std::max(widest, line.naturalTextWidth());
    }
    layout.endLayout();
    // An empty text takes no room at all, whatever height the layout gave its line.
    return text().isEmpty() ? QSizeF(0, 0) : QSizeF(widest, height);
  }
};

QPushButton* paddedButton(const QString& title, QWidget* parent) {
  auto* b = new QPushButton(title, parent);
  b->setStyleSheet(QStringLiteral("QPushButton { padding-left: 20px; padding-right: 20px; }"));
  return b;
}

}  // namespace

// Tests general categories, with U_MASK turning the type into one bit. Marks are allowed beside
// letters and numbers so that a decomposed accented letter, a base scalar plus a mark, keeps its
// accent when scalars are filtered one by one.
CharacterSet alnumPlusDash() {
  return [](char32_t c) {
    if (c == U'-') return true;
    const int8_t type = u_charType(UChar32(c));
    const uint32_t mask = U_MASK(type);
    return (mask & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
  };
}

// Counts characters as a reader sees them: "e" followed by U+0301 is 1 here, while QString::size()
// gives 2.
int characterCount(const QString& text) { return int(characters(text).size()); }

QString keepingScalars(const QString& text, const CharacterSet& allowed) {
  QList<uint> kept;
  for (uint c : text.toUcs4())
    if (allowed(char32_t(c))) kept << c;
  return QString::fromUcs4(reinterpret_cast<const char32_t*>(kept.constData()), kept.size());
}

// Dashes do not count towards the limit. With a limit of 8, "ABCD-1234" has 8 characters besides
// the dash and comes back untouched, while "ABCD-12345" has 9 and becomes "ABCD1234": once
// anything must be removed, the dashes go as well. No limit is applied when maxLength is empty,
// and a negative one acts as 0.
QString limitedText(const QString& text, const CharacterSet& allowed, std::optional<int> maxLength) {
  QString withoutDashes = text;
  withoutDashes.remove(QLatin1Char('-'));
  QString fixed = keepingScalars(withoutDashes, allowed);
  if (maxLength) {
    const QStringList chars = characters(fixed);
    if (chars.size() > *maxLength) fixed = chars.mid(0, std::max(0, *maxLength)).join(QString());
  }
  // Comparing with the dashless text, not with `text`, is what keeps the dashes of an acceptable
  // input and stops filterField() from correcting it.
  return fixed == withoutDashes ? text : fixed;
}

bool isValidUsername(const QString& text) { return characterCount(text) > 4; }

// The dash is optional and may stand anywhere: "1234-5678" and "12345678" pass, "12-34-5678" fails
// on its second dash.
bool isValidCode8Digits(const QString& text) {
  const CodeCounts c = countCode(text, isNumberCharacter);
  return c.others == 0 && c.counted == 8 && c.dashes <= 1;
}

bool isValidCode8Alnum(const QString& text) {
  const CodeCounts c = countCode(text, isLetterOrNumber);
  return c.others == 0 && c.counted == 8 && c.dashes <= 1;
}

// The filter is a child of the field and lives as long as it does, so callers can create one and
// keep no pointer.
CharacterFilter::CharacterFilter(QLineEdit* field, CharacterSet allowed) : QObject(field) {
  filterField(
      this, field, [allowed](const QString& t) { return keepingScalars(t, allowed); },
      [] {
        print(QStringLiteral("beeping..."));
        beep();
      });
}

CharacterFilterWithLimits::CharacterFilterWithLimits(QLineEdit* field, CharacterSet allowed,
                                                     std::optional<int> maxLength)
    : QObject(field) {
  filterField(
      this, field, [allowed, maxLength](const QString& t) { return limitedText(t, allowed, maxLength); }, [] { beep(); });
}

// Only changes the look and the default-button role; callers enable or disable the button
// themselves. The style sheet replaces any earlier one, paddedButton()'s included, which is why
// the side padding is repeated in both variants.
void LoginButtonStyle::apply(QPushButton* button, bool isEnabled) {
  button->setProperty("prominent", isEnabled);
  button->setDefault(isEnabled);
  const QString padding = QStringLiteral("padding-left: 20px; padding-right: 20px;");
  button->setStyleSheet(isEnabled ? QStringLiteral("QPushButton { background: palette(highlight); color: "
                                                   "palette(highlighted-text); border-radius: 6px; padding: 4px; %1 }"
                                                   "QPushButton:disabled { background: palette(midlight); "
                                                   "color: palette(mid); }")
                                        .arg(padding)
                                  : QStringLiteral("QPushButton { %1 }").arg(padding));
}

bool LoginButtonStyle::isProminent(const QPushButton* button) { return button->property("prominent").toBool(); }

void RoundedWhiteGroupBoxStyle::apply(QGroupBox* box) {
  auto* card = new RoundedWhiteShadowModifier(box);
  (void)card;
  // A fainter, smaller shadow than the card's own, one point down.
  if (auto* shadow = qobject_cast<QGraphicsDropShadowEffect*>(box->graphicsEffect())) {
    shadow->setBlurRadius(4);
    shadow->setOffset(0, 1);
    // An alpha of 26 out of 255 is about 10 percent black.
    shadow->setColor(QColor(0, 0, 0, 26));
  }
  box->setContentsMargins(12, 12, 12, 12);
  // The spacing reaches only a layout that is already installed, so a box must get its layout
  // before it is styled.
  if (box->layout()) box->layout()->setSpacing(8);
}

// ---------------------------------------------------------------------------

TestQuendarineView::TestQuendarineView(bool doshowprogress, bool showsettings, std::optional<QString> dummyvar,
                                       NavigationStack* path, QWidget* parent)
    : QWidget(parent),
      doshowprogress_(doshowprogress),
      showsettings_(showsettings),
      dummyvar_(std::move(dummyvar)),
      path_(path) {
  auto* layers = new QVBoxLayout(this);
  layers->setContentsMargins(0, 0, 0, 0);
  background_ = new QWidget(this);
  background_->setObjectName(QStringLiteral("quendarineBackground"));
  background_->setAttribute(Qt::WA_StyledBackground);
  // The selector names this one widget, so the colour is not inherited by the fields and buttons
  // inside it.
  background_->setStyleSheet(
      QStringLiteral("#quendarineBackground { background: %1; }").arg(assetColor(QStringLiteral("QuendarineColor")).name()));
  logTapHere(background_);
  layers->addWidget(background_);
  auto* bgLayout = new QVBoxLayout(background_);
  bgLayout->setContentsMargins(0, 0, 0, 0);

  auto* scroll = new QScrollArea(background_);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  // The scroll area and its content would otherwise paint their own background over the colour of
  // background_.
  scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
  bgLayout->addWidget(scroll);
  auto* content = new QWidget;
  content->setObjectName(QStringLiteral("quendarineContent"));
  logTapHere(content);
  scroll->setWidget(content);
  auto* column = new QVBoxLayout(content);
  column->setAlignment(Qt::AlignHCenter);

  auto* logo = new QLabel(content);
  logo->setObjectName(QStringLiteral("logo"));
  const QString logoPath = Bundle::main().pathForResource(QStringLiteral("quendarine-logo"), QStringLiteral("svg"),
                                                          QStringLiteral("Assets"));
  if (!logoPath.isEmpty()) logo->setPixmap(QIcon(logoPath).pixmap(60, 60));
  // The size is fixed even when the logo file is missing, so the rest of the column stays in
  // place.
  logo->setFixedSize(60, 60);
  logo->setContentsMargins(0, 0, 0, 2);
  column->addWidget(logo, 0, Qt::AlignHCenter);

  auto* box = new QGroupBox(content);
  box->setObjectName(QStringLiteral("loginBox"));
  auto* boxLayout = new QVBoxLayout(box);
  boxLayout->addWidget(new LabelView(box));
  auto* fields = new QVBoxLayout;
  fields->setSpacing(15);
  fields->setContentsMargins(0, 4, 0, 14);
  account_ = new QLineEdit(box);
  account_->setObjectName(QStringLiteral("Account"));
  account_->setPlaceholderText(QStringLiteral("Account Name"));
  account_->setAlignment(Qt::AlignCenter);
  account_->setStyleSheet(QStringLiteral("QLineEdit { color: black; }"));
  location_ = new QLineEdit(box);
  location_->setObjectName(QStringLiteral("Location"));
  location_->setPlaceholderText(QStringLiteral("16-digit Location Code"));
  location_->setAlignment(Qt::AlignCenter);
  location_->setStyleSheet(QStringLiteral("QLineEdit { color: black; }"));
  // Created before refresh() is connected to the same signal, so its slot runs first and refresh()
  // always reads the corrected text. It lets several dashes stand; isFormValid() is what rejects
  // more than one.
  new CharacterFilterWithLimits(location_, alnumPlusDash(), 8);
  login_ = paddedButton(QStringLiteral("Login ..."), box);
  fields->addWidget(account_);
  fields->addWidget(location_);
  fields->addWidget(login_, 0, Qt::AlignHCenter);
  boxLayout->addLayout(fields);
  RoundedWhiteGroupBoxStyle::apply(box);
  column->addWidget(box);

  status_ = new WrappingLine(content);
  status_->setObjectName(QStringLiteral("statusLine"));
  column->addWidget(status_);
  settings_ = new QPushButton(QStringLiteral("Settings..."), content);
  settingsNav_ = new QPushButton(QStringLiteral("Settings as navigation"), content);
  column->addWidget(settings_, 0, Qt::AlignHCenter);
  column->addWidget(settingsNav_, 0, Qt::AlignHCenter);
  column->addStretch(1);

  connect(account_, &QLineEdit::textChanged, this, &TestQuendarineView::refresh);
  connect(location_, &QLineEdit::textChanged, this, &TestQuendarineView::refresh);
  connect(login_, &QPushButton::clicked, this, &TestQuendarineView::signIn);
  // The button only sets the flag; the observer below opens the sheet. Code that sets the flag
  // elsewhere therefore gets the same behaviour.
  connect(settings_, &QPushButton::clicked, this, [this] { showsettings_.set(true); });
  connect(settingsNav_, &QPushButton::clicked, this, [this] {
    // Without a navigation stack the button does nothing.
    if (path_) path_->push(QStringLiteral("test"));
  });
  showsettings_.observe([this](bool show) { presentSettings(show); }, this);

  // What this screen pushes on the main stack.
  NavigationStack::declareDestination(this, [](const QString& identifier) -> QWidget* {
    auto* page = new QWidget;
    auto* v = new QVBoxLayout(page);
    v->setAlignment(Qt::AlignCenter);
    if (identifier == QLatin1String("test")) {
      v->addWidget(new QLabel(QStringLiteral("inside version...."), page), 0, Qt::AlignHCenter);
      v->addWidget(new SettingsView(QStringLiteral("Root"), PopupManager::shared(), page), 1);
    } else {
      for (int i = 0; i < 3; ++i) v->addWidget(new QLabel(QStringLiteral("boo hoo...."), page), 0, Qt::AlignHCenter);
    }
    return page;
  });

  parentFrameSize(this, parentsize_);
  // The view filters its own events to catch its Show event; see eventFilter().
  installEventFilter(this);
  refresh();
  // Covers a flag that was already set at construction. If the sheet is open by then,
  // presentSettings() returns at once and no second one appears.
  if (showsettings_.get()) presentSettings(true);
}

bool TestQuendarineView::isFormValid() const {
  return characterCount(account_->text()) >= 5 && isValidCode8Alnum(location_->text());
}

// Brings the button and the status line in step with the fields. It runs on every edit, so each
// step must give the same result when repeated.
void TestQuendarineView::refresh() {
  const bool valid = isFormValid();
  LoginButtonStyle::apply(login_, valid);
  login_->setEnabled(valid);
  QFont f = status_->font();
  f.setBold(true);
  // The size is taken from the application's default font, not from the label's own, which would
  // grow by 1.3 on each call.
  f.setPointSizeF(QFont().pointSizeF() * 1.3);
  status_->setFont(f);
  status_->setStyleSheet(valid ? QStringLiteral("color: black;") : QStringLiteral("color: red;"));
  status_->setText(tapstring_);
}

// The message goes into tapstring_ first because refresh() copies it to the label. It stays there
// through later edits, which change only its colour, until the next click replaces it.
void TestQuendarineView::signIn() {
  doshowprogress_ = true;
  tapstring_ = QStringLiteral("try to sign in...account[") + account_->text() + QStringLiteral("] and location[") +
               location_->text() + QStringLiteral("]");
  print(tapstring_);
  refresh();
}

// Makes the sheet match the flag. Repeated calls with true leave an open sheet alone, and false
// without a sheet does nothing.
void TestQuendarineView::presentSettings(bool show) {
  if (!show) {
    if (sheet_) sheet_->close();
    return;
  }
  if (sheet_) return;
  auto* sheet = new QDialog(window());
  sheet->setObjectName(QStringLiteral("settingsSheet"));
  sheet->setWindowTitle(QStringLiteral("Settings11"));
  sheet->setWindowModality(Qt::WindowModal);
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  auto* v = new QVBoxLayout(sheet);
  v->setContentsMargins(0, 0, 0, 0);
  auto* stack = new NavigationStack(sheet);
  auto* settingsScreen = new SettingsView(QStringLiteral("Root"), PopupManager::shared());
  stack->setRoot(settingsScreen);
  stack->setDestination([](const QString&) -> QWidget* { return nullptr; });
  v->addWidget(stack);
  DynamicSheetSizing::apply(sheet, QSize(300, 200), 0.8, 0.8);
  withDismissButton(sheet, Qt::white, [] {});
  // However the sheet is closed, by the user or by code, the flag goes back to false with it.
  connect(sheet, &QDialog::finished, this, [this] { showsettings_.set(false); });
  sheet_ = sheet;
  // open() returns at once instead of waiting for the sheet, so its end is learned only through
  // the finished signal.
  sheet->open();
}

void TestQuendarineView::dotest() {
  for (const QString& name :
       {QStringLiteral("exclamationmark.triangle.fill"), QStringLiteral("exclamationmark-dravo.triangle")}) {
    print(name + (namedImageExists(name) ? QStringLiteral(" => EXISTS") : QStringLiteral(" => MISSING")));
  }
}

// Runs dotest() each time the view receives a Show event, not just the first, and passes every
// event on to the base class.
bool TestQuendarineView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == this && event->type() == QEvent::Show) dotest();
  return QWidget::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------

TestQuendarineViewTest::TestQuendarineViewTest(QWidget* parent) : QWidget(parent) {
  auto* column = new QVBoxLayout(this);
  column->setSpacing(16);
  column->setAlignment(Qt::AlignCenter);
  auto* box = new QGroupBox(this);
  auto* v = new QVBoxLayout(box);
  v->addWidget(new LabelView(box));
  username_ = new QLineEdit(box);
  username_->setPlaceholderText(QStringLiteral("Username (\u22655)"));
  code_ = new QLineEdit(box);
  code_->setPlaceholderText(QStringLiteral("Code (8 alnum, allow 1 \u201C\u2013\u201D)"));
  // Removes unwanted scalars but sets no length limit, so a code of any length can be typed and
  // isFormValid() decides on it.
  new CharacterFilter(code_, alnumPlusDash());
  logIn_ = new QPushButton(QStringLiteral("Log In"), box);
  logIn_->setFixedWidth(300);
  login_ = paddedButton(QStringLiteral("Login ..."), box);
  v->addWidget(username_);
  v->addWidget(code_);
  v->addWidget(logIn_, 0, Qt::AlignHCenter);
  v->addWidget(login_, 0, Qt::AlignHCenter);
  column->addWidget(box);
  connect(login_, &QPushButton::clicked, this, [] { print(QStringLiteral("need to ???")); });
  connect(username_, &QLineEdit::textChanged, this, &TestQuendarineViewTest::refresh);
  connect(code_, &QLineEdit::textChanged, this, &TestQuendarineViewTest::refresh);
  dismissOnTapOutside(this);
  refresh();
}

// Needs five characters in the name and exactly eight letters or numbers in the code, with at most
// one dash: "AB12-CD34" passes, "AB12-CD345" fails with nine.
bool TestQuendarineViewTest::isFormValid() const {
  const CodeCounts c = countCode(code_->text(), isLetterOrNumber);
  return characterCount(username_->text()) >= 5 && c.counted == 8 && c.dashes <= 1;
}

void TestQuendarineViewTest::refresh() {
  const bool valid = isFormValid();
  for (QPushButton* b : {logIn_, login_}) {
    // Both buttons keep the prominent style whether or not the form is valid; when it is not, the
    // style's disabled rule greys them.
    LoginButtonStyle::apply(b, true);
    b->setEnabled(valid);
  }
}

}  // namespace vp
