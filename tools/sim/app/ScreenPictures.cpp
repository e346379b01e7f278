// tkx-screenshot: pictures of the X display the demo's program shows on, for a person on a
// machine without a screen. Saves the whole screen every few seconds into a folder, as
// screen-<n>.png (the last 50 kept) and latest.png, until it is ended.
//
//   tkx-screenshot <folder> [seconds]
#include <QDir>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: tkx-screenshot <folder> [seconds]\n");
        return 2;
    }
    QGuiApplication app(argc, argv);
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    const int seconds = argc > 2 ? qMax(1, QByteArray(argv[2]).toInt()) : 5;
    constexpr int kKept = 50;
    int taken = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        QScreen* screen = QGuiApplication::primaryScreen();
        if (!screen) return;
        const QPixmap picture = screen->grabWindow(0);
        ++taken;
        picture.save(folder.filePath(QStringLiteral("screen-%1.png").arg(taken, 4, 10, QLatin1Char('0'))));
        picture.save(folder.filePath(QStringLiteral("latest.png")));
        if (taken > kKept)
            QFile::remove(folder.filePath(QStringLiteral("screen-%1.png").arg(taken - kKept, 4, 10, QLatin1Char('0'))));
    });
    timer.start(seconds * 1000);
    return app.exec();
}
