// What the primary instance does with whatever a local peer writes to its
// socket: a well-formed message is delivered and acknowledged; a bogus length
// or a message cut short is dropped without harm.
#include "singleapp/SingleInstance.h"
#include "testsupport/SpinUntil.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLocalSocket>
#include <QtEndian>

namespace {

QByteArray frame(quint32 length, const QByteArray& payload) {
    uchar header[4];
    qToBigEndian<quint32>(length, header);
    return QByteArray(reinterpret_cast<const char*>(header), 4) + payload;
}

}  // namespace

TEST(SingleInstanceProtocol, DeliversWellFormedMessagesAndDropsBadOnes) {
    tkxtest::TempDir runtime;
    qputenv("XDG_RUNTIME_DIR", runtime.path().c_str());
    int argc = 1;
    char name[] = "singleapp_test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);

    SingleInstance primary(QStringLiteral("protocol test"));
    ASSERT_FALSE(primary.isRunning());
    EXPECT_TRUE(primary.isPrimary());
    EXPECT_FALSE(primary.sendMessage(QStringLiteral("to myself"), 100));
    QStringList received;
    QObject::connect(&primary, &SingleInstance::messageReceived, [&](const QString& m) { received << m; });

    const auto send = [&](const QByteArray& bytes, bool closeAfter) {
        auto socket = std::make_unique<QLocalSocket>();
        socket->connectToServer(primary.serverName());
        EXPECT_TRUE(socket->waitForConnected(5000));
        socket->write(bytes);
        socket->flush();
        if (closeAfter) socket->disconnectFromServer();
        return socket;
    };

    // A length beyond any message: the primary hangs up at once.
    auto bogus = send(frame(0x7fffffff, "xx"), false);
    EXPECT_TRUE(tkxtest::spinUntil([&] { return bogus->state() == QLocalSocket::UnconnectedState; }));
    // A message whose peer goes away halfway: nothing is delivered.
    send(frame(10, "abc"), true);
    // A good one, then its acknowledgement.
    auto good = send(frame(6, "RiseUp"), false);
    ASSERT_TRUE(tkxtest::spinUntil([&] { return !received.isEmpty(); }));
    EXPECT_EQ(received, QStringList{QStringLiteral("RiseUp")});
    EXPECT_TRUE(tkxtest::spinUntil([&] { return good->bytesAvailable() > 0; }));
    EXPECT_EQ(good->readAll(), QByteArray("\x06"));
}
