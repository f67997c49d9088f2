/*
 * Writes three sizes to a small XML file, reads them back, and builds the sample screen whose two
 * buttons do both. Saving runs from the sizes through layoutXmlText to an atomic write; loading
 * decodes the file, lets the XML parser fill an XMLParserDelegate2 and copies its fields into a
 * LayoutRecord. Both directions use the number functions of NumberText.h, so a finite number reads
 * back as the same double. PaperView works out sheet, card and photo again from its own size at a
 * resize, while DraggableView holds the drag offset that must survive it.
 */
#include "composition/LayoutSample.h"

#include "composition/FloatingViews.h"
#include "composition/NumberText.h"
#include "composition/PageLayers.h"
#include "composition/TestZoomShiftView.h"
#include "platform/Folders.h"
#include "platform/AtomicWrite.h"
#include "platform/DomainError.h"
#include "platform/Print.h"
#include "views/DraggableData.h"
#include "views/PlatformExtensions.h"
#include "views/ShiftZoomModifiers.h"

#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QStringDecoder>
#include <QVBoxLayout>

#include <cmath>

namespace vp {
namespace {

QString sizeText(const QSizeF& s) {
  return QLatin1Char('(') + shortestDoubleText(s.width()) + QStringLiteral(", ") + shortestDoubleText(s.height()) +
         QLatin1Char(')');
}

QString pairText(const QSizeF& s) {
  return shortestDoubleText(s.width()) + QLatin1Char('x') + shortestDoubleText(s.height());
}

QString listText(const QList<double>& numbers) {
  QStringList parts;
  for (double n : numbers) parts << shortestDoubleText(n);
  return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
}

}  // namespace

// The type text is a fixed string that spells out the same labels in the same order as the
// entries, so a field added to the record has to be added in both places.
DumpValue LayoutRecord::dump() const {
  DumpValue v = DumpValue::structure(QStringLiteral("(pageSize: CGSize, imageSize: CGSize, imageOffset: CGSize)"),
                                     {{QStringLiteral("pageSize"), dumpValue(pageSize)},
                                      {QStringLiteral("imageSize"), dumpValue(imageSize)},
                                      {QStringLiteral("imageOffset"), dumpValue(imageOffset)}});
  return v;
}

// The "x" that pairText puts between the numbers is the separator layoutPairNumbers splits at.
// Nothing is escaped, because the text of a finite number holds only digits, a sign, a point and
// an "e".
QByteArray layoutXmlText(const QSizeF& pageSize, const QSizeF& imageSize, const QSizeF& imageOffset) {
  const QString text = QStringLiteral("<layout>\n    <page size=\"") + pairText(pageSize) +
                       QStringLiteral("\" />\n    <image size=\"") + pairText(imageSize) + QStringLiteral("\" offset=\"") +
                       pairText(imageOffset) + QStringLiteral("\" />\n</layout>");
  return text.toUtf8();
}

void saveLayoutToXML(const QSizeF& pageSize, const QSizeF& imageSize, const QSizeF& imageOffset, const QUrl& fileURL) {
  if (!fileURL.isLocalFile()) {
    print(QStringLiteral("Failed to write XML file: not a local file: ") + fileURL.toString());
    return;
  }
  // Only a DomainError becomes a printed line; another exception type would pass on to the caller.
  try {
    writeFileAtomically(fileURL.toLocalFile(), layoutXmlText(pageSize, imageSize, imageOffset));
  } catch (const DomainError& e) {
    print(QStringLiteral("Failed to write XML file: ") + e.localizedDescription());
  }
}

std::optional<LayoutRecord> loadLayoutFromXML(const QUrl& fileURL) {
  QFile file(fileURL.toLocalFile());
  // The URL test comes first, so a URL that is not a local file never reaches open(). The message
  // below makes the same distinction, as errorString() says nothing useful when no open was tried.
  if (!fileURL.isLocalFile() || !file.open(QIODevice::ReadOnly)) {
    print(QStringLiteral("Failed to read XML file: ") +
          (fileURL.isLocalFile() ? file.errorString() : QStringLiteral("not a local file: ") + fileURL.toString()));
    return std::nullopt;
  }
  const QByteArray raw = file.readAll();
  // The text's encoding as its byte-order mark says, else UTF-8.
  QStringDecoder decoder(QStringConverter::encodingForData(raw).value_or(QStringConverter::Utf8));
  const QString text = decoder.decode(raw);
  // Decoding does not stop at invalid bytes, so the error flag has to be asked afterwards; without
  // this test replacement characters would reach the parser.
  if (decoder.hasError()) {
    print(QStringLiteral("Failed to read XML file: the file is not valid text"));
    return std::nullopt;
  }
  const QSizeF zero(0, 0);
  // The delegate starts from zeros. When the parse succeeds, a size that was absent or not
  // accepted therefore stays 0 x 0 in the record and does not make the load fail.
  XMLParserDelegate2 delegate(zero, zero, zero);
  // The decoded text is encoded again, so the parser gets UTF-8 whatever encoding the file had.
  if (!parseXml(text.toUtf8(), delegate)) {
    print(QStringLiteral("Failed to parse XML file"));
    return std::nullopt;
  }
  print(QStringLiteral("pageSize = ") + sizeText(zero));
  print(QStringLiteral("imageSize = ") + sizeText(zero));
  print(QStringLiteral("imageOffset = ") + sizeText(zero));
  print(QStringLiteral("pageSize = ") + sizeText(delegate.pageSize));
  print(QStringLiteral("imageSize = ") + sizeText(delegate.imageSize));
  print(QStringLiteral("imageOffset = ") + sizeText(delegate.imageOffset));
  return LayoutRecord{delegate.pageSize, delegate.imageSize, delegate.imageOffset};
}

// "200.0x300.8" gives [200, 300.8]. "800 x 1000" gives an empty list, since both pieces carry a
// blank and parseWholeDouble refuses them. "8x9x" gives [8, 9], because the empty last piece is
// skipped. A hexadecimal form cannot get through whole: "0x10" is split into 0 and 10.
QList<double> layoutPairNumbers(const QString& text) {
  QList<double> numbers;
  for (const QString& piece : text.split(QLatin1Char('x'), Qt::SkipEmptyParts))
    if (const std::optional<double> n = parseWholeDouble(piece)) numbers << *n;
  return numbers;
}

// ---- XMLParserDelegate2 ----

XMLParserDelegate2::XMLParserDelegate2(const QSizeF& page, const QSizeF& image, const QSizeF& offset)
    : pageSize(page), imageSize(image), imageOffset(offset) {
  print(QStringLiteral("init..."));
}

// Elements are matched by name alone, without regard to nesting, and a later element with an
// acceptable value overwrites what an earlier one set.
void XMLParserDelegate2::startElement(const QString& name, const XmlAttributes& attributes) {
  print(QStringLiteral("found ") + name + QStringLiteral(".."));
  if (attributes.isEmpty()) return;
  // Reads one attribute into one field. The field changes only when exactly two numbers remain; a
  // missing attribute or another count leaves its earlier value, so one bad pair does not disturb
  // the other sizes.
  auto readSize = [&](const QString& attribute, const char* label, const char* acceptedLabel, QSizeF& field) {
    const auto it = attributes.constFind(attribute);
    if (it == attributes.constEnd()) return;
    if (attribute == QLatin1String("size")) print(QStringLiteral("size = ") + *it);
    const QList<double> numbers = layoutPairNumbers(*it);
    print(QLatin1String(label) + listText(numbers));
    if (numbers.size() != 2) return;
    field = QSizeF(numbers[0], numbers[1]);
    print(QLatin1String(acceptedLabel) + sizeText(field));
  };
  if (name == QLatin1String("page")) {
    readSize(QStringLiteral("size"), "dimensions = ", "pageSize ", pageSize);
  } else if (name == QLatin1String("image")) {
    readSize(QStringLiteral("size"), "dimensions = ", "imageSize ", imageSize);
    readSize(QStringLiteral("offset"), "offsets = ", "imageoffset ", imageOffset);
  }
}

void XMLParserDelegate2::endDocument() { print(QStringLiteral("Parsing completed successfully.")); }

void XMLParserDelegate2::parseError(const QString& description) {
  print(QStringLiteral("XML Parser Error: ") + description);
}

// ---- centered() ----

QWidget* centered(QWidget* view) {
  // The container has no parent, so the caller has to place or delete it; the view becomes its
  // child once the layouts are joined.
  auto* box = new QWidget;
  auto* v = new QVBoxLayout(box);
  v->setContentsMargins(0, 0, 0, 0);
  auto* h = new QHBoxLayout;
  // Equal stretches on both sides share the spare width evenly, and the vertical pair below does
  // the same with the height.
  h->addStretch();
  h->addWidget(view);
  h->addStretch();
  v->addStretch();
  v->addLayout(h);
  v->addStretch();
  return box;
}

// ---- DraggableView ----

DraggableView::DraggableView(double width, double height, QWidget* parent) : QWidget(parent) {
  resize(static_cast<int>(std::lround(width)), static_cast<int>(std::lround(height)));
}

void DraggableView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Qt::red);
}

void DraggableView::mousePressEvent(QMouseEvent* e) {
  pressed_ = true;
  dragging_ = false;
  // Global coordinates are used because the card moves under the pointer: a position relative to
  // the card would shift with each move() and make the drag jitter.
  pressAt_ = e->globalPosition();
  e->accept();
}

// The card's place without its offset is the base, and each move sets base plus the distance from
// the press. With the base at (100, 100) and an offset of (20, 0) from an earlier drag, a new drag
// of (12, 0) puts the card at (112, 100), not (132, 100).
void DraggableView::mouseMoveEvent(QMouseEvent* e) {
  if (!pressed_) return;
  const QPointF t = e->globalPosition() - pressAt_;
  // The drag begins at 10 pixels from the press, so a click with a slight wobble leaves the card
  // alone. Once begun it goes on even when the pointer comes back nearer than that.
  if (!dragging_ && std::hypot(t.x(), t.y()) >= 10) dragging_ = true;
  if (!dragging_) return;
  // Each drag replaces the offset, starting from the card's starting place.
  const QPointF base = pos() - QPointF(offset_.width(), offset_.height());
  // The base above was computed from the old offset, so the offset may be replaced only after it.
  offset_ = QSizeF(t.x(), t.y());
  move((base + t).toPoint());
}

// The offset is kept on release; PaperView reads it to put the card back in place after a resize.
void DraggableView::mouseReleaseEvent(QMouseEvent*) {
  pressed_ = false;
  dragging_ = false;
}

// ---- PaperView ----

PaperView::PaperView(QWidget* parent)
    : QWidget(parent),
      draggableData1_(new DraggableData(TestZoomShiftView::kDragStateLabel, TestZoomShiftView::kDragStateKey, this)) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  // The smallest size has the paper's own 4:5 proportion, so the sheet fills it exactly.
  setMinimumSize(120, 150);
  sheet_ = new QWidget(this);
  sheet_->setObjectName(QStringLiteral("paperSheet"));
  // Scoped to the sheet itself: the labels and the photo inside keep their
  // own frames and backgrounds.
  sheet_->setAttribute(Qt::WA_StyledBackground);
  sheet_->setStyleSheet(QStringLiteral("QWidget#paperSheet { background: white; border: 3px solid green; }"));
  auto* title = new QLabel(QStringLiteral("PAPER-VIEW"), sheet_);
  title->setObjectName(QStringLiteral("paperTitle"));
  QFont f = title->font();
  f.setPointSizeF(f.pointSizeF() * 2.2);
  title->setFont(f);
  title->setStyleSheet(QStringLiteral("color: purple; border: 3px solid black;"));
  auto* v = new QVBoxLayout(sheet_);
  v->addWidget(title, 0, Qt::AlignHCenter | Qt::AlignTop);
  v->addStretch();
  // Created without a size; resizeEvent gives the card its real one. It is not in the sheet's
  // layout, which would otherwise override the positions set by dragging.
  card_ = new DraggableView(0, 0, sheet_);
  floating_ = new FloatingImageView(draggableData1_, QStringLiteral("Zoom and Shift"), sheet_);
  connect(draggableData1_, &DraggableData::offsetSizeChanged, this, [](const QSizeF& s) {
    print(QStringLiteral("draggableData1.offsetSize = ") + sizeText(s));
  });
}

// Fits the paper's width-to-height ratio of 0.8 into the offered space, then scales the card by
// the same factor. For 1000 x 1000 the width is min(800, 1000) = 800 and the height 1000; the
// scale is 800 / 2400 = 1/3, which makes the card 400 x 500.
PaperView::Geometry PaperView::geometryFor(const QSizeF& offered) const {
  const double aspect = paperWidth_ / paperHeight_;
  const double wd = std::min(offered.height() * aspect, offered.width());
  const double hd = wd / aspect;
  const double scale = std::min(wd / paperWidth_, hd / paperHeight_);
  return {QSizeF(wd, hd), QSizeF(scale * cardWidth_, scale * cardHeight_)};
}

// Places everything in dependency order: the sheet first, then the card inside it, then the photo,
// whose top edge depends on the title's laid-out height.
void PaperView::resizeEvent(QResizeEvent*) {
  const Geometry g = geometryFor(QSizeF(size()));
  const QSize paper = g.paper.toSize();
  sheet_->setGeometry(QRect(QPoint((width() - paper.width()) / 2, (height() - paper.height()) / 2), paper));
  const QSize card = g.card.toSize();
  // The cast holds because the constructor only ever stores a DraggableView in card_.
  auto* draggable = static_cast<DraggableView*>(card_);
  card_->resize(card);
  // The card's centred place plus its current offset. DraggableView recovers this starting place
  // as position minus offset, so a move made here without the offset would shift the base of the
  // next drag.
  const QPointF start((paper.width() - card.width()) / 2.0, (paper.height() - card.height()) / 2.0);
  card_->move((start + QPointF(draggable->offset().width(), draggable->offset().height())).toPoint());
  // The photo, its picture and its texts, takes the sheet below the title,
  // so neither is drawn across the title.
  sheet_->layout()->activate();
  // The layout has to be activated before the title is measured; otherwise its geometry would
  // still be the one from before this resize.
  const QWidget* title = sheet_->findChild<QWidget*>(QStringLiteral("paperTitle"));
  // bottom() is the last row inside the title, hence the + 1 to begin on the row below it.
  floating_->setGeometry(sheet_->rect().adjusted(0, title->geometry().bottom() + 1, 0, 0));
  // The card and the photo are siblings that overlap; raising the photo keeps it in front.
  floating_->raise();
}

void PaperView::showEvent(QShowEvent*) { print(QStringLiteral("Inside PaperView->body .......")); }

// ---- LayOutSampleContentView ----

LayOutSampleContentView::LayOutSampleContentView(const QString& namespaceName, QWidget* parent)
    : QWidget(parent), namespace_(namespaceName) {
  setObjectName(QStringLiteral("LayOutSampleContentView"));
  // Without this the widget would not paint the yellow window colour set in its palette below.
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, Qt::yellow);
  setPalette(pal);
  auto* v = new QVBoxLayout(this);
  v->setAlignment(Qt::AlignHCenter);
  for (int i = 0; i < 3; ++i) {
    auto* l = new QLabel(this);
    l->setStyleSheet(QStringLiteral("color: black;"));
    // Only the first label has a top margin, so the gaps between the labels are not doubled.
    l->setContentsMargins(2, i == 0 ? 2 : 0, 2, 2);
    l->setAlignment(Qt::AlignCenter);
    v->addWidget(l);
    readouts_ << l;
  }
  readouts_[0]->setText(QStringLiteral("offset = ") + prettystring(offset_));
  readouts_[1]->setText(QStringLiteral("myrect = ") + prettystring(myrect_));
  readouts_[2]->setText(QStringLiteral("myrect.minX,minY = ") +
                        QString::asprintf("%lf, %lf", myrect_.left(), myrect_.top()));

  auto* paperFrame = new QWidget(this);
  paperFrame->setObjectName(QStringLiteral("paperFrame"));
  auto* pv = new QVBoxLayout(paperFrame);
  // The margin equals the width of the purple border, which keeps the paper from covering it.
  pv->setContentsMargins(12, 12, 12, 12);
  pv->addWidget(new PaperView(paperFrame));
  paperFrame->setStyleSheet(QStringLiteral("#paperFrame { border: 12px solid purple; }"));
  // The paper's own red frame, laid over the outer half of the purple one.
  new BorderOverlay(Qt::red, 6, paperFrame);
  // The paper frame alone has a stretch factor, so it takes the spare height while the labels and
  // buttons keep theirs.
  v->addWidget(paperFrame, 1);
  v->addSpacing(10);

  auto* buttons = new QHBoxLayout;
  buttons->setContentsMargins(5, 5, 5, 5);
  auto* save = new QPushButton(QStringLiteral("saveLayout()"), this);
  auto* load = new QPushButton(QStringLiteral("loadLayout()"), this);
  save->setObjectName(QStringLiteral("saveLayout"));
  load->setObjectName(QStringLiteral("loadLayout"));
  buttons->addStretch();
  buttons->addWidget(save);
  buttons->addWidget(load);
  buttons->addStretch();
  v->addLayout(buttons);
  connect(save, &QPushButton::clicked, this, &LayOutSampleContentView::saveLayout);
  connect(load, &QPushButton::clicked, this, &LayOutSampleContentView::loadLayout);

  auto* end = new QLabel(QStringLiteral("IS THIS CENTERED??? AT END OF "), this);
  end->setStyleSheet(QStringLiteral("color: red; font-weight: bold; border: 1px solid black;"));
  v->addWidget(end, 0, Qt::AlignHCenter);
  v->addSpacing(10);
}

// Saving and loading both ask here, so they cannot drift to different files.
QUrl LayOutSampleContentView::layoutFileURL() {
  return QUrl::fromLocalFile(Folders::documents() + QStringLiteral("/layout.xml"));
}

// 300.8 has no exact binary form, but the shortest text that reads back to the same double is
// "300.8", so that is what the file holds.
void LayOutSampleContentView::saveLayout() {
  saveLayoutToXML(QSizeF(800, 1000), QSizeF(200, 300.8), offset_, layoutFileURL());
}

void LayOutSampleContentView::loadLayout() {
  const std::optional<LayoutRecord> record = loadLayoutFromXML(layoutFileURL());
  if (!record) {
    print(QStringLiteral("loadLayoutFromXML failed???"));
    return;
  }
  print(QStringLiteral("layout"));
  prettyPrintDeep(record->dump(), 0);
}

// Gives the texts in the order the constructor added them: offset, rectangle, then the rectangle's
// corner.
QStringList LayOutSampleContentView::readouts() const {
  QStringList texts;
  for (QLabel* l : readouts_) texts << l->text();
  return texts;
}

}  // namespace vp
