// The QML helper objects: the e-mail check, the clipboard and the dock-click filter.

#include <gtest/gtest.h>

#include <QClipboard>
#include <QEvent>
#include <QGuiApplication>
#include <QSignalSpy>

#include "CoreTestEnvironment.h"
#include "desktop/DockClickEventFilter.h"
#include "ui/ClipboardProxy.h"
#include "ui/EmailValidator.h"

namespace {

// The validator answers through its result and through the text it is handed: an acceptable
// address is trimmed and lower-cased in place, any other text here stays as typed.
TEST(EmailValidatorTest, OnlyAWholeAddressIsAcceptable) {
    struct Case {
        QString input;
        QValidator::State expected;
        QString after;
    };
    const std::vector<Case> cases{
        {"  John.Doe+vpn@Example.COM ", QValidator::Acceptable, "john.doe+vpn@example.com"},
        {"user@mail.example.online", QValidator::Acceptable, "user@mail.example.online"},
        {"write to user@example.com today", QValidator::Intermediate, "write to user@example.com today"},
        {"user@example.com>", QValidator::Intermediate, "user@example.com>"},
        {"<user@example.com", QValidator::Intermediate, "<user@example.com"},
        {"user@host", QValidator::Intermediate, "user@host"},
        {"word", QValidator::Intermediate, "word"},
        {"user@example.c", QValidator::Intermediate, "user@example.c"},
        {"", QValidator::Invalid, ""},
    };
    EmailValidator validator;
    for (const auto& c : cases) {
        // A copy, because validate takes the text by reference and may rewrite it.
        QString input = c.input;
        int pos = 0;
        EXPECT_EQ(validator.validate(input, pos), c.expected) << c.input.toStdString();
        EXPECT_EQ(input, c.after) << c.input.toStdString();
    }
}

TEST(ClipboardProxyTest, SetsAndEmptiesTheClipboardText) {
    ClipboardProxy proxy;
    proxy.setText("REF-1234");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "REF-1234");
    proxy.setText("");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "");
}

// Returning false from eventFilter lets Qt deliver the event to its target.
TEST(DockClickEventFilterTest, PassesEveryEventAndNeverFires) {
    DockClickEventFilter filter;
    QSignalSpy spy(&filter, &DockClickEventFilter::clickedOnDock);
    QObject target;
    for (auto type : {QEvent::ApplicationActivate, QEvent::MouseButtonPress, QEvent::Show}) {
        // A plain QEvent carries the mouse type here, so a filter that cast it to QMouseEvent
        // would read past the object.
        QEvent e(type);
        EXPECT_FALSE(filter.eventFilter(&target, &e));
    }
    EXPECT_EQ(spy.count(), 0);
}

}  // namespace
