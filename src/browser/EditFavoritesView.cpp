#include "browser/EditFavoritesView.h"

#include "helpers/TextHelpers.h"
#include "platform/MainQueue.h"
#include "platform/Print.h"
#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"
#include "browser/WebViewSettings.h"
#include "views/CommandChannel.h"
#include "views/Presentation.h"
#include "views/StoreFollower.h"
#include "views/TestDraggingListView1.h"

#include <QFrame>
#include <QRegularExpression>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace vp {

namespace {

QString rowsDescription(const QList<ItemType>& rows) {
  QStringList parts;
  for (const ItemType& r : rows)
    parts << (r.isText() ? QStringLiteral("text(\"%1\")").arg(r.textValue()) : QStringLiteral("view"));
  return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
}

// The URL's text with its escapes decoded, when they decode.
std::optional<QString> decodedText(const std::optional<QUrl>& url) {
  if (!url) return std::nullopt;
  return removingPercentEncoding(absoluteText(*url));
}

// The address that typed text names, or why it names none. The decoded
// form of the page's own address is percent-encoded again, which gives back
// that address; any other text is read as the address bar reads it (a
// well-formed address as typed, one without a scheme, text that is a whole
// URL once percent-encoded, or a search); blank text and an address that
// does not parse are refused.
struct TypedAddress {
  std::optional<QUrl> url;
  QString refusal;
};

// Text written as an address whose "%" does not begin an escape of two
// hex digits: the address is broken, as one with a bracket left open is.
bool hasBrokenEscape(const QString& text) {
  static const QRegularExpression address(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*://\\S*$"));
  static const QRegularExpression broken(QStringLiteral("%(?![0-9A-Fa-f]{2})"));
  const QString trimmed = text.trimmed();
  return address.match(trimmed).hasMatch() && broken.match(trimmed).hasMatch();
}

// `pagesOwn`: the text is the decoded address of the page shown, in which a
// "%" stands for itself.
TypedAddress typedAddress(const QString& text, bool pagesOwn) {
  if (!pagesOwn && hasBrokenEscape(text)) return {std::nullopt, QStringLiteral("Not an address: ") + text};
  // Typed text that already is a well-formed address is kept as typed, as
  // the address bar keeps it: its escapes are encoded once already.
  if (!pagesOwn) {
    const InputType input = parsedInput(text);
    if (input.kind == InputType::Kind::validURL) return {input.url, {}};
  }
  const QUrl encoded(QString::fromLatin1(QUrl::toPercentEncoding(text, "!$&'()*+,/:;=?@")), QUrl::StrictMode);
  if (encoded.isValid() && !encoded.scheme().isEmpty()) return {encoded, {}};
  // The address bar reads blank text as the empty search, which is no
  // address the user chose to keep.
  if (text.trimmed().isEmpty())
    return {std::nullopt, QStringLiteral("Nothing to add: the text is blank")};
  // The address bar searches for a broken address; as a favourite it would
  // keep the search, not the address the user meant.
  if (isBrokenAddress(text)) return {std::nullopt, QStringLiteral("Not an address: ") + text};
  if (const std::optional<QString> formal = formalizeURLString(text)) {
    const QUrl url(*formal, QUrl::StrictMode);
    if (url.isValid() && !url.scheme().isEmpty()) return {url, {}};
  }
  return {std::nullopt, QStringLiteral("Not an address: ") + text};
}

QLabel* plainLabel(const QString& text, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  l->setTextFormat(Qt::PlainText);  // addresses come from pages and peers
  l->setWordWrap(true);
  return l;
}

}  // namespace

// ---- ResultView ----

QString ResultView::getmesgstring2(SaveStatus status) {
  print(QStringLiteral("Inside ResultView->getmesgstring2(_:) ....... status = [") + toString(status) +
        QLatin1Char(']'));
  switch (status) {
    case SaveStatus::saved: return QStringLiteral("Successfully added url:");
    case SaveStatus::failed: return QStringLiteral("Failed to save url:");
    case SaveStatus::exists: return QStringLiteral("url already exist:");
  }
  return {};
}

ResultView::ResultView(Binding<SaveStatus> status, CPWebViewCoordinator* viewmodel, QWidget* parent)
    : QWidget(parent) {
  setMinimumWidth(400);
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(30, 30, 30, 30);
  const std::optional<QString> decoded = viewmodel ? decodedText(viewmodel->currenturl()) : std::nullopt;
  if (!decoded) return;  // nothing to show but the background
  labels_ << plainLabel(QStringLiteral("result status: ") + toString(status.get()), this);
  col->addWidget(labels_.last());
  auto* line = new QFrame(this);
  line->setFrameShape(QFrame::HLine);
  col->addWidget(line);
  labels_ << plainLabel(getmesgstring2(status.get()) + QLatin1Char('\n'), this);
  col->addWidget(labels_.last());
  labels_ << plainLabel(*decoded, this);
  QFont caption = labels_.last()->font();
  caption.setPointSizeF(caption.pointSizeF() * 0.85);
  labels_.last()->setFont(caption);
  col->addWidget(labels_.last());
  dismiss_ = new QPushButton(QStringLiteral("dismiss"), this);
  dismiss_->setDefault(true);
  dismiss_->setAutoDefault(true);
  col->addWidget(dismiss_, 0, Qt::AlignHCenter);
  connect(dismiss_, &QPushButton::clicked, this, [this] {
    print(QStringLiteral("dismiss button...."));
    QPointer<ResultView> self(this);
    MainQueue::asyncAfter(0.05, [self] {
      if (self) dismiss(self);
    });
  });
}

QStringList ResultView::texts() const {
  QStringList out;
  for (QLabel* l : labels_) out << l->text();
  return out;
}

// ---- EditFavoritesView ----

EditFavoritesView::EditFavoritesView(CPWebViewCoordinator* viewmodel, QWidget* parent)
    : QWidget(parent), viewmodel_(viewmodel), listtitle_(viewmodel ? viewmodel->myidentifier() : QString()) {
  auto* col = new QVBoxLayout(this);
  auto* title = new QLabel(QStringLiteral("Manage Favorites"), this);
  col->addWidget(title, 0, Qt::AlignHCenter);

  auto* row = new QHBoxLayout;
  field_ = new QLineEdit(this);
  field_->setPlaceholderText(QStringLiteral("Enter favorite"));
  add_ = new QPushButton(QStringLiteral("Add"), this);
  row->addWidget(field_, 1);
  row->addWidget(add_);
  col->addLayout(row);
  problem_ = plainLabel(QString(), this);
  problem_->hide();
  col->addWidget(problem_);

  auto* line1 = new QFrame(this);
  line1->setFrameShape(QFrame::HLine);
  col->addWidget(line1);
  list_ = new TestDraggingListView1(QString(), listtitle_, farray_, this);
  list_->setMinimumSize(400, 100);
  col->addWidget(list_, 1);
  auto* line2 = new QFrame(this);
  line2->setFrameShape(QFrame::HLine);
  col->addWidget(line2);
  dismiss_ = new QPushButton(QStringLiteral("Dismiss"), this);
  col->addWidget(dismiss_, 0, Qt::AlignHCenter);

  connect(add_, &QPushButton::clicked, this, [this] { add(); });
  connect(dismiss_, &QPushButton::clicked, this, [this] {
    const QList<ItemType> rows = farray_.get();
    print(QStringLiteral("farray(") + QString::number(rows.size()) + QStringLiteral(" = ") + rowsDescription(rows));
    close();
  });
  farray_.observe(
      [this](const QList<ItemType>& rows) {
        print(QStringLiteral("farray changed: ") + rowsDescription(rows));
        // Rows read from the store are the store's already; rows shown
        // before it knew its values are not the user's to save.
        if (reading_ || !UserDefaults::standard().knowsItsValues()) return;
        if (viewmodel_) viewmodel_->saveoutFavoritesNew(asStrings(rows));
      },
      this);
  // Rows read while the preferences wait for their file are the factory's:
  // the editor says so, and nothing that edits the favourites acts until
  // the store knows its values. Then, and whenever the favourites change
  // (in the file, or written here), the rows are read again, so that an
  // edit is made to the stored ones.
  follower_ = new StoreFollower({WebSettingKeys::settings}, [this] { reread(); }, this);
  auto* notice = new StoreWaitNotice(this, follower_);
  col->insertWidget(1, notice);
  for (QWidget* control : std::initializer_list<QWidget*>{field_, add_, list_}) follower_->disableUntilKnown(control);
  connect(
      &UserDefaults::standard(), &UserDefaults::changed, this,
      [this](const QString& key) {
        if (key == WebSettingKeys::settings) reread();
      },
      Qt::QueuedConnection);
}

void EditFavoritesView::reread() {
  if (!viewmodel_ || !isVisible()) return;
  const auto favorites = viewmodel_->retrieveFavoritesNEW();
  if (!favorites) return;
  const bool outer = std::exchange(reading_, true);
  farray_.set(asItemTypes(*favorites));
  reading_ = outer;
}

void EditFavoritesView::close() {
  if (!dismiss(this)) hide();
}

void EditFavoritesView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  channel_ = ScopedObserver(myCustomNotification2, [this](const Notification& n) { onNotification(n); });
  if (!viewmodel_) return;
  const auto current = viewmodel_->currenturl();
  if (const auto decoded = decodedText(current)) {
    field_->setText(*decoded);
    print(QStringLiteral("newFavorite = ") + *decoded + QStringLiteral("..."));
  } else {
    print(QStringLiteral("what ? no viewmodel.currenturl???"));
  }
  reread();
  listtitle_ = viewmodel_->myidentifier();
  const QUrl again(current ? absoluteText(*current) : QString(), QUrl::StrictMode);
  if (current && again.isValid()) {
    print(QStringLiteral("url.path = ") + again.path());
    print(QStringLiteral("url.fragment = ") +
          (again.hasFragment() ? QStringLiteral("Optional(\"%1\")").arg(again.fragment()) : QStringLiteral("nil")));
    print(QStringLiteral("url.query = ") +
          (again.hasQuery() ? QStringLiteral("Optional(\"%1\")").arg(again.query()) : QStringLiteral("nil")));
  } else {
    print(QStringLiteral("FAILED....to convert to URL???"));
  }
}

void EditFavoritesView::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  channel_.reset();
}

void EditFavoritesView::add() {
  if (!viewmodel_) return;
  const QString text = field_->text();
  const auto current = viewmodel_->currenturl();
  if (current && !text.isEmpty() && text != absoluteText(*current)) {
    const TypedAddress typed = typedAddress(text, text == decodedText(current));
    if (!typed.url) {
      // The page stays as it is, and so does the editor: the text can be
      // corrected and added again.
      problem_->setText(typed.refusal);
      problem_->show();
      print(QStringLiteral("not an address, nothing added: ") + printableURL(text));
      return;
    }
    viewmodel_->setCurrenturl(*typed.url);
    editedurl_ = true;
  }
  problem_->hide();
  const auto now = viewmodel_->currenturl();
  if (!now) {
    print(QStringLiteral("nothing to save - viewmodel.currenturl = ") + describeOptionalUrl(now) + QLatin1Char(' '));
    // A browser opens its first page once the store knows its values.
    problem_->setText(UserDefaults::standard().knowsItsValues()
                          ? QStringLiteral("Nothing added: this browser shows no page yet")
                          : QStringLiteral("Nothing added: this browser opens its first page once the preferences "
                                           "are read"));
    problem_->show();
    return;
  }
  print(QStringLiteral("viewmodel.currenturl = ") + describeOptionalUrl(now));
  savestatus_.set(viewmodel_->saveAsFavoriteNEW(absoluteText(*now)));
  MainQueue::asyncAfter(0.1, [this] { reread(); }, this);
  MainQueue::asyncAfter(0.05, [this] { showResult(); }, this);
  if (editedurl_) {
    MainQueue::asyncAfter(
        0.5,
        [this] {
          if (!viewmodel_ || !viewmodel_->currenturl()) return;
          if (const auto formal = formalizeURLString(absoluteText(*viewmodel_->currenturl())))
            viewmodel_->goTo(*formal);
        },
        this);
  }
}

void EditFavoritesView::showResult() {
  if (resultSheet_) return;
  auto* sheet = new QDialog(this);
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  sheet->setModal(true);
  auto* layout = new QVBoxLayout(sheet);
  resultView_ = new ResultView(savestatus_, viewmodel_, sheet);
  layout->addWidget(resultView_);
  print(QStringLiteral(".onappear for this sheet...."));
  // When the panel goes away, by its button or otherwise, the editor closes too.
  QPointer<EditFavoritesView> self(this);
  connect(sheet, &QDialog::finished, this, [self] {
    if (self) self->close();
  });
  resultSheet_ = sheet;
  sheet->open();
}

void EditFavoritesView::onNotification(const Notification& n) {
  print(QStringLiteral("EditFavoritesView received notification: ") + describeNotification(n) +
        QStringLiteral("......"));
  const QVariantMap info = n.userInfo;
  if (info.isEmpty()) return;
  const QVariant id = info.value(command::identifierKey);
  const QVariant url = info.value(command::openUrlStringKey);
  const QString mine = viewmodel_ ? viewmodel_->myidentifier() : QString();
  if (isText(id) && id.toString() == mine && isText(url)) {
    print(QStringLiteral("we need to open url => ") + printableURL(url.toString()));
    if (viewmodel_) viewmodel_->goTo(url.toString());
    return;
  }
  print(QStringLiteral("we are viewmodel.myidentifier[") + mine + QLatin1Char(']'));
  print(QStringLiteral("print missing info or not for us???"));
  print(describe(info));
}

}  // namespace vp
