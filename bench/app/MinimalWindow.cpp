// The yardstick of the start-up benchmark: the smallest Qt Quick Controls 2 program in the
// Material style with a window of the program's size. Prints "first frame <ns>" (the steady
// clock) once its window has drawn its first frame, and ends; with "--stay" it goes on running (the memory and idle
// benchmarks read it then).
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>

#include <chrono>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    qputenv("QSG_RENDER_LOOP", "basic");
    const bool stay = argc > 1 && std::strcmp(argv[1], "--stay") == 0;
    QGuiApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Material"));
    QQmlApplicationEngine engine;
    engine.loadData(R"(import QtQuick 2.15
import QtQuick.Controls 2.15
ApplicationWindow { visible: true; width: 288; height: 474; Label { anchors.centerIn: parent; text: "4.1.24" } })");
    auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().value(0));
    if (!window) return 1;
    // Timed as the frame is swapped (the basic render loop swaps on this thread); the program
    // ends from the event loop afterwards.
    QObject::connect(window, &QQuickWindow::frameSwapped, &app, [stay] {
        static bool printed = false;
        if (printed) return;
        printed = true;
        const auto now = std::chrono::steady_clock::now().time_since_epoch();
        std::printf("first frame %lld\n",
                    static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()));
        std::fflush(stdout);
        if (!stay)
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
    });
    return app.exec();
}
