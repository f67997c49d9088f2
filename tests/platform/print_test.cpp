#include "platform/Print.h"

#include <gtest/gtest.h>

using namespace vp;

TEST(PrintableURL, HidesThePasswordAndNothingElse) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"http://user:secret@host:8080/upload?x=1", "http://user:***@host:8080/upload?x=1"},
      {"https://:p%40ss@host/", "https://:***@host/"},
      {"http://user@host/u", "http://user@host/u"},
      {"http://host/a%20b", "http://host/a%20b"},
      {"file:///tmp/x.jpg", "file:///tmp/x.jpg"},
      {"not a url: at all", "not a url: at all"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(printableURL(QString::fromUtf8(c.in)).toStdString(), c.out) << c.in;
  }
  EXPECT_EQ(printableURL(QUrl("http://u:p@h/a b"), QUrl::FullyEncoded).toStdString(), "http://u:***@h/a%20b");
}
