// A tiny program that acts as one instance, for the tests that run several of
// them as real processes.
//   singleapp_instance [--gui] [--id ID] [--send TEXT] [--timeout MS] [--stay]
// Prints "primary" or "secondary". A secondary sends TEXT when asked (printing
// "sent ok" or "sent failed") and ends, unless --stay makes it wait to become
// primary. A primary prints "received:<text>" per message and ends on "quit".
#include "singleapp/QtSingleApplication.h"
#include "singleapp/QtSingleCoreApplication.h"

#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void say(const QString& line) {
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

template <class App>
int run(App& app, const QString& send, int timeout, bool stay) {
    const auto becomePrimary = [&app] {
        say(QStringLiteral("primary"));
        QObject::connect(&app, &App::messageReceived, &app, [](const QString& message) {
            say(QStringLiteral("received:") + message);
            if (message == QLatin1String("quit")) QCoreApplication::quit();
        });
    };
    if (!app.isRunning()) {
        becomePrimary();
        return app.exec();
    }
    say(QStringLiteral("secondary"));
    if (!send.isNull()) say(app.sendMessage(send, timeout) ? QStringLiteral("sent ok") : QStringLiteral("sent failed"));
    if (!stay) return 0;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &app, [&] {
        if (!app.isRunning()) {
            poll.stop();
            becomePrimary();
        }
    });
    poll.start(50);
    return app.exec();
}

}  // namespace

int main(int argc, char** argv) {
    bool gui = false, stay = false;
    QString id, send;
    int timeout = 5000;
    for (int i = 1; i < argc; ++i) {
        const bool hasValue = i + 1 < argc;
        if (!std::strcmp(argv[i], "--gui")) gui = true;
        else if (!std::strcmp(argv[i], "--stay")) stay = true;
        else if (!std::strcmp(argv[i], "--id") && hasValue) id = QString::fromUtf8(argv[++i]);
        else if (!std::strcmp(argv[i], "--send") && hasValue) send = QString::fromUtf8(argv[++i]);
        else if (!std::strcmp(argv[i], "--timeout") && hasValue) timeout = std::atoi(argv[++i]);
    }
    if (gui) {
        QtSingleApplication app(id, argc, argv);
        return run(app, send, timeout, stay);
    }
    QtSingleCoreApplication app(id, argc, argv);
    return run(app, send, timeout, stay);
}
