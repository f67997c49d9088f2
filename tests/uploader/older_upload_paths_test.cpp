// The older upload client against the recording server, and the loading
// handler against an HTTPS server with a certificate made here and trusted
// by the handlers' session alone.
#include "UploaderTestUtil.h"

#include "uploader/MultipartBody.h"
#include "uploader/OlderUploadPaths.h"
#include "uploader/UploadStatsManager.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <gtest/gtest.h>

using namespace vp;
using namespace uptest;

namespace {

// Sends photos through the older upload client and loads addresses through the HTTPS protocol
// handler, both against local servers. The upload test lets the server answer with a chosen status
// and compares the item's final state and error with what the server recorded. The loading test
// makes a certificate with OpenSSL, starts an HTTPS server with it and collects the handler's
// callbacks in a RecordingClient. Uploads and loads finish later than the call that starts them,
// so the tests wait for a final state before they read results. The defaults, the statistics and
// the session's trusted certificates are shared, so the tests reset what they touch.
bool ended(const UploadItemPtr& item) {
  const auto k = item->state().kind();
  return k == UploadState::Kind::success || k == UploadState::Kind::failed;
}

// Starts from the system defaults, so only the account, the location and the address are special
// here. The first two reappear in the XML the server receives.
ProfileSettings olderRecord(const std::string& url) {
  ProfileSettings r = ProfileSettings::systemDefaults();
  r.account = "older-acct";
  r.location = "older-loc";
  r.uploadurlstring = QString::fromStdString(url);
  return r;
}

// A self-signed certificate for 127.0.0.1 and its key, as PEM files.
struct TestCertificate {
  // The server takes the files by path, while the session is given the certificate's PEM bytes, so
  // both forms are kept.
  QString certPath, keyPath;
  QByteArray certPem;
};

TestCertificate makeCertificate(const QString& folder) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* x = X509_new();
  // The field counts from zero: 2 means X.509 version 3, which the extensions below need.
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
  // The validity starts an hour in the past, so the certificate is valid at once, and ends a day
  // from now.
  X509_gmtime_adj(X509_getm_notBefore(x), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x), 24 * 3600);
  X509_set_pubkey(x, key);
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  // Issuer and subject are the same name, which together with signing by its own key makes the
  // certificate self-signed.
  X509_set_issuer_name(x, name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, x, x, nullptr, nullptr, 0);
  // For an address, clients compare the host with an IP entry in the subject alternative name.
  // CA:TRUE lets the certificate serve as its own trust anchor.
  for (auto [nid, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1"}, std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    X509_add_ext(x, ext, -1);
    // X509_add_ext stores a copy, so the original still belongs to this function.
    X509_EXTENSION_free(ext);
  }
  // The signature covers the names, dates, key and extensions, so signing has to come after all of
  // them are set.
  X509_sign(x, key, EVP_sha256());
  auto pem = [](auto write) {
    BIO* bio = BIO_new(BIO_s_mem());
    write(bio);
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    // BIO_get_mem_data only points into the BIO's buffer; the bytes must be copied out before
    // BIO_free releases it.
    QByteArray out(data, int(n));
    BIO_free(bio);
    return out;
  };
  TestCertificate c;
  c.certPem = pem([x](BIO* b) { PEM_write_bio_X509(b, x); });
  // No cipher and no password are given, so the key is written unencrypted and the server can load
  // it without asking.
  const QByteArray keyPem = pem([key](BIO* b) { PEM_write_bio_PrivateKey(b, key, nullptr, nullptr, 0, nullptr, nullptr); });
  X509_free(x);
  EVP_PKEY_free(key);
  c.certPath = folder + "/cert.pem";
  c.keyPath = folder + "/key.pem";
  for (auto [path, bytes] : {std::pair{c.certPath, c.certPem}, std::pair{c.keyPath, keyPem}}) {
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
  }
  return c;
}

// Writes down what a handler reports, in order.
class RecordingClient : public URLProtocolClient {
 public:
  void didReceive(const URLResponse& r, CacheStoragePolicy policy) override {
    // The policy is part of the text: a plain "response 200" in an expected list also states that
    // caching was not allowed.
    events << QStringLiteral("response %1%2").arg(r.statusCode).arg(policy == CacheStoragePolicy::notAllowed ? "" : " cached");
  }
  void didLoad(const QByteArray& data) override { events << "bytes " + QString::fromUtf8(data); }
  void didFinishLoading() override { events << "end"; }
  void didFailWithError(const HttpOutcome& e) override {
    failure = e.failure;
    events << "failed";
  }
  // A load ends in one of two ways, so waiting only for "end" would run into the timeout on each
  // failed load.
  bool done() const { return events.contains("end") || events.contains("failed"); }
  QStringList events;
  HttpOutcome::Failure failure = HttpOutcome::Failure::None;
};

}  // namespace

TEST(OlderUploadClient, SendsTheNewerRequestAndRecordsNoCompletion) {
  RecordingServer server;
  server.setResponseBody("older answer");
  UploadStatsManager::shared().resetForTesting();
  // The client fills the two placeholders from the profile, so the server should receive
  // "<a>older-acct/older-loc</a>".
  UserDefaults::standard().set("prefDefaultUploadXMLData", "<a>[ACCOUNT]/[LOCATION]</a>");
  const QString folder = vptest::freshFolder("older");

  struct Case {
    std::string path;
    int status;
    UploadState::Kind kind;
  } cases[] = {
      {"/upload", 200, UploadState::Kind::success},
      {"/upload", 500, UploadState::Kind::failed},
      {"/redirect/302", 302, UploadState::Kind::failed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    auto tc = ImageUploaderWithProgress::create(QUrl(), olderRecord(server.url(c.path)));
    // The rule outlives this statement and is called for later requests, so it holds its own copy
    // of the status.
    server.setStatusRule([s = c.status](const std::string&, int) { return s; });
    const QString path = writePhoto(folder, QStringLiteral("P_%1.jpg").arg(c.status), 5000);
    auto item = UploadItem::make(QUrl::fromLocalFile(path));
    tc->upload(item);
    ASSERT_TRUE(vptest::waitUntil([&] { return ended(item); }, 20000));
    ASSERT_EQ(item->state().kind(), c.kind) << item->state().error().text().toStdString();
    // Holds for successful uploads too: this client sets no end date and adds nothing to the
    // statistics.
    EXPECT_FALSE(item->endDate);
    EXPECT_EQ(UploadStatsManager::shared().totalUploads(), 0);
    if (c.kind == UploadState::Kind::success) {
      EXPECT_DOUBLE_EQ(item->progress(), 1.0);
      EXPECT_EQ(item->bytesSent(), item->totalBytes());
      // The successful case comes first in the list, so exactly one accepted upload is expected at
      // this point.
      ASSERT_EQ(server.accepted().size(), 1u);
      EXPECT_EQ(server.accepted().front().sha256, sha256OfFile(path));
      EXPECT_EQ(*server.accepted().front().xml, "<a>older-acct/older-loc</a>");
      EXPECT_EQ(server.lastHeaders().at("Connection"), "close");
    } else {
      const UploaderError& e = item->state().error();
      EXPECT_EQ(e.domain, "uploader");
      // The error code is the HTTP status itself, so the unfollowed redirect fails with 302.
      EXPECT_EQ(e.code, c.status);
      if (c.status == 500) {
        EXPECT_EQ(e.userInfo.value("responseBody").toString(), "older answer");
      }
    }
  }
  EXPECT_EQ(server.landingGets(), 0) << "a redirect is never followed";
  EXPECT_TRUE(server.violations().empty());

  // Only http and https are spoken.
  auto ftp = ImageUploaderWithProgress::create(QUrl(), olderRecord("ftp://127.0.0.1/upload"));
  auto item = UploadItem::make(QUrl::fromLocalFile(writePhoto(folder, "F.jpg")));
  ftp->upload(item);
  ASSERT_TRUE(vptest::waitUntil([&] { return ended(item); }, 20000));
  EXPECT_EQ(item->state().kind(), UploadState::Kind::failed);
  EXPECT_EQ(item->state().error().code, -1002);
  UserDefaults::standard().remove("prefDefaultUploadXMLData");
}

TEST(HTTP11URLProtocolTest, CanInitOnlyHttps) {
  const std::pair<const char*, bool> cases[] = {
      {"https://example.org/x", true}, {"HTTPS://example.org/", true}, {"http://example.org/x", false},
      {"ftp://example.org/x", false},  {"file:///tmp/x", false},       {"", false},
  };
  for (const auto& [url, expected] : cases) {
    URLRequest r;
    r.url = QUrl(url);
    EXPECT_EQ(HTTP11URLProtocol::canInit(r), expected) << url;
  }
  URLRequest r;
  r.url = QUrl("https://example.org/a?b=c");
  r.method = "PUT";
  r.headers = {{"X-A", "1"}};
  r.body = "body";
  const URLRequest same = HTTP11URLProtocol::canonicalRequest(r);
  EXPECT_EQ(same.url, r.url);
  EXPECT_EQ(same.method, r.method);
  EXPECT_EQ(same.headers, r.headers);
  EXPECT_EQ(same.body, r.body);
}

TEST(HTTP11URLProtocolTest, LoadsOverCheckedHttpsWithConnectionClose) {
  const TestCertificate cert = makeCertificate(vptest::freshFolder("tls"));
  httplib::SSLServer server(cert.certPath.toUtf8().constData(), cert.keyPath.toUtf8().constData());
  // False if the certificate or key could not be loaded, in which case nothing below could work.
  ASSERT_TRUE(server.is_valid());
  std::mutex mutex;
  std::map<std::string, std::string> seen;
  server.Get("/hello", [&](const httplib::Request& req, httplib::Response& res) {
    // The server answers on its own threads while the test reads the map, so both sides take the
    // mutex.
    std::lock_guard lock(mutex);
    seen["Connection"] = req.get_header_value("Connection");
    res.set_content("hello body", "text/plain");
  });
  server.Put("/missing", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex);
    seen["body"] = req.body;
    res.status = 404;
    res.set_content("nope", "text/plain");
  });
  // Binding before the thread starts makes the port known here, where the address is built from
  // it.
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread thread([&] { server.listen_after_bind(); });
  const QString base = QStringLiteral("https://127.0.0.1:%1").arg(port);

  auto load = [](URLRequest request) {
    // Held by pointer, so the address given to the handler stays the same when the client is
    // returned to the caller.
    auto client = std::make_unique<RecordingClient>();
    HTTP11URLProtocol handler(request, std::nullopt, client.get());
    handler.startLoading();
    handler.stopLoading();  // changes nothing: the load runs to its end
    EXPECT_TRUE(vptest::waitUntil([&] { return client->done(); }, 20000));
    return client;
  };
  URLRequest hello;
  hello.url = QUrl(base + "/hello");
  hello.setValue("keep-alive", "Connection");

  // The test's certificate is unknown to the session: refused.
  HTTP11URLProtocol::sharedSession().setTrustedCertificates({});
  // Must run before the certificate is added to the shared session. No response is reported, only
  // the failure.
  auto untrusted = load(hello);
  EXPECT_EQ(untrusted->events, QStringList({"failed"}));
  EXPECT_EQ(untrusted->failure, HttpOutcome::Failure::Secure);

  HTTP11URLProtocol::sharedSession().setTrustedCertificates(cert.certPem);
  auto ok = load(hello);
  EXPECT_EQ(ok->events, QStringList({"response 200", "bytes hello body", "end"}));
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(seen["Connection"], "close");
  }
  EXPECT_EQ(hello.value("Connection"), "keep-alive") << "the handler sends a copy";

  URLRequest put;
  put.url = QUrl(base + "/missing");
  put.method = "PUT";
  put.body = "sent";
  // A 404 is a complete answer and not a failed load: status, body and end are reported as usual.
  EXPECT_EQ(load(put)->events, QStringList({"response 404", "bytes nope", "end"}));
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(seen["body"], "sent");
  }
  // stop() makes listen_after_bind() return; without it the join would wait for ever.
  server.stop();
  thread.join();

  // Nobody listens any more.
  auto refused = load(hello);
  EXPECT_EQ(refused->events, QStringList({"failed"}));
  EXPECT_EQ(refused->failure, HttpOutcome::Failure::CannotConnect);
  HTTP11URLProtocol::sharedSession().setTrustedCertificates({});
}
