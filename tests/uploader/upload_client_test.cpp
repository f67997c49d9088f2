// The multipart upload client against real local servers.
#include "UploaderTestUtil.h"

#include "uploader/HttpSession.h"
#include "uploader/ImageUploaderWithProgressNEW.h"
#include "uploader/MultipartBody.h"
#include "uploader/UploadStatsManager.h"
#include "platform/MainQueue.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <cerrno>
#include <cstring>

#include <unistd.h>

#include <gtest/gtest.h>

using namespace vp;
using namespace uptest;

namespace {

class UploadClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = vptest::freshFolder(QStringLiteral("client"));
    UserDefaults::standard().remove(QStringLiteral("prefDefaultUploadXMLData"));
    UserDefaults::standard().remove(QStringLiteral("prefAccountSettings1"));
    UploadStatsManager::shared().resetForTesting();
  }

  std::shared_ptr<ImageUploaderWithProgressNEW> client(const std::string& url, double timeout = 66.0) {
    saveProfile(url, 8, 0, timeout);
    auto profile = *MyProfileSettings::loadFromUserDefaults(QStringLiteral("prefAccount1"));
    return ImageUploaderWithProgressNEW::create(QUrl(QString::fromStdString(url)), profile);
  }

  static bool ended(const UploadItemPtr& item) {
    const auto k = item->state().kind();
    return k == UploadState::Kind::success || k == UploadState::Kind::failed;
  }

  UploadItemPtr uploadOne(const std::shared_ptr<ImageUploaderWithProgressNEW>& c, const QString& name,
                          int size = 4096) {
    auto item = UploadItem::make(QUrl::fromLocalFile(writePhoto(folder, name, size)));
    c->upload(item);
    EXPECT_TRUE(vptest::waitUntil([&] { return ended(item); }, 20000)) << name.toStdString();
    return item;
  }

  QString folder;
};

TEST_F(UploadClientTest, SendsTheMultipartFormByteForByte) {
  RecordingServer server;
  UserDefaults::standard().set(QStringLiteral("prefDefaultUploadXMLData"),
                               QStringLiteral("<a code=\"[CODE]\" e=\"[EMAIL]\">[ACCOUNT]/[LOCATION]</a>"));
  auto c = client(server.url());
  const QString path = writePhoto(folder, QStringLiteral("ABC_0001.JPG"), 300000);
  auto item = UploadItem::make(QUrl::fromLocalFile(path));
  vptest::CapturedOutput out;
  c->upload(item);
  ASSERT_TRUE(vptest::waitUntil([&] { return ended(item); }, 20000));

  ASSERT_TRUE(server.violations().empty()) << server.violations().front();
  EXPECT_EQ(item->state().kind(), UploadState::Kind::success) << item->state().error().text().toStdString();
  ASSERT_EQ(server.accepted().size(), 1u);
  const ReceivedPhoto got = server.accepted().front();
  EXPECT_EQ(got.fileName, "ABC_0001.JPG");
  EXPECT_EQ(got.contentType, "image/jpg");
  EXPECT_EQ(got.sha256, sha256OfFile(path));
  EXPECT_EQ(got.xmlFileName, "ABC_0001.JPG.xml");
  EXPECT_EQ(*got.xml, "<a code=\"ABC\" e=\"" + kUploadTemplateEmail.toStdString() + "\">acct/loc</a>");
  EXPECT_EQ(got.boundary.size(), 36u);
  EXPECT_EQ(QString::fromStdString(got.boundary), QString::fromStdString(got.boundary).toUpper());
  const auto headers = server.lastHeaders();
  EXPECT_EQ(headers.at("Connection"), "close");
  EXPECT_EQ(headers.at("HTTP-Version"), "HTTP/1.1");

  // What the item reports afterwards.
  EXPECT_DOUBLE_EQ(item->progress(), 1.0);
  EXPECT_EQ(item->bytesSent(), item->totalBytes());
  EXPECT_GT(item->totalBytes(), 300000);
  ASSERT_TRUE(item->startDate && item->endDate);
  EXPECT_EQ(UploadStatsManager::shared().totalUploads(), 1);
  EXPECT_TRUE(out.contains(QStringLiteral("\u2705 upload succeeded, server said:\nOK")));
}

// The password of the upload address reaches the server, never a printed
// line: every line that shows the address shows "***" in its place.
TEST_F(UploadClientTest, PrintedLinesNeverHoldTheAddressPassword) {
  RecordingServer server;
  std::string url = server.url();
  url.insert(url.find("//") + 2, "user:s3cr%40t@");
  vptest::CapturedOutput out;
  auto c = client(url);
  auto item = uploadOne(c, QStringLiteral("p.jpg"));
  EXPECT_EQ(item->state().kind(), UploadState::Kind::success) << item->state().error().text().toStdString();
  EXPECT_TRUE(out.contains(QStringLiteral("user:***@127.0.0.1"))) << out.lines().join("\n").toStdString();
  for (const QString& line : out.lines()) {
    EXPECT_FALSE(line.contains("s3cr")) << line.toStdString();
  }
}

TEST_F(UploadClientTest, StatusDecidesTheOutcome) {
  RecordingServer server;
  server.setResponseBody("why not");
  auto c = client(server.url());
  struct Case {
    int status;
    bool success;
  };
  for (const Case& tc : {Case{200, true}, Case{204, true}, Case{299, true}, Case{199, false}, Case{300, false}, Case{302, false},
                         Case{404, false}, Case{500, false}}) {
    server.setStatusRule([s = tc.status](const std::string&, int) { return s; });
    auto item = uploadOne(c, QStringLiteral("s%1.jpg").arg(tc.status));
    if (tc.success) {
      EXPECT_EQ(item->state().kind(), UploadState::Kind::success) << tc.status;
    } else {
      ASSERT_EQ(item->state().kind(), UploadState::Kind::failed) << tc.status;
      const UploaderError& e = item->state().error();
      EXPECT_EQ(e.domain, "uploader");
      EXPECT_EQ(e.code, tc.status);
      EXPECT_EQ(e.description, localizedStringForStatusCode(tc.status));
      if (tc.status >= 300 && tc.status != 302) {  // no body with 1xx, none needed with 302
        EXPECT_EQ(e.userInfo.value("responseBody").toString(), "why not") << tc.status;
      }
    }
  }
}

// A 303 says the upload was taken: it is followed with a GET, whose answer
// decides. 307 and 308 send the upload again, five hops at most. 301 and 302
// fail unfollowed: followed, they would become a GET without the photo.
TEST_F(UploadClientTest, RedirectsOfAnUpload) {
  struct Case {
    std::string path;
    bool success;
    int code;         // of the failure
    int landingGets;  // GETs that followed a 303
    int redirects;    // redirect answers given
  };
  const Case cases[] = {
      {"/redirect/303", true, 0, 1, 1},
      {"/redirect/301", false, 301, 0, 1},
      {"/redirect/302", false, 302, 0, 1},
      {"/redirect/307?to=/upload", true, 0, 0, 1},
      {"/redirect/308?to=/upload", true, 0, 0, 1},
      {"/hops/4", true, 0, 0, 5},
      {"/hops/5", false, 307, 0, 6},
      {"/redirect/308?to=ftp://127.0.0.1/upload", false, 308, 0, 1},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.path);
    RecordingServer server;
    auto c = client(server.url(tc.path));
    const QString name = QStringLiteral("redirected.jpg");
    // Several of libcurl's upload buffers: a repeat must read the file again
    // from its first byte.
    auto item = uploadOne(c, name, 1500000);
    ASSERT_EQ(item->state().kind(), tc.success ? UploadState::Kind::success : UploadState::Kind::failed)
        << item->state().error().text().toStdString();
    EXPECT_EQ(server.landingGets(), tc.landingGets);
    EXPECT_EQ(server.redirects(), tc.redirects);
    if (!tc.success) {
      EXPECT_EQ(item->state().error().domain, "uploader");
      EXPECT_EQ(item->state().error().code, tc.code);
      EXPECT_EQ(server.accepted().size(), 0u);
      continue;
    }
    EXPECT_EQ(item->bytesSent(), item->totalBytes());
    if (tc.landingGets) {  // the GET carries no form
      EXPECT_EQ(server.landingHeaders().count("Content-Type"), 0u);
      EXPECT_EQ(server.requestCount(), 0);
    } else {  // the photo arrived whole at the end of the chain
      ASSERT_EQ(server.accepted().size(), 1u);
      EXPECT_EQ(server.accepted().front().sha256, sha256OfFile(item->fileURL.toLocalFile()));
      EXPECT_TRUE(server.violations().empty());
    }
  }
}

// A photo goes only to the server of its upload URL: a redirect to another
// (the same host on another port) fails the upload with both addresses
// named, and the other server gets nothing, not even a connection's worth of
// request. Within the server, an absolute Location is followed as a
// relative one is.
TEST_F(UploadClientTest, RedirectsToAnotherServerFailTheUploadAndSendItNothing) {
  RecordingServer other;
  for (const int status : {303, 307, 308}) {
    SCOPED_TRACE(status);
    RecordingServer server;
    const std::string elsewhere = other.url(status == 303 ? "/landing" : "/upload");
    const std::string from = server.url("/redirect/" + std::to_string(status));
    auto c = client(from + "?to=" + elsewhere);
    auto item = uploadOne(c, QStringLiteral("elsewhere.jpg"), 1500000);
    ASSERT_EQ(item->state().kind(), UploadState::Kind::failed);
    const QString why = item->state().error().description;
    EXPECT_TRUE(why.contains(QString::fromStdString(from))) << why.toStdString();
    EXPECT_TRUE(why.contains(QString::fromStdString(elsewhere))) << why.toStdString();
    EXPECT_EQ(server.redirects(), 1);
    EXPECT_EQ(server.accepted().size(), 0u);
  }
  EXPECT_EQ(other.requestCount(), 0);
  EXPECT_EQ(other.landingGets(), 0);
  EXPECT_TRUE(other.all().empty());

  for (const int status : {307, 308}) {
    SCOPED_TRACE(status);
    RecordingServer server;
    auto c = client(server.url("/redirect/" + std::to_string(status)) + "?to=" + server.url());
    auto item = uploadOne(c, QStringLiteral("same.jpg"), 1500000);
    ASSERT_EQ(item->state().kind(), UploadState::Kind::success) << item->state().error().text().toStdString();
    ASSERT_EQ(server.accepted().size(), 1u);
    EXPECT_EQ(server.accepted().front().sha256, sha256OfFile(item->fileURL.toLocalFile()));
  }
}

TEST(UploadProgress, IsTheQuotientOrZeroWhenNothingIsExpected) {
  auto item = UploadItem::make(QUrl::fromLocalFile(QStringLiteral("/nowhere/p.jpg")));
  struct Case {
    qint64 sent, expected;
    double progress;
  };
  for (const Case& tc : {Case{50, 200, 0.25}, Case{0, 0, 0.0}, Case{200, 200, 1.0}, Case{7, 0, 0.0}}) {
    item->progress = 0.5;  // whatever came before
    ImageUploaderWithProgressNEW::reportProgress(item, tc.sent, tc.expected);
    EXPECT_TRUE(vptest::waitUntil([&] { return item->progress() == tc.progress; })) << tc.sent << "/" << tc.expected;
    EXPECT_EQ(item->bytesSent(), tc.sent);
    EXPECT_EQ(item->totalBytes(), tc.expected);
  }
}

TEST(UploadRedirects, FollowedOnlyWithinTheOrigin) {
  const QUrl http(QStringLiteral("http://a.example/upload")), https(QStringLiteral("https://a.example/upload"));
  struct Case {
    int status;
    QUrl from;
    const char* to;
    Redirect expected;
  };
  const Case cases[] = {
      {303, http, "http://a.example/done", Redirect::AsGet},
      {307, http, "http://A.example:80/up", Redirect::Repeat},
      {308, https, "https://a.example:443/up", Redirect::Repeat},
      {307, http, "http://a.example:8080/up", Redirect::OtherOrigin},
      {307, http, "https://a.example/up", Redirect::OtherOrigin},
      {308, https, "https://b.example/up", Redirect::OtherOrigin},
      {303, http, "http://b.example/done", Redirect::OtherOrigin},
      {307, https, "http://a.example/up", Redirect::OtherOrigin},
      {303, https, "http://a.example/done", Redirect::OtherOrigin},
      {308, http, "ftp://a.example/up", Redirect::None},
      {307, http, "file:///etc/passwd", Redirect::None},
      {301, http, "http://a.example/up", Redirect::None},
      {302, http, "http://a.example/up", Redirect::None},
      {200, http, "http://a.example/up", Redirect::None},
  };
  for (const Case& tc : cases)
    EXPECT_EQ(redirectFor(tc.status, tc.from, QUrl(QString::fromLatin1(tc.to))), tc.expected)
        << tc.status << " " << tc.from.toString().toStdString() << " -> " << tc.to;
}
TEST_F(UploadClientTest, TransportFailuresFailTheItem) {
  {  // a 200 status line, then the answer breaks off
    RecordingServer server;
    server.setStatusRule([](const std::string&, int) { return RecordingServer::kDrop; });
    auto c = client(server.url());
    auto item = uploadOne(c, QStringLiteral("dropped.jpg"));
    ASSERT_EQ(item->state().kind(), UploadState::Kind::failed);
    EXPECT_EQ(item->state().error().domain, "NSURLErrorDomain");
  }
  {  // nothing listens
    auto c = client("http://127.0.0.1:" + std::to_string(closedPort()) + "/upload");
    auto item = uploadOne(c, QStringLiteral("closed.jpg"));
    ASSERT_EQ(item->state().kind(), UploadState::Kind::failed);
    EXPECT_EQ(item->state().error().code, -1004);
  }
  {  // reset after 1000 bytes of a 200 KB body
    FaultServer reset(1000);
    auto c = client(reset.url());
    auto item = uploadOne(c, QStringLiteral("reset.jpg"), 200000);
    EXPECT_EQ(item->state().kind(), UploadState::Kind::failed);
  }
  {  // never answers: the profile's time-out ends it
    FaultServer silent(-1);
    auto c = client(silent.url(), 0.5);
    auto item = uploadOne(c, QStringLiteral("silent.jpg"));
    ASSERT_EQ(item->state().kind(), UploadState::Kind::failed);
    EXPECT_EQ(item->state().error().code, -1001);
  }
}

// The time-out is for a transfer that stands still, not for a slow one: an
// answer that keeps coming, slowly, is read to its end although it takes
// more than twice the time-out.
TEST_F(UploadClientTest, SlowAnswerIsNotCutOffByTheTimeOut) {
  FaultServer slow(FaultServer::SlowAnswer{12, 200});
  auto c = client(slow.url(), 1.0);
  QElapsedTimer clock;
  clock.start();
  auto item = uploadOne(c, QStringLiteral("slow.jpg"));
  EXPECT_EQ(item->state().kind(), UploadState::Kind::success) << item->state().error().text().toStdString();
  // The server marks its answer sent after its last byte is on the wire,
  // which the client may have read by then.
  EXPECT_TRUE(vptest::waitUntil([&] { return slow.answered(); }, 10000));
  EXPECT_GT(clock.elapsed(), 2000);
}

TEST_F(UploadClientTest, OnlyHttpAndHttpsAreSent) {
  auto c = client("ftp://127.0.0.1/upload");
  auto item = uploadOne(c, QStringLiteral("ftp.jpg"));
  ASSERT_EQ(item->state().kind(), UploadState::Kind::failed);
  EXPECT_EQ(item->state().error().code, -1002);
}

TEST_F(UploadClientTest, MissingFileFailsWithoutTraffic) {
  RecordingServer server;
  auto c = client(server.url());
  auto item = UploadItem::make(QUrl::fromLocalFile(folder + "/nope.jpg"));
  c->upload(item);
  ASSERT_TRUE(vptest::waitUntil([&] { return ended(item); }));
  EXPECT_EQ(item->state().error().domain, "uploader");
  EXPECT_EQ(item->state().error().code, 0);
  EXPECT_EQ(item->state().error().description, "Cannot form body");
  // The reason a user reads names the file and why it could not be read.
  EXPECT_EQ(item->state().error().reason(),
            "Cannot form body: " + folder + "/nope.jpg: " + QString::fromLocal8Bit(std::strerror(ENOENT)));
  EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(UploadClientTest, OneConnectionPerUploadAndEachItemGetsItsOwnOutcome) {
  RecordingServer server;
  server.hold();
  server.setStatusRule([](const std::string& name, int) { return name.rfind("bad", 0) == 0 ? 500 : 200; });
  auto c = client(server.url());
  std::vector<UploadItemPtr> items;
  for (int i = 0; i < 12; ++i) {
    auto item = UploadItem::make(
        QUrl::fromLocalFile(writePhoto(folder, QStringLiteral("%1%2.jpg").arg(i % 3 ? "ok" : "bad").arg(i))));
    items.push_back(item);
    c->upload(item);
  }
  // All twelve are in flight at once, well past a single connection pool's six.
  EXPECT_TRUE(vptest::waitUntil([&] { return server.inFlight() == 12; }, 20000)) << server.inFlight();
  server.release();
  ASSERT_TRUE(vptest::waitUntil([&] { return std::all_of(items.begin(), items.end(), ended); }, 20000));
  for (int i = 0; i < 12; ++i)
    EXPECT_EQ(items[i]->state().kind(), i % 3 ? UploadState::Kind::success : UploadState::Kind::failed) << i;
  EXPECT_EQ(server.peakInFlight(), 12);
}

// Transfers run on the client's network thread, yet every item is changed
// on the main thread only, and in order: "uploading" first, then its one
// outcome, with no progress after it, whether the upload succeeded, was
// refused or broke off.
TEST_F(UploadClientTest, ItemsChangeOnTheMainThreadUploadingFirstThenTheOutcome) {
  RecordingServer server;
  server.setStatusRule([](const std::string& name, int) {
    switch (name[0]) {
      case 'r': return 500;
      case 'd': return RecordingServer::kDrop;
      default: return 200;
    }
  });
  auto c = client(server.url());
  struct Seen {
    std::vector<UploadState::Kind> states;
    int progressAfterOutcome = 0;
    int offMainThread = 0;
  };
  std::vector<UploadItemPtr> items;
  std::vector<std::shared_ptr<Seen>> seen;
  CancellableSet subscriptions;
  const QString kinds = QStringLiteral("ord");
  for (int i = 0; i < 90; ++i) {
    auto item = UploadItem::make(QUrl::fromLocalFile(
        writePhoto(folder, QStringLiteral("%1%2.jpg").arg(kinds[i % 3]).arg(i), 64 * 1024 + i)));
    auto s = std::make_shared<Seen>();
    auto over = [s] {
      return !s->states.empty() &&
             (s->states.back() == UploadState::Kind::success || s->states.back() == UploadState::Kind::failed);
    };
    auto onMain = [s] { s->offMainThread += QThread::currentThread() != qApp->thread(); };
    subscriptions.insert(item->state.sink([s, onMain](const UploadState& st) {
      onMain();
      s->states.push_back(st.kind());
    }));
    subscriptions.insert(item->bytesSent.sink([s, over, onMain](qint64) {
      onMain();
      s->progressAfterOutcome += over();
    }));
    items.push_back(item);
    seen.push_back(s);
    c->upload(item);
  }
  ASSERT_TRUE(vptest::waitUntil([&] { return std::all_of(items.begin(), items.end(), ended); }, 30000));
  // Anything still on its way to the main queue lands too.
  ASSERT_TRUE(vptest::waitUntil([&] { return MainQueue::pending() == 0; }));
  using K = UploadState::Kind;
  for (int i = 0; i < 90; ++i) {
    const K outcome = i % 3 == 0 ? K::success : K::failed;
    EXPECT_EQ(seen[i]->states, (std::vector<K>{K::waiting, K::uploading, outcome})) << i;
    EXPECT_EQ(seen[i]->progressAfterOutcome, 0) << i;
    EXPECT_EQ(seen[i]->offMainThread, 0) << i;
  }
}

// However many uploads run, one host gets at most twenty connections; the
// rest wait their turn and are sent.
TEST_F(UploadClientTest, AtMostTwentyConnectionsToOneHost) {
  RecordingServer server;
  server.hold();
  auto c = client(server.url());
  std::vector<UploadItemPtr> items;
  for (int i = 0; i < 26; ++i) {
    items.push_back(UploadItem::make(QUrl::fromLocalFile(writePhoto(folder, QStringLiteral("many%1.jpg").arg(i)))));
    c->upload(items.back());
  }
  EXPECT_TRUE(vptest::waitUntil([&] { return server.inFlight() >= 20; }, 20000)) << server.inFlight();
  server.release();
  ASSERT_TRUE(vptest::waitUntil([&] { return std::all_of(items.begin(), items.end(), ended); }, 30000));
  for (const auto& item : items)
    EXPECT_EQ(item->state().kind(), UploadState::Kind::success) << item->state().error().text().toStdString();
  EXPECT_EQ(server.peakInFlight(), 20);
  EXPECT_EQ(server.accepted().size(), items.size());
}

// Uploads beyond the twenty connections wait for one without their
// time-out running: with six rounds of slow answers the last ones wait
// longer than the time-out, and each is still sent and succeeds.
TEST_F(UploadClientTest, WaitingForAConnectionIsNotTimedOut) {
  RecordingServer server;
  server.answerAfter = std::chrono::milliseconds(400);
  auto c = client(server.url(), 1.5);
  std::vector<UploadItemPtr> items;
  for (int i = 0; i < 120; ++i) {
    items.push_back(UploadItem::make(QUrl::fromLocalFile(writePhoto(folder, QStringLiteral("queued%1.jpg").arg(i)))));
    c->upload(items.back());
  }
  ASSERT_TRUE(vptest::waitUntil([&] { return std::all_of(items.begin(), items.end(), ended); }, 90000));
  std::vector<std::string> failures;
  for (const auto& item : items)
    if (item->state().kind() != UploadState::Kind::success)
      failures.push_back(item->fileURL.fileName().toStdString() + ": " + item->state().error().text().toStdString());
  EXPECT_TRUE(failures.empty()) << failures.size() << " failed, the first " << failures.front();
  EXPECT_EQ(server.accepted().size(), items.size());
  EXPECT_EQ(server.peakInFlight(), 20);
}

TEST_F(UploadClientTest, ReleasedClientFinishesItsTransfers) {
  RecordingServer server;
  server.hold();
  auto c = client(server.url());
  auto item = UploadItem::make(QUrl::fromLocalFile(writePhoto(folder, QStringLiteral("late.jpg"))));
  c->upload(item);
  ASSERT_TRUE(vptest::waitUntil([&] { return server.inFlight() == 1; }));
  std::weak_ptr<ImageUploaderWithProgressNEW> weak = c;
  c.reset();
  EXPECT_FALSE(weak.expired());
  server.release();
  ASSERT_TRUE(vptest::waitUntil([&] { return ended(item); }, 20000));
  EXPECT_EQ(item->state().kind(), UploadState::Kind::success);
  EXPECT_TRUE(vptest::waitUntil([&] { return weak.expired(); }));
}

// A photo goes only to its profile's upload URL. A profile whose URL is not
// an absolute http or https URL fails each upload with an error that names
// it: the photo goes neither to the address the client was made with nor to
// that of an earlier upload, where a receiver listens.
TEST_F(UploadClientTest, APhotoGoesOnlyToItsProfilesUploadURL) {
  RecordingServer server;
  const std::string port = std::to_string(server.port());
  const struct {
    std::string url;
    int code;
  } cases[] = {
      {"photos.example/upload", -1000},               // typed without a scheme
      {"127.0.0.1:" + port + "/upload", -1000},       // the receiver, without a scheme
      {"//127.0.0.1:" + port + "/upload", -1000},     // relative to a scheme
      {"localhost:" + port + "/upload", -1002},       // "localhost" read as a scheme
      {"http:///upload", -1000},                      // no host
      {"http:127.0.0.1:" + port + "/upload", -1000},  // no host either
      {"ftp://127.0.0.1:" + port + "/upload", -1002},
      {"", -1000},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto uploader = client(server.url());
    auto first = uploadOne(uploader, QStringLiteral("first%1.jpg").arg(n));
    ASSERT_EQ(first->state().kind(), UploadState::Kind::success);
    // Typed on the uploader screen, through a holder of its own.
    SettingsManager<MyProfileSettings> screen(QStringLiteral("prefAccount1"));
    screen.modify([&](MyProfileSettings& p) { p.uploadurlstring = QString::fromStdString(c.url); });
    ASSERT_TRUE(vptest::waitUntil(
        [&] { return uploader->settingmgr1->settings().uploadurlstring == QString::fromStdString(c.url); }));
    const int before = server.requestCount();
    vptest::CapturedOutput out;
    auto item = uploadOne(uploader, QStringLiteral("second%1.jpg").arg(n++));
    ASSERT_EQ(item->state().kind(), UploadState::Kind::failed);
    const UploaderError& e = item->state().error();
    EXPECT_EQ(e.domain, "NSURLErrorDomain");
    EXPECT_EQ(e.code, c.code);
    EXPECT_EQ(e.description, uploadAddressProblem(QString::fromStdString(c.url)));
    const QString named =
        c.url.empty() ? QStringLiteral("No upload URL") : QStringLiteral("\"%1\"").arg(QString::fromStdString(c.url));
    EXPECT_TRUE(e.description.contains(named)) << e.description.toStdString();
    EXPECT_TRUE(out.contains(e.description));
    EXPECT_FALSE(item->req()) << "no request was made";
    EXPECT_EQ(server.requestCount(), before);
  }
}

TEST_F(UploadClientTest, OlderRecordGivesTheFirstEndpointButNeverTakesAProfilesPhoto) {
  RecordingServer server;
  ProfileSettings older = ProfileSettings::systemDefaults();
  older.uploadurlstring = QString::fromStdString(server.url());
  older.saveToUserDefaults();
  // The profile has no URL of its own: the client starts with the older
  // record's, but sends the profile's photos nowhere.
  auto c = client("");
  EXPECT_EQ(c->endpoint.toString().toStdString(), server.url());
  auto item = uploadOne(c, QStringLiteral("older.jpg"));
  EXPECT_EQ(item->state().kind(), UploadState::Kind::failed);
  EXPECT_EQ(server.requestCount(), 0);
  // A record missing a member does not load.
  UserDefaults::standard().set(QStringLiteral("prefAccountSettings1"),
                               QByteArray(R"({"displayName":"x","account":"a","location":"l","prefkey":"p","uploadurlstring":"http://h/u"})"));
  EXPECT_FALSE(ProfileSettings::systemDefaults().loadFromUserDefaults());
}

}  // namespace

namespace {

QByteArray readAll(FileBody& body, qint64 chunk = 7) {
  QByteArray out;
  char buf[4096];
  for (;;) {
    const qint64 n = body.read(buf, std::min<qint64>(chunk, sizeof buf));
    if (n <= 0) return n < 0 ? QByteArray("FAILED") : out;
    out.append(buf, n);
  }
}

// The body read from disk is the head, the file as it was when opened, and
// the tail; a file that changes under it makes the read fail instead of
// giving a short or mixed body.
TEST(FileBodyTest, IsTheFileAsOpenedOrAFailure) {
  const QString folder = vptest::freshFolder(QStringLiteral("filebody"));
  enum class Change { None, Truncated, Grown, RewrittenSameSize, Removed };
  struct Case {
    Change change;
    bool whole;
    const char* error;
  };
  const Case cases[] = {
      {Change::None, true, ""},
      {Change::Truncated, false, "ended before its 20000 bytes"},
      {Change::Grown, false, "changed while it was being sent"},
      {Change::RewrittenSameSize, false, "changed while it was being sent"},
      {Change::Removed, true, ""},  // the open file is still read whole
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(int(tc.change));
    const QString path = uptest::writePhoto(folder, QStringLiteral("p%1.jpg").arg(int(tc.change)), 20000);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    f.close();
    auto body = FileBody::open(path, "HEAD", "TAIL", nullptr);
    ASSERT_TRUE(body);
    EXPECT_EQ(body->size(), 20008);
    char first[1000];
    ASSERT_EQ(body->read(first, sizeof first), 1000);
    QFile w(path);
    switch (tc.change) {
      case Change::None: break;
      case Change::Truncated: ASSERT_TRUE(w.resize(5000)); break;
      case Change::Grown:
        ASSERT_TRUE(w.open(QIODevice::Append));
        w.write("more");
        w.close();
        break;
      case Change::RewrittenSameSize:
        ASSERT_TRUE(w.open(QIODevice::ReadWrite));
        w.seek(10000);
        w.write(QByteArray(10000, 'x'));
        // The clock may not have moved since the file was written.
        ASSERT_TRUE(w.setFileTime(QDateTime::currentDateTime().addSecs(5), QFileDevice::FileModificationTime));
        w.close();
        break;
      case Change::Removed: ASSERT_TRUE(QFile::remove(path)); break;
    }
    const QByteArray rest = readAll(*body);
    if (tc.whole) {
      EXPECT_EQ(QByteArray(first, 1000) + rest, "HEAD" + bytes + "TAIL");
      // Read again from the start, as a repeated request does.
      ASSERT_TRUE(body->seek(0));
      EXPECT_EQ(readAll(*body, 3000), "HEAD" + bytes + "TAIL");
    } else {
      EXPECT_EQ(rest, "FAILED");
      EXPECT_TRUE(body->error().contains(tc.error)) << body->error().toStdString();
    }
  }
  QString error;
  EXPECT_FALSE(FileBody::open(folder + "/missing.jpg", "", "", &error));
  EXPECT_TRUE(error.endsWith(QString::fromLocal8Bit(strerror(ENOENT)))) << error.toStdString();
  EXPECT_FALSE(FileBody::open(folder, "", "", &error));
  EXPECT_TRUE(error.endsWith("not a regular file")) << error.toStdString();
}

// A photo cut short while its body is on the way fails the transfer: the
// server never gets a body that ends early as if it were whole.
TEST(FileBodyTest, FileCutShortDuringTheTransferFailsIt) {
  const QString folder = vptest::freshFolder(QStringLiteral("filebody-send"));
  uptest::RecordingServer server;
  const qint64 size = 16 * 1024 * 1024;
  const QString path = uptest::writePhoto(folder, QStringLiteral("big.jpg"), int(size));
  const MultipartFrame frame = buildMultipartFrame({"B0UNDARY", "big.jpg", std::nullopt, {}, {}});
  HttpPostRequest request;
  request.url = QUrl(QString::fromStdString(server.url()));
  request.headers = {{"Content-Type", "multipart/form-data; boundary=B0UNDARY"}};
  request.fileBody = FileBody::open(path, frame.head, frame.tail, nullptr);
  ASSERT_TRUE(request.fileBody);
  HttpSession session;
  qint64 cutAt = -1;
  std::optional<HttpOutcome> outcome;
  session.post(
      request,
      [&](qint64 sent, qint64) {
        // Sent in buffers of a quarter megabyte: the first one leaves most
        // of the file unread.
        if (cutAt < 0 && sent > 0) {
          cutAt = sent;
          ASSERT_EQ(::truncate(QFile::encodeName(path).constData(), size / 2), 0);
        }
      },
      {}, [&](const HttpOutcome& o) { outcome = o; });
  ASSERT_TRUE(vptest::waitUntil([&] { return outcome.has_value(); }, 20000));
  ASSERT_GT(cutAt, 0);
  ASSERT_LT(cutAt, size / 2);
  EXPECT_NE(outcome->failure, HttpOutcome::Failure::None);
  EXPECT_TRUE(outcome->message.contains("ended before")) << outcome->message.toStdString();
  EXPECT_EQ(server.accepted().size(), 0u);
}

}  // namespace
