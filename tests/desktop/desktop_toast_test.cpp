// Toasts as desktop notifications: a private session bus (a real dbus-daemon) with a
// stand-in notification service in this process; the tray's toast goes out as a
// notification, and the service's "activated" signal reaches the tray as a click.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QVariantMap>

#include <regex>

#include "AppTestEnvironment.h"
#include "desktop/TrayIcon.h"
#include "testsupport/Process.h"
#include "testsupport/SpinUntil.h"
#include "winshim/testing.h"

using namespace std::chrono_literals;

// The desktop's notification service, as much of it as a toast uses.
class NotificationService : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

 public:
    struct Shown {
        QString app, summary, body, image;
        QStringList actions;
    };
    std::vector<Shown> shown;

 public slots:
    uint Notify(const QString& app, uint, const QString&, const QString& summary, const QString& body,
                const QStringList& actions, const QVariantMap& hints, int) {
        shown.push_back({app, summary, body, hints.value("image-path").toString(), actions});
        return static_cast<uint>(100 + shown.size());
    }
};

namespace {

TEST(DesktopToast, AToastIsADesktopNotificationWhoseActivationIsAClick) {
    tkxtest::ChildProcess bus;
    bus.start("dbus-daemon", {"--session", "--nofork", "--print-address=1",
                              "--address=unix:path=" + apptest::root() + "/session-bus"});
    ASSERT_TRUE(bus.waitForOutput("unix:", 10s)) << bus.output();
    std::smatch address;
    const std::string out = bus.out();
    ASSERT_TRUE(std::regex_search(out, address, std::regex(R"(unix:[^\s]+)")));
    qputenv("DBUS_SESSION_BUS_ADDRESS", QByteArray::fromStdString(address.str()));

    QDBusConnection session = QDBusConnection::sessionBus();
    ASSERT_TRUE(session.isConnected()) << session.lastError().message().toStdString();
    NotificationService service;
    ASSERT_TRUE(session.registerObject("/org/freedesktop/Notifications", &service, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(session.registerService("org.freedesktop.Notifications"));

    winshim::testing::resetToasts();
    TrayIcon tray;
    int clicked = 0;
    QObject::connect(&tray, &TrayIcon::messageClicked, [&] { ++clicked; });
    tray.showMessage("Support", "A new answer", QIcon());
    ASSERT_TRUE(tkxtest::spinUntil([&] { return !service.shown.empty(); }, 10s));
    EXPECT_EQ(service.shown[0].app, "Talvex VPN");
    EXPECT_EQ(service.shown[0].summary, "Support");
    EXPECT_EQ(service.shown[0].body, "A new answer");
    EXPECT_TRUE(service.shown[0].image.endsWith("/logo.png"));
    EXPECT_TRUE(service.shown[0].actions.contains("default"));
    ASSERT_EQ(winshim::testing::toasts().size(), 1u);
    EXPECT_TRUE(winshim::testing::toasts()[0].onDesktop);

    // The user clicks it: the service says so on the bus.
    QDBusMessage activated =
        QDBusMessage::createSignal("/org/freedesktop/Notifications", "org.freedesktop.Notifications", "ActionInvoked");
    activated << uint(101) << QString("default");
    ASSERT_TRUE(tkxtest::spinUntil([] { return winshim::testing::toasts()[0].desktopId == 101; }, 10s));
    ASSERT_TRUE(session.send(activated));
    EXPECT_TRUE(tkxtest::spinUntil([&] { return clicked == 1; }, 20s));
    tkxtest::deliverPostedEvents();
    EXPECT_EQ(clicked, 1);
}

}  // namespace

#include "desktop_toast_test.moc"
