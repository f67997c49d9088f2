// Panels and alerts from option dictionaries, and the error alert.
#include "vntksl/VNTKSL_AlertNotification.h"
#include "vntksl/VNTKSL_OpenSave.h"

#include "platform/Beep.h"

#include "LogCapture.h"
#include "TestSupport.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

#include <thread>

using namespace vntksl;

namespace {

// Whether `p` is gone, once the deletions asked for so far have run.
template <typename T>
bool gone(const QPointer<T>& p) {
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  return p.isNull();
}

template <typename T>
QList<T*> visible() {
  QList<T*> out;
  for (QWidget* w : QApplication::allWidgets())
    if (auto* t = qobject_cast<T*>(w); t && t->isVisible()) out << t;
  return out;
}

struct Reply {
  int calls = 0;
  int result = -1;
  QStringList selected;
};

// Answers the application-modal dialog of type T once it runs, with `act`.
template <typename T>
void whenModal(std::function<void(T*)> act) {
  auto* poll = new QTimer(qApp);
  QObject::connect(poll, &QTimer::timeout, poll, [poll, act] {
    if (auto* d = qobject_cast<T*>(QApplication::activeModalWidget())) {
      poll->deleteLater();
      poll->stop();
      act(d);
    }
  });
  poll->start(10);
}

class OpenSave : public ::testing::Test {
 protected:
  void SetUp() override {
    parent = std::make_unique<QWidget>();
    parent->resize(800, 600);
    parent->show();
  }
  void TearDown() override {
    for (QDialog* d : visible<QDialog>()) d->reject();
    parent.reset();
    vptest::waitUntil([] { return visible<QDialog>().isEmpty(); });
  }
  std::unique_ptr<QWidget> parent;
};

}  // namespace

TEST_F(OpenSave, PanelOptionsConfigureTheSheet) {
  const QString folder = vptest::freshFolder(QStringLiteral("panels"));
  auto* accessory = new QLabel(QStringLiteral("extra"));
  struct Case {
    const char* name;
    bool save;
    QVariantMap options;
    QFileDialog::FileMode mode;
    bool readOnly;
    QString filter;
  };
  const QVariantMap common{{"title", "Pick"},
                           {"message", "Choose <b>one</b>"},
                           {"prompt", "Take"},
                           {"directoryURL", QUrl::fromLocalFile(folder)},
                           {"canSelectHiddenExtension", true}};
  auto with = [&](QVariantMap extra) {
    QVariantMap m = common;
    m.insert(extra);
    return m;
  };
  const Case cases[] = {
      {"save defaults", true, with({{"nameFieldStringValue", "out.jpg"}, {"allowedFileTypes", QStringList{"jpg", "png"}}}),
       QFileDialog::AnyFile, false, "(*.jpg *.png)"},
      {"save read-only, wrong kinds ignored", true,
       with({{"canCreateDirectories", false}, {"allowedFileTypes", "jpg"}, {"accessoryView", "not a view"}}),
       QFileDialog::AnyFile, true, ""},
      {"open defaults: a file or a folder", false, with({{"allowedFileTypes", QStringList{}}}), QFileDialog::ExistingFile,
       false, ""},
      {"open folders only", false, with({{"canChooseFiles", false}, {"canChooseDirectories", true}}),
       QFileDialog::Directory, false, ""},
      {"open several files", false,
       with({{"canChooseDirectories", false}, {"allowsMultipleSelection", true}, {"allowedFileTypes", QStringList{".txt"}},
             {"accessoryView", QVariant::fromValue<QObject*>(accessory)}}),
       QFileDialog::ExistingFiles, false, "(*.txt)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reply reply;
    auto record = [&reply](QFileDialog*, int result) {
      ++reply.calls;
      reply.result = result;
    };
    LogCapture log;
    if (c.save)
      savePanelWithOptions(parent.get(), c.options, record);
    else
      openPanelWithOptions(parent.get(), c.options, record);
    QFileDialog* panel = nullptr;
    ASSERT_TRUE(vptest::waitUntil([&] {
      const auto panels = visible<QFileDialog>();
      panel = panels.isEmpty() ? nullptr : panels.first();
      return panel != nullptr;
    }));
    // The trace names the operation in full, as the library's other lines do.
    EXPECT_TRUE(log.contains(c.save ? "-[NSObject(VNTKSL_NSObjectOpenSave) savePanelWithOptions:reply:] options:"
                                    : "-[NSObject(VNTKSL_NSObjectOpenSave) openPanelWithOptions:reply:] options:"));
    EXPECT_EQ(panel->parentWidget(), parent.get());
    EXPECT_EQ(panel->windowModality(), Qt::WindowModal);
    EXPECT_TRUE(panel->testOption(QFileDialog::DontUseNativeDialog));
    EXPECT_EQ(panel->acceptMode(), c.save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    EXPECT_EQ(panel->fileMode(), c.mode);
    EXPECT_EQ(panel->testOption(QFileDialog::ReadOnly), c.readOnly);
    EXPECT_EQ(panel->windowTitle(), QStringLiteral("Pick"));
    EXPECT_EQ(panel->labelText(QFileDialog::Accept), QStringLiteral("Take"));
    EXPECT_EQ(QDir(panel->directory()).canonicalPath(), QDir(folder).canonicalPath());
    EXPECT_EQ(panel->nameFilters().join(';'), c.filter.isEmpty() ? QStringLiteral("All Files (*)") : c.filter);
    auto* message = panel->findChild<QLabel*>(QStringLiteral("vntksl_message"));
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->text(), QStringLiteral("Choose <b>one</b>"));
    EXPECT_EQ(message->textFormat(), Qt::PlainText);
    if (c.options.value("nameFieldStringValue").isValid())
      EXPECT_EQ(panel->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->text(), QStringLiteral("out.jpg"));
    EXPECT_EQ(accessory->parentWidget() == panel, c.options.contains("accessoryView") && !c.save);
    if (accessory->parentWidget() == panel) accessory->setParent(nullptr);
    EXPECT_EQ(reply.calls, 0);
    panel->reject();
    ASSERT_TRUE(vptest::waitUntil([&] { return reply.calls == 1; }));
    EXPECT_EQ(reply.result, modalResponseCancel);
    EXPECT_TRUE(log.contains(QStringLiteral("-[NSObject(VNTKSL_NSObjectOpenSave) %1PanelWithOptions:reply:] ended with result %2")
                                 .arg(c.save ? "save" : "open")
                                 .arg(modalResponseCancel)));
  }
  delete accessory;
}

TEST_F(OpenSave, OpenPanelTakesAFolderOrAFile) {
  const QString folder = vptest::freshFolder(QStringLiteral("choose"));
  QDir(folder).mkpath(QStringLiteral("inner"));
  QFile file(folder + "/a.txt");
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();
  for (const QString& name : {QStringLiteral("inner"), QStringLiteral("a.txt")}) {
    SCOPED_TRACE(name.toStdString());
    Reply reply;
    QPointer<QFileDialog> panel =
        openPanelWithOptions(parent.get(), {{"directoryURL", QUrl::fromLocalFile(folder)}}, [&](QFileDialog* p, int result) {
          ++reply.calls;
          reply.result = result;
          reply.selected = p->selectedFiles();
        });
    ASSERT_TRUE(panel);
    ASSERT_TRUE(panel->isVisible());  // called on the main thread: shown at once
    panel->selectFile(name);
    QMetaObject::invokeMethod(panel, "accept");
    ASSERT_TRUE(vptest::waitUntil([&] { return reply.calls == 1; }));
    EXPECT_EQ(reply.result, modalResponseOK);
    EXPECT_EQ(reply.selected, QStringList{folder + "/" + name});
    ASSERT_TRUE(vptest::waitUntil([&] { return gone(panel); }));
  }
}

TEST_F(OpenSave, WithoutAWindowRunModalFalseShowsNothing) {
  int replies = 0;
  QPointer<QFileDialog> panel = openPanelWithOptions(nullptr, {{"runModal", false}}, [&](QFileDialog*, int) { ++replies; });
  QPointer<QMessageBox> alert = alertPanelWithOptions(nullptr, {{"runModal", false}, {"messageText", "x"}},
                                                      [&](QMessageBox*, int) { ++replies; });
  ASSERT_TRUE(vptest::waitUntil([&] { return gone(panel) && gone(alert); }));
  EXPECT_TRUE(visible<QDialog>().isEmpty());
  EXPECT_EQ(replies, 0);
}

TEST_F(OpenSave, AParentWithASheetGivesAModalRun) {
  QDialog sheet(parent.get());
  sheet.open();
  ASSERT_TRUE(hasAttachedSheet(parent.get()));
  Qt::WindowModality modality = Qt::NonModal;
  whenModal<QFileDialog>([&](QFileDialog* d) {
    modality = d->windowModality();
    d->reject();
  });
  Reply reply;
  openPanelWithOptions(parent.get(), {}, [&](QFileDialog*, int result) {
    ++reply.calls;
    reply.result = result;
  });
  // On the main thread the modal run has ended when the call returns.
  EXPECT_EQ(reply.calls, 1);
  EXPECT_EQ(reply.result, modalResponseCancel);
  EXPECT_EQ(modality, Qt::ApplicationModal);
  sheet.reject();
  // With "runModal" false nothing is shown there.
  sheet.open();
  QPointer<QFileDialog> none = openPanelWithOptions(parent.get(), {{"runModal", false}}, [&](QFileDialog*, int) { ++reply.calls; });
  ASSERT_TRUE(vptest::waitUntil([&] { return gone(none); }));
  EXPECT_EQ(reply.calls, 1);
  sheet.reject();
}

TEST_F(OpenSave, AlertButtonsTagsAndPlainTexts) {
  struct Case {
    const char* name;
    QVariantMap options;
    QStringList titles;
    QList<int> tags;
    QString click;
    int response;
  };
  const Case cases[] = {
      {"numbers: highest first", {{"buttons", QVariantMap{{"OK", 1}, {"Cancel", 0}}}}, {"OK", "Cancel"}, {1, 0}, "Cancel", 0},
      {"titles in list order",
       {{"buttonTitles", QStringList{"Save", "Discard", "Later"}}, {"keyEquivalent", QVariantMap{{"Later", "\x1b"}}}},
       {"Save", "Discard", "Later"}, {1000, 1001, 1002}, "Discard", 1001},
      {"no buttons: OK", {}, {"OK"}, {1000}, "OK", 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QVariantMap options = c.options;
    options.insert({{"messageText", "File <b>x</b>.jpg"}, {"informativeText", "<a href=\"y\">y</a>"}, {"alertStyle", 2}});
    Reply reply;
    LogCapture log;
    QPointer<QMessageBox> alert = alertPanelWithOptions(parent.get(), options, [&](QMessageBox*, int response) {
      ++reply.calls;
      reply.result = response;
    });
    ASSERT_TRUE(alert);
    ASSERT_TRUE(alert->isVisible());
    EXPECT_EQ(alert->windowModality(), Qt::WindowModal);
    EXPECT_EQ(alert->icon(), QMessageBox::Critical);
    EXPECT_EQ(alert->textFormat(), Qt::PlainText);
    EXPECT_EQ(alert->text(), QStringLiteral("File <b>x</b>.jpg"));
    auto* informative = alert->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
    ASSERT_NE(informative, nullptr);
    EXPECT_EQ(informative->textFormat(), Qt::PlainText);
    QStringList titles;
    QList<int> tags;
    QAbstractButton* toClick = nullptr;
    for (QAbstractButton* b : alert->buttons()) {
      titles << b->text();
      tags << b->property("vntkslTag").toInt();
      if (b->text() == c.click) toClick = b;
    }
    EXPECT_EQ(titles, c.titles);
    EXPECT_EQ(tags, c.tags);
    EXPECT_EQ(alert->defaultButton(), alert->buttons().first());
    if (c.options.contains("keyEquivalent")) EXPECT_EQ(alert->escapeButton(), alert->buttons().last());
    ASSERT_NE(toClick, nullptr);
    toClick->click();
    ASSERT_TRUE(vptest::waitUntil([&] { return reply.calls == 1; }));
    EXPECT_EQ(reply.result, c.response);
    EXPECT_TRUE(log.contains(
        QStringLiteral("-[NSObject(VNTKSL_NSObjectOpenSave) alertPanelWithOptions:reply:] ended with response %1").arg(c.response)));
    ASSERT_TRUE(vptest::waitUntil([&] { return gone(alert); }));
  }
}

TEST_F(OpenSave, AlertDisplayFollowsRunModalAndWindow) {
  struct Case {
    const char* name;
    QVariant runModal;
    QVariant window;
    bool sheet;
  };
  const Case cases[] = {
      {"absent, parent: sheet", QVariant(), QVariant::fromValue<QObject*>(parent.get()), true},
      {"absent, main window: sheet", QVariant(), "mainWindow", true},
      {"absent, no parent: modal", QVariant(), "not a window", false},
      {"true: modal", true, QVariant::fromValue<QObject*>(parent.get()), false},
      {"false, parent: sheet", false, QVariant::fromValue<QObject*>(parent.get()), true},
  };
  parent->activateWindow();
  QApplication::setActiveWindow(parent.get());
  ASSERT_TRUE(vptest::waitUntil([&] { return QApplication::activeWindow() == parent.get(); }));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QVariantMap options{{"window", c.window}};
    if (c.runModal.isValid()) options.insert("runModal", c.runModal);
    Qt::WindowModality modality = Qt::NonModal;
    if (!c.sheet) whenModal<QMessageBox>([&](QMessageBox* a) {
        modality = a->windowModality();
        a->buttons().first()->click();
      });
    int response = -1;
    // A receiver that is no widget has no window of its own.
    QObject receiver;
    QPointer<QMessageBox> alert = alertPanelWithOptions(&receiver, options, [&](QMessageBox*, int r) { response = r; });
    if (c.sheet) {
      ASSERT_TRUE(alert);
      EXPECT_EQ(alert->parentWidget(), parent.get());
      EXPECT_EQ(alert->windowModality(), Qt::WindowModal);
      EXPECT_EQ(response, -1);
      alert->buttons().first()->click();
      ASSERT_TRUE(vptest::waitUntil([&] { return response == alertFirstButtonReturn; }));
    } else {
      EXPECT_EQ(modality, Qt::ApplicationModal);
      EXPECT_EQ(response, alertFirstButtonReturn);
    }
  }
}

TEST_F(OpenSave, OffTheMainThreadThePanelIsShownLater) {
  QPointer<QMessageBox> alert;
  std::thread worker([&] { alert = alertPanelWithOptions(parent.get(), {{"messageText", "from a worker"}}); });
  ASSERT_TRUE(vptest::waitUntil([&] { return alert && alert->isVisible(); }));
  worker.join();
  EXPECT_EQ(alert->text(), QStringLiteral("from a worker"));
  alert->buttons().first()->click();
  ASSERT_TRUE(vptest::waitUntil([&] { return gone(alert); }));
}

TEST(ErrorAlert, PresentsTheErrorWithOneBeep) {
  struct Case {
    const char* name;
    std::function<void()> call;
    QString text;
    bool stack;
  };
  const QString binary = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
  const Case cases[] = {
      {"an error", [] { displayErrorAlert(vp::DomainError("d", 3, "Cannot open <b>a.jpg</b>")); },
       "Cannot open <b>a.jpg</b>", false},
      {"an error in a variant", [] { displayErrorAlert(QVariant::fromValue(vp::DomainError("d", 4, "held"))); }, "held",
       false},
      {"a text", [] { displayErrorAlert(QStringLiteral("not an error")); }, "An unknown error has occured!", false},
      {"nothing", [] { displayErrorAlert(); }, "An unknown error has occured!", true},
  };
  int beeps = 0;
  vp::setBeepPlayer([&] { ++beeps; });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    beeps = 0;
    LogCapture log;
    c.call();
    EXPECT_TRUE(visible<QMessageBox>().isEmpty());  // later, on the main queue
    ASSERT_TRUE(vptest::waitUntil([] { return !visible<QMessageBox>().isEmpty(); }));
    QMessageBox* alert = visible<QMessageBox>().first();
    EXPECT_EQ(alert->text(), c.text);
    EXPECT_EQ(alert->textFormat(), Qt::PlainText);
    EXPECT_EQ(alert->windowModality(), Qt::ApplicationModal);
    EXPECT_EQ(beeps, 1);
    EXPECT_EQ(log.contains(binary), c.stack);
    alert->buttons().first()->click();
    ASSERT_TRUE(vptest::waitUntil([] { return visible<QMessageBox>().isEmpty(); }));
  }
  vp::setBeepPlayer({});
}
