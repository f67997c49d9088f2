/*
 * Checks that a library call reaches the application layer while a VoidpaneApp exists, and that
 * the observable model signals a change before storing it.
 */
#include "app/LibraryBridge.h"
#include "app/VoidpaneApp.h"
#include "support/TestSupport.h"
#include "vntksl/VNTKSL_color.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QSignalSpy>
#include <QWidget>

using namespace vp;

TEST(LibraryBridge, TheLibraryReachesTheApplicationLayerOnceStarted) {
  VoidpaneApp app;
  // Created after the application, so startup output stays out of the exact comparison.
  vptest::CapturedOutput out;
  vntksl::VNTKSL_color::doLibraryFuncCallingAppLayer("abc");
  EXPECT_EQ(out.lines(),
            QStringList{"Inside APPLAYER VNTKSL_color.Type->doAppLayerMethod(nsstring:) ......parameter s = abc."});
  for (QWidget* w : QApplication::topLevelWidgets()) EXPECT_FALSE(w->isVisible()) << w->metaObject()->className();
}

TEST(LibraryBridge, ModelWrapperAnnouncesBeforeItStores) {
  LibraryModelWrapper model;
  EXPECT_EQ(model.title(), "");
  EXPECT_EQ(model.count(), 0);
  QList<qint64> seenAtAnnouncement;
  // The slot runs inside the setter, so setCount(3) still shows it the old 0.
  QObject::connect(&model, &LibraryModelWrapper::objectWillChange, [&] { seenAtAnnouncement << model.count(); });
  model.setCount(3);
  EXPECT_EQ(seenAtAnnouncement, QList<qint64>{0});
  EXPECT_EQ(model.count(), 3);
  model.setTitle("t");
  EXPECT_EQ(seenAtAnnouncement.size(), 2);
  EXPECT_EQ(model.title(), "t");
}
