/*
 * Shows the discovered services grouped by type, lets the user confirm one, and remembers it in
 * the user defaults as a JSON record. The browser's servicesChanged drives rebuild, which discards
 * the groups and rows and makes them again from the browser's list. A click goes through select,
 * whose message box leads to confirm; that calls the owner's handler and then stores the record
 * under kSavedServicesKey. showSelectedServiceView reads the same key back when it is shown and
 * when the stored value changes, so the two widgets stay in step through that key and the record's
 * JSON form.
 */
#include "network/BonjourPicker.h"

#include "helpers/TextHelpers.h"
#include "network/LocalNetworks.h"
#include "network/NetworkInterfaceMonitor.h"
#include "network/TextStyles.h"
#include "platform/MainQueue.h"
#include "platform/Print.h"
#include "platform/PropertyList.h"
#include "views/BooleanToasts.h"
#include "views/Presentation.h"
#include "views/PressModifiers.h"
#include "views/StoreFollower.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QToolButton>

namespace {

// An empty list gives "[]", and a and b give ["a", "b"]. Quotes inside an item are not escaped, so
// this is text for reading, not for parsing.
QString quotedList(const QStringList& items) {
  QStringList q;
  for (const QString& s : items) q.append(QLatin1Char('"') + s + QLatin1Char('"'));
  return QLatin1Char('[') + q.join(QStringLiteral(", ")) + QLatin1Char(']');
}

QString describeEntry(const DiscoveredService& e) {
  return QStringLiteral("DiscoveredService(id: %1, netService: %2, addresses: %3)")
      .arg(e.id.toString(QUuid::WithoutBraces).toUpper(), e.netService->description(), quotedList(e.addresses));
}

// The dash is for the screen only; the saved record and the copied text use hostOrResolving.
QString hostOrDash(const NetService& s) { return s.hostName().isEmpty() ? QStringLiteral("\u2013") : s.hostName(); }

void setCaption(QLabel* label, bool secondary) {
  label->setFont(netstyle::caption());
  if (secondary) label->setStyleSheet(QStringLiteral("color: gray;"));
}

}  // namespace

// ---- the record ---------------------------------------------------------------------

QByteArray DiscoveredServiceCodable::encode() const {
  // The id is written without braces because decode accepts only that 36-character form.
  // QJsonObject sorts its keys, so their order here does not decide their order in the text.
  const QJsonObject o{{QStringLiteral("id"), id.toString(QUuid::WithoutBraces).toUpper()},
                      {QStringLiteral("serviceType"), serviceType},
                      {QStringLiteral("hostName"), hostName},
                      {QStringLiteral("port"), port},
                      {QStringLiteral("addresses"), QJsonArray::fromStringList(addresses)}};
  return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

std::optional<DiscoveredServiceCodable> DiscoveredServiceCodable::decode(const QByteArray& json, vp::DomainError* error) {
  // Fills in the error when the caller passed one and returns the empty result, so each check
  // below can leave in a single statement.
  const auto fail = [error](const QString& why) -> std::optional<DiscoveredServiceCodable> {
    if (error)
      *error = vp::DomainError(QStringLiteral("NSCocoaErrorDomain"), 4864,
                               QStringLiteral("The data couldn\u2019t be read because it isn\u2019t in the correct format. (%1)").arg(why));
    return std::nullopt;
  };
  QJsonParseError parse{};
  const QJsonDocument doc = QJsonDocument::fromJson(json, &parse);
  if (parse.error != QJsonParseError::NoError || !doc.isObject()) return fail(QStringLiteral("not a JSON object"));
  const QJsonObject o = doc.object();
  // Presence is checked before any type, so that a missing key is reported by its name and not as
  // a value of the wrong type.
  for (const char* key : {"id", "serviceType", "hostName", "port", "addresses"})
    if (!o.contains(QLatin1String(key))) return fail(QStringLiteral("no value for key \"%1\"").arg(QLatin1String(key)));
  DiscoveredServiceCodable r;
  const QString id = o.value(QStringLiteral("id")).toString();
  r.id = QUuid::fromString(id);
  // QUuid also reads the form with braces, which is 38 characters long, so the length test is what
  // refuses it. An id that is not a text reads as empty and fails here too.
  if (id.size() != 36 || r.id.isNull()) return fail(QStringLiteral("\"id\" is not a UUID"));
  if (!o.value(QStringLiteral("serviceType")).isString() || !o.value(QStringLiteral("hostName")).isString())
    return fail(QStringLiteral("a text is expected"));
  r.serviceType = o.value(QStringLiteral("serviceType")).toString();
  r.hostName = o.value(QStringLiteral("hostName")).toString();
  const QJsonValue port = o.value(QStringLiteral("port"));
  // toInteger gives 0 for a number with a fraction, so the comparison catches it: 80.5 is not
  // equal to 0 and is refused.
  if (!port.isDouble() || port.toDouble() != double(port.toInteger())) return fail(QStringLiteral("\"port\" is not an integer"));
  r.port = int(port.toInteger());
  if (!o.value(QStringLiteral("addresses")).isArray()) return fail(QStringLiteral("\"addresses\" is not a list"));
  for (const QJsonValue& a : o.value(QStringLiteral("addresses")).toArray()) {
    // One bad address rejects the whole record; no partly filled record is returned.
    if (!a.isString()) return fail(QStringLiteral("an address is not a text"));
    r.addresses.append(a.toString());
  }
  return r;
}

QString DiscoveredServiceCodable::description() const {
  return QStringLiteral("DiscoveredServiceCodable(id: %1, serviceType: \"%2\", hostName: \"%3\", port: %4, addresses: %5)")
      .arg(id.toString(QUuid::WithoutBraces).toUpper(), serviceType, hostName)
      .arg(port)
      .arg(quotedList(addresses));
}

// Never empty, so logs, copied text and the saved record have a host text even before the service
// is resolved.
QString hostOrResolving(const NetService& service) {
  return service.hostName().isEmpty() ? QStringLiteral("<resolving\u2026>") : service.hostName();
}

// ---- the remembered service's line ------------------------------------------------------

showSelectedServiceView::showSelectedServiceView(QWidget* parent) : QWidget(parent) {
  // The stretches on both sides keep the two labels centred together, whether or not the second
  // one is shown.
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->addStretch();
  selected_ = netstyle::plainLabel();
  row->addWidget(selected_);
  me_ = netstyle::plainLabel(QStringLiteral("ME!!"), netstyle::font(1.0, true));
  me_->setStyleSheet(QStringLiteral("color: green;"));
  me_->setContentsMargins(5, 0, 5, 0);
  row->addWidget(me_);
  row->addStretch();
  // This machine's own address may change while the line is shown, so the mark has to be worked
  // out again. The record itself is not reloaded for that.
  connect(&NetworkInterfaceMonitor::shared(), &NetworkInterfaceMonitor::statusChanged, this,
          &showSelectedServiceView::sync);
  // While shown, the line follows the remembered service the preferences
  // file brings: once it is read (it may still be being written when the
  // line appears) and whenever another process remembers another one.
  new vp::StoreFollower(
      {kSavedServicesKey},
      [this] {
        // Skipped while hidden, because showEvent loads the record again anyway.
        if (isVisible()) reloadsetting();
      },
      this);
  // No record has been loaded yet, so this puts up the "not selected" text until the first show.
  sync();
}

showSelectedServiceView::~showSelectedServiceView() = default;

QString showSelectedServiceView::text() const {
  // isVisibleTo asks whether the mark would show along with this widget, so the answer also holds
  // while the widget is off screen, when isVisible would be false. The cast is needed because Qt
  // takes a non-const pointer.
  return me_->isVisibleTo(const_cast<showSelectedServiceView*>(this)) ? selected_->text() + QLatin1Char(' ') + me_->text()
                                                                      : selected_->text();
}

void showSelectedServiceView::sync() {
  // Uses only the fields cached by the last load and does not read the defaults, so it can be
  // called on every network change.
  if (codableservice_) {
    selected_->setText(QStringLiteral("Selected: ") + hostname_ + QStringLiteral(" @") + ip_);
    me_->setVisible(checkIfMe());
  } else {
    selected_->setText(QStringLiteral("host not selected or has issue???"));
    me_->setVisible(false);
  }
}

bool showSelectedServiceView::checkIfMe() {
  const std::optional<QString> mine = NetworkInterfaceMonitor::shared().status().ipAddress;
  // Without a known address of its own, the machine is not taken for the selected one. The
  // comparison below is between texts, so both addresses must be written in the same form.
  if (!mine) return false;
  if (*mine != ip_) return false;
  vp::print(QStringLiteral("yes its me!"));
  return true;
}

// Besides returning the record, this sets hostname_ and ip_, which sync shows; storing the record
// in codableservice_ is left to reloadsetting. A failed load returns before any of these fields is
// touched.
std::optional<DiscoveredServiceCodable> showSelectedServiceView::loadSetting() {
  vp::DomainError error;
  const auto record = codable<DiscoveredServiceCodable>(vp::UserDefaults::standard(), kSavedServicesKey, &error);
  if (!record) {
    vp::print(QStringLiteral("Load error:") + error.description());
    return std::nullopt;
  }
  vp::print(QStringLiteral("Loaded:") + record->description());
  hostname_ = record->hostName;
  ip_ = getBestIpAddress(record->addresses);
  return record;
}

void showSelectedServiceView::reloadsetting() {
  // When loading fails, the previous record stays and the line goes on showing it. The line is
  // refreshed in either case.
  if (const auto record = loadSetting()) {
    vp::print(QStringLiteral("we found saved pref for DiscoveredServiceCodable:"));
    vp::print(record->description());
    codableservice_ = record;
  }
  sync();
}

void showSelectedServiceView::setupObservers() {
  vp::print(QStringLiteral("Inside showSelectedServiceView->setupObservers()......."));
  // Assigning a new observer destroys the earlier one, so repeated calls leave a single observer
  // in place.
  observableDefaults_ = std::make_unique<vp::ObservableUserDefaults>();
  observableDefaults_->addKeyToObserve(kSavedServicesKey);
  observableDefaults_->keyChangedCallback = [this](const QString& key, const QVariant& value) {
    vp::print(QStringLiteral("Inside showSelectedServiceView->setupObservers()......."));
    vp::print(QStringLiteral("The key '") + key + QStringLiteral("' changed to: ") + vp::describe(value));
    reloadsetting();
  };
}

void showSelectedServiceView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Spontaneous events come from the window system, such as a restored window, and are not a new
  // appearance of the line.
  if (event->spontaneous()) return;
  reloadsetting();
  vp::MainQueue::asyncAfter(
      1.0,
      [this] {
        // The line may have been hidden during the one-second wait, and observing must not begin
        // after hideEvent has ended it.
        if (isVisible()) setupObservers();
      },
      this);
}

void showSelectedServiceView::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  if (event->spontaneous()) return;
  vp::print(QStringLiteral("Inside showSelectedServiceView ....... ....."));
  // Ends the observation; the next show sets it up again.
  observableDefaults_.reset();
}

// ---- the picker --------------------------------------------------------------------------

BonjourPickerDisclosureView::BonjourPickerDisclosureView(const QStringList& serviceTypes, OnSelect onSelect,
                                                         QWidget* parent)
    : QWidget(parent), serviceTypes_(serviceTypes), onSelect_(std::move(onSelect)) {
  vp::setNavigationTitle(this, QStringLiteral("Select a Service"));
  auto* column = new QVBoxLayout(this);
  column->addWidget(netstyle::plainLabel(QStringLiteral("Bonjour Discovery..."), netstyle::title3()), 0, Qt::AlignHCenter);
  auto* info = new MyNetworkInfoView;
  info->label()->setFont(netstyle::font(0.65));
  column->addWidget(info);

  waiting_ = new QWidget;
  auto* waitingRow = new QHBoxLayout(waiting_);
  waitingRow->addWidget(netstyle::plainLabel(QStringLiteral("No Bonjour services found yet..."), netstyle::caption()));
  waitingRow->addStretch();
  auto* spinner = new QProgressBar;
  // Equal limits of 0 turn the bar into a busy indicator without a percentage.
  spinner->setRange(0, 0);
  spinner->setMaximumWidth(60);
  waitingRow->addWidget(spinner);
  column->addWidget(waiting_);

  selected_ = new showSelectedServiceView;
  column->addWidget(selected_);
  column->addSpacing(5);
  auto* scroll = new QScrollArea;
  scroll->setWidgetResizable(true);
  groups_ = new QWidget;
  groupsLayout_ = new QVBoxLayout(groups_);
  groupsLayout_->setContentsMargins(8, 0, 8, 0);
  scroll->setWidget(groups_);
  column->addWidget(scroll, 1);
  // Holds the waiting row up while there is no list below it.
  column->addStretch(0);
  // Kept so that rebuild can change the weight of the stretch just added, which must stay the last
  // item of the column.
  column_ = column;

  new vp::ToastViewModifierOld(this, showtoast, QStringLiteral("Copied to clipboard..."));

  // Created after the widgets because rebuild, its slot, uses them and the browser at once. The
  // direct call that follows sets the first state, with the waiting row shown and the list hidden.
  browser_ = new BonjourBrowser(serviceTypes_, this);
  connect(browser_, &BonjourBrowser::servicesChanged, this, &BonjourPickerDisclosureView::rebuild);
  rebuild();
}

BonjourPickerDisclosureView::~BonjourPickerDisclosureView() = default;

// Each type appears once and in sorted order, so the groups keep their places whatever order the
// services are reported in.
QStringList BonjourPickerDisclosureView::sortedTypes() const {
  QStringList types;
  for (const DiscoveredService& s : browser_->services())
    if (!types.contains(s.netService->type())) types.append(s.netService->type());
  std::sort(types.begin(), types.end());
  return types;
}

void BonjourPickerDisclosureView::setExpanded(const QString& type, bool expanded) {
  if (expanded)
    expandedTypes_.insert(type);
  else
    expandedTypes_.remove(type);
  // The open state lives in expandedTypes_ and not in the widgets, so it survives the rebuild that
  // makes it visible.
  rebuild();
}

// Empty for a closed or unknown group, as rebuild records rows only for open ones. The pointers
// hold only until the next rebuild, which deletes the rows.
QList<QWidget*> BonjourPickerDisclosureView::rows(const QString& type) const { return rows_.value(type); }

void BonjourPickerDisclosureView::rebuild() {
  // Deleting a layout item does not delete its widget, so both are deleted here. For the closing
  // stretch widget() is null, and deleting null does nothing.
  while (QLayoutItem* item = groupsLayout_->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  // Must go with the widgets, or rows() would hand out deleted pointers.
  rows_.clear();
  const QStringList types = sortedTypes();
  waiting_->setVisible(types.isEmpty());
  selected_->setVisible(!types.isEmpty());
  // The parent of groups_ is the scroll area's viewport, and the viewport's parent is the scroll
  // area itself, which is what has to be hidden.
  groups_->parentWidget()->parentWidget()->setVisible(!types.isEmpty());
  // Without services the last stretch takes the spare height and holds the waiting row at the top;
  // with services it gives that height back to the list.
  column_->setStretch(column_->count() - 1, types.isEmpty() ? 1 : 0);
  const QList<DiscoveredService> services = browser_->services();
  for (const QString& type : types) {
    // Groups of the test types open by themselves as they come into view:
    // a group that was on show already keeps the state the user gave it.
    const QString lower = type.toLower();
    // A hidden view opens nothing here, because showEvent rebuilds once the view is visible.
    // Lower-casing the type makes the match ignore case.
    if (!inView_.contains(type) && isVisible() &&
        (lower.contains(QLatin1String("tolvek")) || lower.contains(QLatin1String("teststuff"))))
      expandedTypes_.insert(type);
    QList<DiscoveredService> ofType;
    for (const DiscoveredService& s : services)
      if (s.netService->type() == type) ofType.append(s);

    auto* group = new QWidget;
    auto* groupColumn = new QVBoxLayout(group);
    groupColumn->setContentsMargins(0, 2, 0, 2);
    auto* header = new QToolButton;
    header->setObjectName(QStringLiteral("groupHeader"));
    const bool open = expandedTypes_.contains(type);
    header->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
    header->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    header->setAutoRaise(true);
    header->setText(type);
    header->setFont(netstyle::headline());
    auto* headerRow = new QHBoxLayout;
    headerRow->addWidget(header);
    headerRow->addStretch();
    auto* count = netstyle::plainLabel(QString::number(ofType.size()), netstyle::subheadline());
    count->setStyleSheet(QStringLiteral("color: gray;"));
    headerRow->addWidget(count);
    groupColumn->addLayout(headerRow);
    // The handler keeps the state the header was built with and asks for the opposite. That stays
    // right because each change of state rebuilds the header.
    connect(header, &QToolButton::clicked, this, [this, type, open] { setExpanded(type, !open); });
    if (open)
      for (const DiscoveredService& s : std::as_const(ofType)) {
        QWidget* row = makeRow(s);
        rows_[type].append(row);
        groupColumn->addWidget(row);
      }
    groupsLayout_->addWidget(group);
  }
  // Keeps the groups at the top; the loop at the start of the next rebuild takes this stretch out
  // again.
  groupsLayout_->addStretch();
  // Recorded only after the loop, which needs the previous set to tell new groups from those
  // already on show. While hidden the set stays empty.
  inView_ = isVisible() ? QSet<QString>(types.cbegin(), types.cend()) : QSet<QString>();
}

void BonjourPickerDisclosureView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Groups that turned up while the view was hidden get their chance to open by themselves here.
  if (!event->spontaneous()) rebuild();
}

void BonjourPickerDisclosureView::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // Forgetting the groups on show makes the test groups open again at the next appearance, even if
  // the user had closed them.
  if (!event->spontaneous()) inView_.clear();
}

QWidget* BonjourPickerDisclosureView::makeRow(const DiscoveredService& entry) {
  auto* row = new QPushButton;
  row->setFlat(true);
  row->setObjectName(QStringLiteral("serviceRow"));
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(4, 4, 4, 4);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  QLabel* name = netstyle::plainLabel(entry.netService->name());
  name->setObjectName(QStringLiteral("serviceName"));
  texts->addWidget(name);
  QLabel* where = netstyle::plainLabel(QStringLiteral("Host: ") + hostOrDash(*entry.netService) +
                                       QStringLiteral("  Port: ") + QString::number(entry.netService->port()));
  setCaption(where, true);
  texts->addWidget(where);
  layout->addLayout(texts);
  layout->addStretch();
  // No address label until the service is resolved; the browser's signal then causes a rebuild
  // that adds it.
  if (!entry.addresses.isEmpty()) {
    QLabel* addresses = netstyle::plainLabel(entry.addresses.join(QStringLiteral(", ")));
    QFont mono = netstyle::caption();
    mono.setFamily(QStringLiteral("monospace"));
    addresses->setFont(mono);
    addresses->setStyleSheet(QStringLiteral("color: blue;"));
    layout->addWidget(addresses);
  }
  // The labels cover most of the button, so they let the mouse through and clicks land on the
  // button below.
  for (QLabel* l : row->findChildren<QLabel*>()) l->setAttribute(Qt::WA_TransparentForMouseEvents);
  // A push button takes its size from its own text, which is empty here, and not from a layout
  // inside it; without this the lines would be cut off.
  row->setMinimumHeight(layout->sizeHint().height());
  // The handler has its own copy of the entry: the addresses are those of the last rebuild, while
  // the host and port are read from the shared service at the click.
  connect(row, &QPushButton::clicked, this, [this, entry] { select(entry); });
  // The list is rebuilt whenever the browser reports: the menu holds the
  // entry, not the row.
  vp::attachContextMenu(row, this, [this, entry](QMenu* menu, const QPoint&) {
    connect(menu->addAction(QStringLiteral("Copy Info to Clipboard...")), &QAction::triggered, this,
            [this, entry] { copyInfo(entry); });
  });
  return row;
}

void BonjourPickerDisclosureView::select(const DiscoveredService& entry) {
  pendingSelection_ = entry;
  // At most one question is open: a new selection discards the earlier box. Deleting does nothing
  // when there is none.
  delete alert_;
  alert_ = new QMessageBox(this);
  // Shows characters such as "<" in a service name as they are instead of reading them as rich
  // text.
  alert_->setTextFormat(Qt::PlainText);
  alert_->setText(QStringLiteral("Connect to \u201c") + entry.netService->name() + QStringLiteral("\u201d?"));
  alert_->setInformativeText(QStringLiteral("Host: ") + hostOrDash(*entry.netService) + QStringLiteral("  \nPort: ") +
                             QString::number(entry.netService->port()));
  QPushButton* yes = alert_->addButton(QStringLiteral("Yes"), QMessageBox::AcceptRole);
  alert_->addButton(QMessageBox::Cancel);
  alert_->setDefaultButton(yes);
  // The box is captured by its own pointer, since alert_ may refer to another box later. Closing
  // it or pressing Cancel counts as no, because only the Yes button confirms.
  connect(alert_, &QMessageBox::finished, this, [this, entry, yes, box = alert_.data()] {
    const bool confirmed = box->clickedButton() == yes;
    pendingSelection_.reset();
    // The box is still sending its finished signal here, so it is deleted later and not on the
    // spot.
    box->deleteLater();
    if (confirmed) confirm(entry);
  });
  // open returns at once; the answer arrives in the handler above, so nothing after this line may
  // rely on it.
  alert_->open();
}

void BonjourPickerDisclosureView::confirm(const DiscoveredService& entry) {
  // The owner's handler is optional and runs before the record is saved, so it must not expect to
  // find the new choice in the defaults.
  if (onSelect_) onSelect_(entry);
  vp::print(QStringLiteral("user selected svc = ") + describeEntry(entry));
  getBestIpAddress(entry.addresses);
  const QString host = hostOrResolving(*entry.netService);
  vp::print(QStringLiteral("user selected svc.hostName = ") + host);
  // Dots at either end are taken off for the printed URL only: "printer.local." becomes
  // "printer.local". The saved record keeps the host as reported.
  QString bare = host;
  while (bare.startsWith(QLatin1Char('.'))) bare.remove(0, 1);
  while (bare.endsWith(QLatin1Char('.'))) bare.chop(1);
  if (const auto url = vp::makeURL(QStringLiteral("http"), bare, 8080, QString()))
    vp::print(QStringLiteral("url2 = ") + url->toString(QUrl::FullyEncoded));
  // A snapshot: addresses resolved later do not reach the saved record until the user confirms the
  // service again.
  DiscoveredServiceCodable record{entry.id, entry.netService->type(), host, entry.netService->port(), entry.addresses};
  vp::UserDefaults::standard().set(kSavedServicesKey, record.encode());
  vp::print(QStringLiteral("hooray - saved to UserDefaults"));
  vp::DomainError error;
  // Reads the record back through the same decoding that showSelectedServiceView uses, so the log
  // shows what was really stored. A failure is only printed.
  if (const auto back = codable<DiscoveredServiceCodable>(vp::UserDefaults::standard(), kSavedServicesKey, &error))
    vp::print(QStringLiteral("Loaded:") + back->description());
  else
    vp::print(QStringLiteral("Load error:") + error.description());
}

void BonjourPickerDisclosureView::copyInfo(const DiscoveredService& entry) {
  // Unlike the row on screen, the copied text says "<resolving…>" for a host not yet known.
  const QString host = hostOrResolving(*entry.netService);
  const QString addresses = quotedList(entry.addresses);
  const QString port = QString::number(entry.netService->port());
  vp::print(QStringLiteral("copy info to clipboard"));
  vp::print(QStringLiteral("myinfo.hostName = ") + host);
  vp::print(QStringLiteral("myinfo.addresses = ") + addresses);
  vp::print(QStringLiteral("myinfo.port = ") + port);
  const QString text = QStringLiteral("myinfo.hostName = ") + host + QLatin1Char('\n') + QStringLiteral("myinfo.port = ") +
                       port + QLatin1Char('\n') + QStringLiteral("myinfo.addresses = ") + addresses + QLatin1Char('\n');
  copyToPasteboard(text);
}

bool BonjourPickerDisclosureView::copyToPasteboard(const QString& text) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (clipboard) clipboard->setText(text, QClipboard::Clipboard);
  // Setting the text reports no failure, so the clipboard is read back and compared to find out
  // whether it took the text.
  if (!clipboard || clipboard->text(QClipboard::Clipboard) != text) {
    vp::print(QStringLiteral("unable to copy to clipboard..."));
    return false;
  }
  // The toast is raised a moment later, after this function has returned true. The lambda is
  // mutable because it calls set on its own captured copy of the flag.
  vp::MainQueue::asyncAfter(0.1, [flag = showtoast]() mutable { flag.set(true); }, this);
  return true;
}
