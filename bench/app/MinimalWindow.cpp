// The yardstick of the start-up and idle benchmarks: the smallest Qt Quick Controls 2 program
// in the Material style with a window of the program's size. Prints "first frame" once its
// window has drawn its first frame, and ends then, or with "--idle" stays until it is ended.
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>

#include <cstdio>

int main(int argc, char** argv) {
    qputenv("QSG_RENDER_LOOP", "basic");
    QGuiApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Material"));
    QQmlApplicationEngine engine;
    engine.loadData(R"(import QtQuick 2.15
import QtQuick.Controls 2.15
ApplicationWindow { visible: true; width: 288; height: 474; Label { anchors.centerIn: parent; text: "4.1.24" } })");
    auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().value(0));
    if (!window) return 1;
    const bool stay = app.arguments().contains(QStringLiteral("--idle"));
    QObject::connect(
        window, &QQuickWindow::frameSwapped, &app,
        [stay] {
            static bool reported = false;
            if (reported) return;
            reported = true;
            std::printf("first frame\n");
            std::fflush(stdout);
            if (!stay) QCoreApplication::exit(0);
        },
        Qt::QueuedConnection);
    return app.exec();
}
