// The yardsticks of the start-up and first-open benchmarks, the smallest Qt Quick Controls 2
// programs in the Material style with a window of the program's size:
//  - by default a label; prints "first frame <ns>" (the steady clock) once its window has drawn
//    its first frame, and ends; with "--stay" it goes on running (the memory and idle benchmarks
//    read it then, the outside timer watches it);
//  - with "--list", a page with one button (without a pressed look) in a stack view whose click
//    pushes a plain ListView of the 200 names of the locations benchmark ("Location 1" to
//    "Location 200", one Text a row, as high as the program's rows) under a search field, with
//    the stack's own transition: the first open of the locations page measured against it. It
//    stays.
// Its content is laid out at the program's base size, scaled to the window as the program's is.
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>

#include <chrono>
#include <cstdio>
#include <cstring>

namespace {

const char* const kLabel = R"(import QtQuick 2.15
import QtQuick.Controls 2.15
ApplicationWindow { visible: true; width: 288; height: 474; Label { anchors.centerIn: parent; text: "4.1.24" } })";

// The button sits where the program's home page has its location button.
const char* const kList = R"(import QtQuick 2.15
import QtQuick.Controls 2.15
ApplicationWindow {
    visible: true; width: 288; height: 474
    Item {
        width: 360; height: 592; scale: 0.8; transformOrigin: Item.TopLeft
        StackView {
            id: stack
            anchors.fill: parent
            initialItem: Page {
                // Without the style's pressed look (its ripple): the first picture after the
                // click is the list's page on its way in, not the button's press.
                Button {
                    x: 100; y: 117; width: 160; height: 49; text: "Location"; onClicked: stack.push(list)
                    background: Rectangle { color: "#e0e0e0"; radius: 2 }
                }
            }
        }
    }
    Component {
        id: list
        Page {
            header: TextField { focus: true; placeholderText: "Search for location..." }
            ListView {
                anchors.fill: parent
                model: { var names = []; for (var i = 1; i <= 200; ++i) names.push("Location " + i); return names }
                delegate: Text { height: 48; font.pixelSize: 16; text: modelData }
            }
        }
    }
})";

}  // namespace

int main(int argc, char** argv) {
    qputenv("QSG_RENDER_LOOP", "basic");
    bool stay = false, list = false;
    for (int i = 1; i < argc; ++i) {
        stay = stay || std::strcmp(argv[i], "--stay") == 0;
        list = list || std::strcmp(argv[i], "--list") == 0;
    }
    stay = stay || list;
    QGuiApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Material"));
    QQmlApplicationEngine engine;
    engine.loadData(list ? kList : kLabel);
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
