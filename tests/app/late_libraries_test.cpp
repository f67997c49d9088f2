// The large libraries the first window does not need are not part of the
// program until something uses them: the application starts and shows its
// home window without them, and the first use opens each.
#include "app/AppDelegate.h"
#include "app/VoidpaneApp.h"
#include "platform/Bundle.h"
#include "settings/Authentication.h"
#include "support/TestSupport.h"
#include "uploader/HttpSession.h"
#include "vntksl/ImageSource.h"
#include "vntksl/VNTKSL_Data.h"
#include "vntksl/VNTKSL_Image.h"
#include "vntksl/Vision.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QPainter>
#include <QTest>
#include <QWidget>

using namespace vp;

namespace {

// Whether a library whose file name starts with `name` is mapped.
bool mapped(const char* name) {
  QFile maps(QStringLiteral("/proc/self/maps"));
  if (!maps.open(QIODevice::ReadOnly)) return false;
  return maps.readAll().contains(QByteArray("/") + name);
}

// The libraries opened late, by the first use of what needs them.
const char* const kLateLibraries[] = {"libopencv_core", "libcurl", "libheif", "libcrypto", "libZXing", "libxml2", "libpam"};

}  // namespace

TEST(LateLibraries, TheHomeWindowShowsWithoutThemAndFirstUseOpensEach) {
  Bundle::main().setResourcePathOverride(QString());
  {
    VoidpaneApp app;
    QWidget* window = app.window();
    window->show();
    app.appDelegate()->applicationDidFinishLaunching();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    for (const char* library : kLateLibraries) EXPECT_FALSE(mapped(library)) << library;
  }

  // Image analysis: a picture with something in it.
  QImage picture(96, 96, QImage::Format_RGB32);
  picture.fill(Qt::white);
  QPainter(&picture).fillRect(30, 30, 36, 36, Qt::darkBlue);
  auto request = std::make_shared<vntksl::vision::GenerateForegroundInstanceMaskRequest>();
  std::optional<DomainError> error;
  EXPECT_TRUE(vntksl::vision::ImageRequestHandler(picture).performRequests({request}, &error))
      << (error ? error->localizedDescription().toStdString() : std::string());
  EXPECT_TRUE(mapped("libopencv_core"));

  // Barcodes: the first picture searched for them.
  const QString file = vptest::freshFolder(QStringLiteral("late")) + QStringLiteral("/picture.png");
  ASSERT_TRUE(picture.save(file));
  EXPECT_FALSE(vntksl::VNTKSL_Image::decodedBarcodeImage(file));
  EXPECT_TRUE(mapped("libZXing"));

  // HTTP: the first session.
  HttpSession session;
  EXPECT_TRUE(mapped("libcurl"));

  // HEIF: the first file that says it is one (these bytes hold no picture).
  EXPECT_EQ(vntksl::ImageSource::fromData(QByteArray("\0\0\0\x18" "ftypheic" "\0\0\0\0" "mif1heic", 24)), nullptr);
  EXPECT_TRUE(mapped("libheif"));

  // Digests: the first one.
  EXPECT_EQ(vntksl::digest(QByteArray("abc")).toHex(),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_TRUE(mapped("libcrypto"));

  // XML: the first document read.
  EXPECT_TRUE(vntksl::asSimpleDictionaryFromXML("<a><b>1</b></a>"));
  EXPECT_TRUE(mapped("libxml2"));

  // The owner check: the first attempt (against an empty configuration, so
  // that it fails at once).
  OwnerAuthenticator::setConfigurationFolder(vptest::freshFolder(QStringLiteral("pam")));
  QByteArray password("not the password");
  EXPECT_NE(OwnerAuthenticator::authenticate(OwnerAuthenticator::currentUser(), password).outcome,
            OwnerAuthenticationResult::Success);
  OwnerAuthenticator::setConfigurationFolder(QString());
  EXPECT_TRUE(mapped("libpam"));
}
