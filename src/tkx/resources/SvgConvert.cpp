// Build tool: draws one of the project's SVG pictures into the formats the program ships,
// a PNG of one size or a Windows icon file holding several sizes.
//   tkx_svg_convert <in.svg> <out.png|out.ico> <size> [<size>...]
#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <QtEndian>

#include <cstdio>
#include <vector>

namespace {

QImage render(QSvgRenderer& svg, int size) {
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    svg.render(&painter);
    return image;
}

template <class T>
void put(QByteArray& out, T value) {
    char bytes[sizeof(T)];
    qToLittleEndian(value, bytes);
    out.append(bytes, sizeof(T));
}

// One icon image as the icon format keeps it: a bitmap header (twice the height, for
// the colour rows and the mask), 32-bit BGRA rows bottom-up, then the transparency
// mask, all zero because the alpha channel decides.
QByteArray iconImage(const QImage& image) {
    const int w = image.width(), h = image.height();
    const int maskStride = ((w + 31) / 32) * 4;
    QByteArray out;
    put<quint32>(out, 40);
    put<qint32>(out, w);
    put<qint32>(out, 2 * h);
    put<quint16>(out, 1);
    put<quint16>(out, 32);
    put<quint32>(out, 0);
    put<quint32>(out, static_cast<quint32>(w * h * 4 + maskStride * h));
    for (int i = 0; i < 4; ++i) put<quint32>(out, 0);
    for (int y = h - 1; y >= 0; --y) {
        const auto* row = reinterpret_cast<const quint32*>(image.constScanLine(y));
        for (int x = 0; x < w; ++x) put<quint32>(out, row[x]);  // 0xAARRGGBB little-endian is B, G, R, A
    }
    out.append(QByteArray(maskStride * h, '\0'));
    return out;
}

QByteArray iconFile(const std::vector<QImage>& images) {
    QByteArray out;
    put<quint16>(out, 0);
    put<quint16>(out, 1);
    put<quint16>(out, static_cast<quint16>(images.size()));
    std::vector<QByteArray> data;
    for (const QImage& image : images) data.push_back(iconImage(image));
    quint32 offset = static_cast<quint32>(6 + 16 * images.size());
    for (std::size_t i = 0; i < images.size(); ++i) {
        const int size = images[i].width();
        out.append(static_cast<char>(size >= 256 ? 0 : size));
        out.append(static_cast<char>(size >= 256 ? 0 : size));
        out.append('\0');  // no palette
        out.append('\0');
        put<quint16>(out, 1);
        put<quint16>(out, 32);
        put<quint32>(out, static_cast<quint32>(data[i].size()));
        put<quint32>(out, offset);
        offset += static_cast<quint32>(data[i].size());
    }
    for (const QByteArray& d : data) out.append(d);
    return out;
}

}  // namespace

int main(int argc, char* argv[]) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 4) {
        std::fprintf(stderr, "usage: tkx_svg_convert <in.svg> <out.png|out.ico> <size>...\n");
        return 2;
    }
    QSvgRenderer svg(args[1]);
    if (!svg.isValid()) {
        std::fprintf(stderr, "tkx_svg_convert: cannot read %s\n", qPrintable(args[1]));
        return 1;
    }
    std::vector<QImage> images;
    for (int i = 3; i < args.size(); ++i) images.push_back(render(svg, args[i].toInt()));
    QFile out(args[2]);
    if (!out.open(QIODevice::WriteOnly)) {
        std::fprintf(stderr, "tkx_svg_convert: cannot write %s\n", qPrintable(args[2]));
        return 1;
    }
    const bool ok =
        args[2].endsWith(QLatin1String(".ico")) ? out.write(iconFile(images)) > 0 : images.front().save(&out, "PNG");
    return ok ? 0 : 1;
}
