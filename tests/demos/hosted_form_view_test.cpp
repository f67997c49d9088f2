/*
 * Drives a HostedFormView inside a dialog with simulated typing and clicks, once through its
 * submit button and once through its cancel button, then checks which callback ran and that the
 * dialog closed.
 */
#include "demos/HostedFormView.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDialog>
#include <QTest>
#include <QVBoxLayout>

using vp::HostedFormView;

TEST(HostedFormView, SubmitsTypedTextAndClosesItsSheet) {
  for (const bool submit : {true, false}) {
    SCOPED_TRACE(submit ? "submit" : "cancel");
    QDialog sheet;
    QString submitted;
    int cancelled = 0;
    // The sheet on the stack owns the form as its child widget and deletes it at the end of each
    // pass.
    auto* form = new HostedFormView([&] { cancelled++; }, [&](const QString& t) { submitted = t; }, &sheet);
    (new QVBoxLayout(&sheet))->addWidget(form);
    sheet.show();
    EXPECT_EQ(form->textField()->placeholderText(), QStringLiteral("Enter something"));
    EXPECT_FALSE(form->submitButton()->isEnabled());
    QTest::keyClicks(form->textField(), QStringLiteral("hello"));
    EXPECT_TRUE(form->submitButton()->isEnabled());
    QTest::mouseClick(submit ? form->submitButton() : form->cancelButton(), Qt::LeftButton);
    EXPECT_EQ(submitted, submit ? QStringLiteral("hello") : QString());
    EXPECT_EQ(cancelled, submit ? 0 : 1);
    EXPECT_FALSE(sheet.isVisible());
  }
}
