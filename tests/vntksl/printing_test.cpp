// Printer lookups against a private CUPS scheduler with two queues, and the
// print panel's reply.
#include "vntksl/VNTKSL_Printing.h"

#include "TestSupport.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QPrintDialog>
#include <QPointer>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/prctl.h>

using namespace vntksl;

namespace {

// The NickName matters to the tests: its text, with the 1.0 at the end, comes back as the
// printer's make and model, and the lookups by type use it.
const QByteArray kPpd = R"PPD(*PPD-Adobe: "4.3"
*FormatVersion: "4.3"
*FileVersion: "1.0"
*LanguageVersion: English
*LanguageEncoding: ISOLatin1
*PCFileName: "VPTEST.PPD"
*Manufacturer: "Voidpane"
*Product: "(Test Printer)"
*ModelName: "Voidpane Test Printer"
*ShortNickName: "Voidpane Test Printer"
*NickName: "Voidpane Test Printer 1.0"
*PSVersion: "(3010.000) 0"
*LanguageLevel: "3"
*ColorDevice: False
*DefaultColorSpace: Gray
*FileSystem: False
*Throughput: "1"
*OpenUI *PageSize: PickOne
*OrderDependency: 10 AnySetup *PageSize
*DefaultPageSize: A4
*PageSize A4/A4: "<</PageSize[595 842]>>setpagedevice"
*CloseUI: *PageSize
*DefaultImageableArea: A4
*ImageableArea A4/A4: "0 0 595 842"
*DefaultPaperDimension: A4
*PaperDimension A4/A4: "595 842"
)PPD";

// A CUPS scheduler of this test process on a socket in a temporary folder.
class PrivateCups {
 public:
  // Gives an empty string once the scheduler answers, else the reason why it doesn't. The
  // configuration has to be on disk before the daemon starts, and CUPS_SERVER has to be set before
  // the first client asks.
  QString start() {
    if (!folder_.isValid()) return QStringLiteral("no temporary folder");
    const QString d = folder_.path();
    for (const char* sub : {"conf", "spool", "cache", "state", "log", "tmp"}) QDir().mkpath(d + '/' + sub);
    // QTemporaryDir makes its folder for the owner alone. Mode 0755 lets processes of another user
    // pass through to the files and the socket below it.
    QFile::setPermissions(d, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                 QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                 QFileDevice::ExeOther);
    socket_ = d + "/cups.sock";
    // The socket is the only Listen line, so no network port is opened. The /admin location is
    // open as well because lpadmin sends its requests there.
    const QByteArray conf = "Listen " + socket_.toUtf8() +
                            "\nLogLevel warn\nWebInterface No\nBrowsing No\n"
                            "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                            "<Location /admin>\n  Order allow,deny\n  Allow all\n</Location>\n";
    const QByteArray files = "ServerRoot " + d.toUtf8() + "/conf\nRequestRoot " + d.toUtf8() + "/spool\nCacheDir " +
                             d.toUtf8() + "/cache\nStateDir " + d.toUtf8() + "/state\nTempDir " + d.toUtf8() +
                             "/tmp\nAccessLog " + d.toUtf8() + "/log/access_log\nErrorLog " + d.toUtf8() +
                             "/log/error_log\nPageLog " + d.toUtf8() + "/log/page_log\nFileDevice Yes\n";
    if (!write(d + "/conf/cupsd.conf", conf) || !write(d + "/conf/cups-files.conf", files) ||
        !write(d + "/test.ppd", kPpd))
      return QStringLiteral("cannot write the configuration");
    // Runs in the child before cupsd is executed: the kernel then kills the daemon if the test
    // process dies without reaching the destructor.
    daemon_.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGKILL); });
    daemon_.setProcessChannelMode(QProcess::MergedChannels);
    // With -f the daemon stays in the foreground. Otherwise it would fork away, and daemon_ could
    // neither watch nor stop it.
    daemon_.start(QStringLiteral("cupsd"), {QStringLiteral("-f"), QStringLiteral("-c"), d + "/conf/cupsd.conf",
                                            QStringLiteral("-s"), d + "/conf/cups-files.conf"});
    if (!daemon_.waitForStarted(10000)) return QStringLiteral("cupsd did not start: %1").arg(daemon_.errorString());
    // Read by the CUPS library in this process and inherited by lpstat and lpadmin, so all of them
    // talk to the private socket.
    qputenv("CUPS_SERVER", socket_.toUtf8());
    QDeadlineTimer deadline(30000);
    // A started process is not yet a listening one, so lpstat is asked until it prints this
    // phrase. The loop gives up early if the daemon has ended, and the failure text then carries
    // what it printed.
    while (run(QStringLiteral("lpstat"), {QStringLiteral("-r")}) != QLatin1String("scheduler is running")) {
      if (daemon_.state() == QProcess::NotRunning || deadline.hasExpired())
        return QStringLiteral("cupsd is not answering: %1").arg(QString::fromUtf8(daemon_.readAll()));
      daemon_.waitForReadyRead(50);
    }
    return QString();
  }

  // lpadmin with these arguments: empty on success, else its complaint.
  QString lpadmin(const QStringList& arguments) {
    QProcess p;
    p.start(QStringLiteral("lpadmin"), arguments);
    // waitForFinished is also false when the program could not be started, so a missing lpadmin is
    // reported as a failure too.
    if (!p.waitForFinished(30000) || p.exitCode() != 0)
      return QStringLiteral("lpadmin %1: %2").arg(arguments.join(' '), QString::fromUtf8(p.readAllStandardError()));
    return QString();
  }

  QString ppd() const { return folder_.path() + "/test.ppd"; }

  // Asks the daemon to end, and kills it after 5 s. This body runs before the members are
  // destroyed, so the daemon is stopped before folder_ removes the files under it.
  ~PrivateCups() {
    if (daemon_.state() == QProcess::NotRunning) return;
    daemon_.terminate();
    if (!daemon_.waitForFinished(5000)) daemon_.kill();
    daemon_.waitForFinished(5000);
  }

 private:
  static bool write(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
  }
  // Exit status and timeout are left out of the result: a failed run just gives text other than
  // what start() waits for, and is tried again.
  static QString run(const QString& program, const QStringList& arguments) {
    QProcess p;
    p.start(program, arguments);
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
  }
  QTemporaryDir folder_{QDir::tempPath() + QStringLiteral("/vp-cups-XXXXXX")};
  QString socket_;
  QProcess daemon_;
};

// One scheduler serves all tests of the suite, as starting it is slow. A setup failure does not
// fail the tests; SetUp skips each of them with the stored reason.
class Printers : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    cups = new PrivateCups;
    // Each later step runs only while failure is empty, so the first reason is kept. Only
    // frontdesk gets the PPD; backroom is made without one, and the test below therefore checks no
    // type for it.
    failure = cups->start();
    if (failure.isEmpty())
      failure = cups->lpadmin({"-p", "frontdesk", "-E", "-v", "file:///dev/null", "-D", "Front Desk", "-P", cups->ppd()});
    if (failure.isEmpty())
      failure = cups->lpadmin({"-p", "backroom", "-E", "-v", "file:///dev/null", "-D", "Back Room"});
  }
  static void TearDownTestSuite() {
    delete cups;
    cups = nullptr;
  }
  void SetUp() override {
    if (!failure.isEmpty()) GTEST_SKIP() << "no private CUPS scheduler: " << failure.toStdString();
  }
  static inline PrivateCups* cups = nullptr;
  static inline QString failure;
};

}  // namespace

TEST_F(Printers, LookupsByQueueNameAndMakeAndModel) {
  struct Printer {
    QString queue, name, type;
  };
  QList<Printer> seen;
  iteratePMPrinters([&](const QPrinterInfo& p, const QString& queue, const QString& name, const QString& type) {
    EXPECT_EQ(p.printerName(), queue);
    seen.append({queue, name, type});
    return true;
  });
  ASSERT_EQ(seen.size(), 2);
  // The order of the list is not relied on: the two printers are told apart by queue name.
  const Printer front = seen.at(0).queue == QLatin1String("frontdesk") ? seen.at(0) : seen.at(1);
  const Printer back = seen.at(0).queue == QLatin1String("backroom") ? seen.at(0) : seen.at(1);
  EXPECT_EQ(front.name, QStringLiteral("Front Desk"));
  EXPECT_EQ(front.type, QStringLiteral("Voidpane Test Printer 1.0"));
  EXPECT_EQ(back.name, QStringLiteral("Back Room"));

  // Stopping after the first printer.
  int visits = 0;
  // The callback's result says whether to go on. On the first printer visits becomes 1, 1 < 1 is
  // false, and the second printer is not visited.
  iteratePMPrinters([&](const QPrinterInfo&, const QString&, const QString&, const QString&) { return ++visits < 1; });
  EXPECT_EQ(visits, 1);

  struct Case {
    const char* name;
    QVariantMap options;
    QString found;  // the queue, or empty for none
  };
  // The queue is tried first, then the name, then the type, and a key without a match passes on to
  // the next. With queue "nowhere" and name "Front Desk" the result is frontdesk; with "nowhere"
  // alone there is none.
  const Case cases[] = {
      {"queue", {{kPrinterQueueKey, "backroom"}}, "backroom"},
      {"name", {{kPrinterNameKey, "Front Desk"}}, "frontdesk"},
      {"make and model", {{kPrinterTypeKey, "Voidpane Test Printer 1.0"}}, "frontdesk"},
      {"queue before name", {{kPrinterQueueKey, "backroom"}, {kPrinterNameKey, "Front Desk"}}, "backroom"},
      {"name before type", {{kPrinterNameKey, "Back Room"}, {kPrinterTypeKey, "Voidpane Test Printer 1.0"}}, "backroom"},
      {"an unknown queue falls to the name", {{kPrinterQueueKey, "nowhere"}, {kPrinterNameKey, "Front Desk"}}, "frontdesk"},
      {"no match", {{kPrinterQueueKey, "nowhere"}}, ""},
      {"empty texts", {{kPrinterQueueKey, ""}, {kPrinterNameKey, ""}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<QPrinterInfo> p = printerForOptions(c.options);
    // No printer is turned into a null QString, which compares equal to the empty text in the
    // table.
    EXPECT_EQ(p ? p->printerName() : QString(), c.found);
  }
  EXPECT_EQ(printerForPrinterID("frontdesk")->description(), QStringLiteral("Front Desk"));
  EXPECT_EQ(printerForPrinterName("Back Room")->printerName(), QStringLiteral("backroom"));
  EXPECT_EQ(printerForPrinterType("Voidpane Test Printer 1.0")->printerName(), QStringLiteral("frontdesk"));
}

TEST(PrinterList, EmptyOptionsReadNoListAndAMissingListFindsNothing) {
  int reads = 0;
  // Replaces the printer list by one that counts its reads and has nothing to give, so this test
  // needs no scheduler.
  setPrinterListSource([&]() -> std::optional<QList<QPrinterInfo>> {
    ++reads;
    return std::nullopt;
  });
  EXPECT_FALSE(printerForOptions({}));
  EXPECT_FALSE(printerForOptions({{kPrinterQueueKey, ""}, {kPrinterNameKey, ""}, {kPrinterTypeKey, ""}}));
  // Empty texts count as no criteria, so both calls above answer before the list is read.
  EXPECT_EQ(reads, 0);
  EXPECT_FALSE(printerForPrinterName("Front Desk"));
  EXPECT_EQ(reads, 1);
  // The source refers to the local counter and has to be taken out before this test returns.
  setPrinterListSource({});
}

TEST(PrintPanel, RepliesWithItsResult) {
  QWidget window;
  window.show();
  // 1 is the reply for an accepted panel, 0 for a rejected one. The -1 below is neither, so it
  // shows that no reply has come yet.
  for (const int expected : {1, 0}) {
    SCOPED_TRACE(expected);
    QPrinter printer;
    int result = -1;
    beginSheetWithPrintInfo(&printer, &window, [&](int r) { result = r; });
    auto* panel = window.findChild<QPrintDialog*>();
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(panel->windowModality(), Qt::WindowModal);
    // The call has returned with the panel open and the callback not yet run: it does not block.
    EXPECT_EQ(result, -1);
    if (expected == 1)
      panel->accept();
    else
      panel->reject();
    ASSERT_TRUE(vptest::waitUntil([&] { return result == expected; }));
    QPointer<QPrintDialog> gone(panel);
    // The panel must be gone before the next pass, or findChild could return the old one, and
    // before printer goes out of scope. Deferred deletions are sent by hand because plain event
    // processing leaves them waiting.
    ASSERT_TRUE(vptest::waitUntil([&] {
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      return gone.isNull();
    }));
  }
}
