// The navigation events a page tells its delegate, for the orders in which
// the engine can report a load. The engine's timing decides which order a
// real load takes; here each order is handed to the page step by step.
#include "BrowserWebTestSupport.h"

#include "browser/WebPage.h"

#include <QStringList>
#include <QWebEngineProfile>
#include <gtest/gtest.h>

#include <functional>
#include <vector>

using namespace vp;

namespace {

using Status = QWebEngineLoadingInfo::LoadStatus;

// Writes down what the page tells it; allows every navigation.
class Recorder : public WebNavigationDelegate {
 public:
  bool decidePolicyForNavigationAction(WebPage*, const QUrl&, QWebEnginePage::NavigationType, bool) override {
    return true;
  }
  bool decidePolicyForNavigationResponse(WebPage*) override { return true; }
  void didStartProvisionalNavigation(WebPage* p) override { log << "start " + p->activeUrl().path(); }
  void didCommit(WebPage* p) override { log << "commit " + p->activeUrl().path(); }
  void didFinish(WebPage* p) override { log << "finish " + p->activeUrl().path(); }
  void didFail(WebPage*, const WebError& e) override { log << "fail " + e.message; }
  void didFailProvisionalNavigation(WebPage*, const WebError& e) override { log << "failProvisional " + e.message; }
  QStringList log;
};

// A page whose engine reports come from the test, in the test's order. It
// never loads anything itself.
class ScriptedPage : public WebPage {
 public:
  using WebPage::WebPage;

  // The engine asks whether the page may go to `path` (a typed address).
  void navigate(const QString& path) { acceptNavigationRequest(at(path), NavigationTypeTyped, true); }
  void report(const QString& path, Status status) {
    LoadReport r;
    r.url = at(path);
    r.status = status;
    takeLoadReport(r);
  }
  // The engine shows its error page after `path` could not be reached.
  void reportUnreachable(const QString& path) {
    takeLoadReport({at(path), QWebEngineLoadingInfo::LoadFailedStatus, true,
                    QWebEngineLoadingInfo::ConnectionErrorDomain, -102, QStringLiteral("net::ERR_CONNECTION_REFUSED")});
  }
  void show(const QString& path) {
    shown_ = at(path);
    takeUrlChange(shown_);
  }
  // Answers every question about the shown document asked so far.
  void answer(bool errorPage) {
    auto pending = std::move(questions_);
    questions_.clear();
    for (auto& a : pending) a(errorPage);
  }
  int openQuestions() const { return int(questions_.size()); }

 protected:
  QUrl shownUrl() const override { return shown_; }
  void askIfErrorPageShows(std::function<void(bool)> a) override { questions_.push_back(std::move(a)); }

 private:
  static QUrl at(const QString& path) { return QUrl(QStringLiteral("http://127.0.0.1:9") + path); }
  QUrl shown_;
  std::vector<std::function<void(bool)>> questions_;
};

using Step = std::function<void(ScriptedPage&)>;

Step navigate(const char* p) { return [=](ScriptedPage& s) { s.navigate(p); }; }
Step started(const char* p) { return [=](ScriptedPage& s) { s.report(p, QWebEngineLoadingInfo::LoadStartedStatus); }; }
Step succeeded(const char* p) {
  return [=](ScriptedPage& s) { s.report(p, QWebEngineLoadingInfo::LoadSucceededStatus); };
}
Step unreachable(const char* p) { return [=](ScriptedPage& s) { s.reportUnreachable(p); }; }
Step show(const char* p) { return [=](ScriptedPage& s) { s.show(p); }; }
Step answer(bool errorPage) { return [=](ScriptedPage& s) { s.answer(errorPage); }; }

struct Order {
  const char* what;
  std::vector<Step> steps;
  QStringList told;
};

TEST(WebPageReports, EveryAnnouncedNavigationGetsExactlyOneEndWhateverTheOrder) {
  // "/a" starts loading and shows; "/b" is typed while the engine still
  // counts "/a" as loading. The engine then reports one load only: the end
  // of "/a", or the end of "/b", never both.
  const std::vector<Step> aShowsThenBIsTyped = {navigate("/a"), started("/a"), show("/a"), navigate("/b")};
  const auto then = [&](std::vector<Step> rest) {
    std::vector<Step> all = aShowsThenBIsTyped;
    all.insert(all.end(), rest.begin(), rest.end());
    return all;
  };
  const std::vector<Order> orders = {
      {"a load on its own",
       {navigate("/a"), started("/a"), show("/a"), succeeded("/a")},
       {"start /a", "commit /a", "finish /a"}},
      {"the replaced load's end comes first, then the error page for /b shows",
       then({succeeded("/a"), show("/b"), answer(true)}),
       {"start /a", "start /b", "failProvisional net::ERR_FAILED"}},
      {"the error page for /b shows, then the replaced load's end comes",
       then({show("/b"), succeeded("/a"), answer(true)}),
       {"start /a", "start /b", "failProvisional net::ERR_FAILED"}},
      {"the replaced load's end comes first, then /b's page shows",
       then({succeeded("/a"), show("/b"), answer(false)}),
       {"start /a", "start /b", "commit /b", "finish /b"}},
      {"the engine reports /b's own failure",
       then({unreachable("/b"), show("/b")}),
       {"start /a", "start /b", "failProvisional net::ERR_CONNECTION_REFUSED"}},
      {"the engine reports /b's failure while the page still asks what shows",
       then({succeeded("/a"), show("/b"), unreachable("/b"), answer(true)}),
       {"start /a", "start /b", "failProvisional net::ERR_CONNECTION_REFUSED"}},
  };
  for (const Order& o : orders) {
    SCOPED_TRACE(o.what);
    QWebEngineProfile profile;
    Recorder recorder;
    ScriptedPage page(&profile);
    page.setNavigationDelegate(&recorder);
    for (const Step& step : o.steps) step(page);
    EXPECT_EQ(recorder.log.join(QStringLiteral(" | ")).toStdString(), o.told.join(QStringLiteral(" | ")).toStdString());
    EXPECT_EQ(page.openQuestions(), 0);
  }
}

}  // namespace
