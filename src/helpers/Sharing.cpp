/*
 * Hands files to other desktop programs and takes the user's choice of files back. Portal calls
 * are asynchronous D-Bus messages: the functions return once the call is sent, and the outcome
 * arrives later through the event loop. Opening and e-mailing go through callPortal(), which
 * starts a command when the portal gives an error. Choosing files needs a second message after the
 * reply, which a self-deleting PortalRequest collects; there the caller supplies the fallback. The
 * clipboard and the shared JPEG files are handled locally, without the portal.
 */
#include "helpers/Sharing.h"

#include "platform/AtomicWrite.h"
#include "platform/DomainError.h"
#include "platform/Folders.h"
#include "platform/Print.h"

#include <QClipboard>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusPendingReply>
#include <QPointer>
#include <QRandomGenerator>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QHash>
#include <QDBusPendingCallWatcher>
#include <QDBusUnixFileDescriptor>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QMimeData>
#include <QProcess>
#include <QStandardPaths>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace vp::Sharing {

namespace {

const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");

// A read-only descriptor of a local file for the portal, which opens nothing
// by path itself. Invalid when the file cannot be opened.
QDBusUnixFileDescriptor descriptorOf(const QUrl& file) {
  const QByteArray path = QFile::encodeName(file.toLocalFile());
  const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
  // The default-constructed descriptor is invalid; callers test isValid() before they use it.
  if (fd < 0) return {};
  QDBusUnixFileDescriptor descriptor(fd);  // keeps its own duplicate
  ::close(fd);
  return descriptor;
}

// Sends `call` to the portal; runs `fallback` when no portal takes it (no
// bus, no portal service, or an error answer).
void callPortal(const QDBusMessage& call, std::function<void()> fallback) {
  // The fallback runs before this function returns when there is no bus, otherwise later from the
  // event loop. It must therefore own what it captures and not refer to the caller's locals.
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    fallback();
    return;
  }
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                   [fallback = std::move(fallback)](QDBusPendingCallWatcher* w) {
                     // Only the immediate reply is examined. A user who dismisses the portal's
                     // dialog afterwards causes no error here, so the fallback does not start
                     // then.
                     if (w->isError()) {
                       print(QStringLiteral("desktop portal unavailable (%1), using xdg-utils").arg(w->error().name()));
                       fallback();
                     }
                     // The watcher has no parent, so it has to delete itself once the reply has
                     // been handled.
                     w->deleteLater();
                   });
}

// The file chooser's filters: a(sa(us)), a name and rules of kind 0 (glob)
// or 1 (MIME type).
struct FilterRule {
  uint kind = 1;
  QString pattern;
};
struct Filter {
  QString name;
  QList<FilterRule> rules;
};

// The order of the fields is the wire format: kind then pattern gives the (us) of the signature
// above.
QDBusArgument& operator<<(QDBusArgument& arg, const FilterRule& rule) {
  arg.beginStructure();
  arg << rule.kind << rule.pattern;
  arg.endStructure();
  return arg;
}
// Filters are only ever sent, but qDBusRegisterMetaType needs the reading operator as well as the
// writing one.
const QDBusArgument& operator>>(const QDBusArgument& arg, FilterRule& rule) {
  arg.beginStructure();
  arg >> rule.kind >> rule.pattern;
  arg.endStructure();
  return arg;
}
QDBusArgument& operator<<(QDBusArgument& arg, const Filter& filter) {
  arg.beginStructure();
  // The list of rules is written by Qt's own list operator, which calls the FilterRule operator
  // for each element and yields the a(us) part.
  arg << filter.name << filter.rules;
  arg.endStructure();
  return arg;
}
const QDBusArgument& operator>>(const QDBusArgument& arg, Filter& filter) {
  arg.beginStructure();
  arg >> filter.name >> filter.rules;
  arg.endStructure();
  return arg;
}

}  // namespace
}  // namespace vp::Sharing

// Q_DECLARE_METATYPE specialises a template of the global namespace, so the enclosing namespaces
// are closed before it and reopened after it.
Q_DECLARE_METATYPE(vp::Sharing::FilterRule)
Q_DECLARE_METATYPE(vp::Sharing::Filter)

namespace vp::Sharing {
namespace {

// Waits for the Response of one portal request. Responses are taken from
// every request object, before the call's answer names the handle, and
// matched once it is known: a quick portal may answer before its reply.
class PortalRequest : public QObject {
  Q_OBJECT
 public:
  // Lives on the heap and deletes itself in finish(); only a failed subscription leaves the
  // deletion to the creator. The context is held weakly, so its destruction silences the callback
  // without ending the request.
  PortalRequest(QObject* context, std::function<void(const ChooserAnswer&)> done)
      : context_(context), done_(std::move(done)) {}

  bool subscribe(QDBusConnection& bus) {
    // The empty path matches every request object, because the handle of this request is not known
    // yet. response() does the filtering by path.
    return bus.connect(kPortalService, QString(), QStringLiteral("org.freedesktop.portal.Request"),
                       QStringLiteral("Response"), this, SLOT(response(QDBusMessage)));
  }
  void handleIs(const QString& handle) {
    handle_ = handle;
    // An answer that came before the handle was known is delivered now; early answers under other
    // paths are ignored.
    if (early_.contains(handle_)) finish(early_.value(handle_));
  }
  void finish(const ChooserAnswer& answer) {
    // Makes sure the callback runs at most once, whichever of the reply, an early answer or a
    // later signal gets here first.
    if (finished_) return;
    finished_ = true;
    QDBusConnection::sessionBus().disconnect(kPortalService, QString(), QStringLiteral("org.freedesktop.portal.Request"),
                                             QStringLiteral("Response"), this, SLOT(response(QDBusMessage)));
    // Without a living context the callback is skipped, but the object still disconnects and
    // deletes itself.
    if (context_ && done_) done_(answer);
    deleteLater();
  }

 public slots:
  void response(const QDBusMessage& message) {
    const QList<QVariant> args = message.arguments();
    ChooserAnswer answer;
    // The signal carries a code and a result map: 0 is success, 1 is cancelled by the user, and
    // other codes become Failed.
    const uint code = args.value(0).toUInt();
    if (code == 0) {
      answer.kind = ChooserAnswer::Kind::Picked;
      QVariantMap results;
      if (args.size() > 1) qvariant_cast<QDBusArgument>(args.at(1)) >> results;
      const QVariant uris = results.value(QStringLiteral("uris"));
      QStringList list = uris.toStringList();
      // The list may arrive as a ready string list or still wrapped as a raw D-Bus argument; the
      // second form is unpacked only when the first gave nothing.
      if (list.isEmpty() && uris.canConvert<QDBusArgument>()) qvariant_cast<QDBusArgument>(uris) >> list;
      for (const QString& uri : list) answer.files << QUrl(uri);
    } else if (code == 1) {
      answer.kind = ChooserAnswer::Kind::Cancelled;
    } else {
      answer.kind = ChooserAnswer::Kind::Failed;
      answer.reason = QStringLiteral("The file chooser could not complete the request.");
    }
    // Until handleIs() has run, each answer is stored under its object path. After that, only the
    // path equal to the handle finishes this request and the rest are dropped.
    if (handle_.isEmpty())
      early_.insert(message.path(), answer);
    else if (message.path() == handle_)
      finish(answer);
  }

 private:
  QPointer<QObject> context_;
  std::function<void(const ChooserAnswer&)> done_;
  QString handle_;
  QHash<QString, ChooserAnswer> early_;
  bool finished_ = false;
};

// Other URLs have no local path to open or to pass to a command, so they are left out without a
// message.
QList<QUrl> localFiles(const QList<QUrl>& urls) {
  QList<QUrl> out;
  for (const QUrl& url : urls)
    if (url.isLocalFile()) out << url;
  return out;
}

}  // namespace

void chooseFiles(QObject* context, const QString& title, const QStringList& mimeTypes, bool multiple,
                 std::function<void(const ChooserAnswer&)> done) {
  // The static initialiser runs the registration once, on the first call. Element types come
  // before the lists of them, since a list's D-Bus signature is built from that of its element.
  static const int registered = [] {
    qDBusRegisterMetaType<FilterRule>();
    qDBusRegisterMetaType<QList<FilterRule>>();
    qDBusRegisterMetaType<Filter>();
    qDBusRegisterMetaType<QList<Filter>>();
    return 0;
  }();
  Q_UNUSED(registered);
  QPointer<QObject> guard(context);
  auto unavailable = [guard, done] {
    if (guard && done) done(ChooserAnswer{});
  };
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    // Queued rather than called directly, so the callback never runs inside chooseFiles() and
    // callers see the same order of events with or without a bus.
    QMetaObject::invokeMethod(qApp, unavailable, Qt::QueuedConnection);
    return;
  }
  auto* request = new PortalRequest(context, done);
  // Subscribing has to come before the call is sent, or a quick answer could be lost.
  if (!request->subscribe(bus)) {
    delete request;
    QMetaObject::invokeMethod(qApp, unavailable, Qt::QueuedConnection);
    return;
  }
  Filter filter{title, {}};
  for (const QString& type : mimeTypes) filter.rules << FilterRule{1, type};
  // The portal uses the token in the request's object path; the random number keeps requests
  // apart. Matching still relies on the handle the portal returns.
  const QString token = QStringLiteral("voidpane%1").arg(QRandomGenerator::global()->generate());
  QDBusMessage call = QDBusMessage::createMethodCall(kPortalService, kPortalPath,
                                                     QStringLiteral("org.freedesktop.portal.FileChooser"),
                                                     QStringLiteral("OpenFile"));
  QVariantMap options{{QStringLiteral("handle_token"), token}, {QStringLiteral("multiple"), multiple}};
  if (!mimeTypes.isEmpty()) options.insert(QStringLiteral("filters"), QVariant::fromValue(QList<Filter>{filter}));
  // The empty first argument is the parent window identifier, meaning that no parent is given.
  call << QString() << title << options;
  // The watcher is a child of the request, which is also the connection's context, so the lambda
  // cannot run with a deleted request.
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), request);
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, request,
                   [request](QDBusPendingCallWatcher* w) {
                     w->deleteLater();
                     const QDBusPendingReply<QDBusObjectPath> reply = *w;
                     if (reply.isError()) {
                       request->finish(ChooserAnswer{});  // the caller falls back
                       return;
                     }
                     request->handleIs(reply.value().path());
                   });
}

bool startCommand(const QString& program, const QStringList& arguments) {
  const QString found = QStandardPaths::findExecutable(program);
  if (found.isEmpty()) {
    print(QStringLiteral("cannot share: %1 is not installed").arg(program));
    return false;
  }
  QProcess process;
  process.setProgram(found);
  process.setArguments(arguments);
  // Detached programs get an empty standard input and so do not read from the terminal this
  // application may have been started in.
  process.setStandardInputFile(QProcess::nullDevice());
  // Success means only that the process started; its exit status is not followed. Being detached,
  // it outlives the local QProcess object.
  if (!process.startDetached()) {
    print(QStringLiteral("cannot share: %1 did not start").arg(program));
    return false;
  }
  return true;
}

void openWith(const QList<QUrl>& files) {
  for (const QUrl& file : localFiles(files)) {
    const QDBusUnixFileDescriptor fd = descriptorOf(file);
    // The file is captured by value because the fallback may run long after the loop has moved on.
    auto fallback = [file] { startCommand(QStringLiteral("xdg-open"), {file.toLocalFile()}); };
    // A file that cannot be opened is skipped altogether, without trying xdg-open; the remaining
    // files are still handled, each with its own portal call.
    if (!fd.isValid()) {
      print(QStringLiteral("cannot open %1").arg(file.toLocalFile()));
      continue;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(kPortalService, kPortalPath,
                                                       QStringLiteral("org.freedesktop.portal.OpenURI"),
                                                       QStringLiteral("OpenFile"));
    call << QString() << QVariant::fromValue(fd)
         << QVariantMap{{QStringLiteral("ask"), true}};
    callPortal(call, fallback);
  }
}

void composeEmail(const QList<QUrl>& files) {
  static const int registered = [] {
    // Qt knows a single file descriptor by itself, but a list of them has to be registered before
    // it can be put in a message.
    qDBusRegisterMetaType<QList<QDBusUnixFileDescriptor>>();
    return 0;
  }();
  Q_UNUSED(registered);
  const QList<QUrl> attached = localFiles(files);
  // Both lists grow together so that the portal and xdg-email attach the same files: with a.jpg,
  // an unreadable b.jpg and c.jpg, the portal gets two descriptors and the command gets "--attach
  // a.jpg --attach c.jpg".
  QList<QDBusUnixFileDescriptor> fds;
  QStringList arguments;
  for (const QUrl& file : attached) {
    const QDBusUnixFileDescriptor fd = descriptorOf(file);
    if (!fd.isValid()) {
      print(QStringLiteral("cannot attach %1").arg(file.toLocalFile()));
      continue;
    }
    fds << fd;
    arguments << QStringLiteral("--attach") << file.toLocalFile();
  }
  QDBusMessage call = QDBusMessage::createMethodCall(kPortalService, kPortalPath,
                                                     QStringLiteral("org.freedesktop.portal.Email"),
                                                     QStringLiteral("ComposeEmail"));
  call << QString() << QVariantMap{{QStringLiteral("attachment_fds"), QVariant::fromValue(fds)}};
  callPortal(call, [arguments] { startCommand(QStringLiteral("xdg-email"), arguments); });
}

QMimeData* mimeDataForFiles(const QList<QUrl>& files, const std::optional<QByteArray>& jpeg) {
  // The object has no parent: it belongs to the caller until it is handed on, as copyToClipboard()
  // does, where the clipboard takes ownership.
  auto* data = new QMimeData;
  data->setUrls(files);
  QByteArray copied = "copy";
  for (const QUrl& file : files) copied += '\n' + file.toEncoded();
  data->setData(QStringLiteral("x-special/gnome-copied-files"), copied);
  if (jpeg) data->setData(QStringLiteral("image/jpeg"), *jpeg);
  return data;
}

void copyToClipboard(const QList<QUrl>& files, const std::optional<QByteArray>& jpeg) {
  QGuiApplication::clipboard()->setMimeData(mimeDataForFiles(files, jpeg));
}

QString privateShareFolder() {
  const QString folder = Folders::caches() + QStringLiteral("/Shared");
  QDir().mkpath(folder);
  // Only the user reads what is kept here, whatever the umask made of it.
  ::chmod(QFile::encodeName(folder).constData(), 0700);
  return folder;
}

QList<QUrl> writeJpegItems(const QList<QByteArray>& items) {
  QList<QUrl> written;
  const QString folder = privateShareFolder();
  // The counter is shared by all items, so names already tried are not tried again. With
  // image-1.jpg present, two items become image-2.jpg and image-3.jpg.
  int next = 1;
  for (const QByteArray& bytes : items) {
    for (;; ++next) {
      const QString path = QStringLiteral("%1/image-%2.jpg").arg(folder).arg(next);
      try {
        // The write itself reports a taken name, which leaves no gap between a check and the write
        // in which another program could create the file.
        writeFileAtomically(path, bytes, AtomicWriteMode::NoReplace);
        written << QUrl::fromLocalFile(path);
        ++next;
        break;
      } catch (const DomainError& e) {
        if (e.domain() == DomainError::posixDomain && e.code() == EEXIST) continue;  // taken: try the next name
        print(QStringLiteral("cannot write a shared image: ") + e.localizedDescription());
        // Any other error gives up on this item only. The counter stays where it is, so the next
        // item tries the same number.
        break;
      }
    }
  }
  return written;
}

}  // namespace vp::Sharing

#include "Sharing.moc"
