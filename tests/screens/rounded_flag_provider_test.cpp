// The location rows' flags as RoundedFlagProvider serves them: the picture an address leads to,
// fitted into the size asked for and cut to a rectangle with rounded corners; an address that
// leads to nothing gives a clear picture, never a failure.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QQmlEngine>
#include <QUrl>

#include "QmlResources.h"
#include "testsupport/TempDir.h"
#include "views/RoundedFlagProvider.h"

namespace {

// What QML asks for: the flag's address, percent-encoded as encodeURIComponent does.
QString idOf(const QString& address) { return QString::fromUtf8(QUrl::toPercentEncoding(address)); }

int alphaAt(const QImage& image, int x, int y) { return qAlpha(image.pixel(x, y)); }

// A flag file of one colour, `width` by `height`, in `folder`.
QString flagFile(const tkxtest::TempDir& folder, int width, int height) {
    QImage flag(width, height, QImage::Format_RGB32);
    flag.fill(QColor("#C62828"));
    const QString path = QString::fromStdString(folder.path()) + QStringLiteral("/flag.png");
    EXPECT_TRUE(flag.save(path));
    return QUrl::fromLocalFile(path).toString();
}

TEST(RoundedFlags, AFlagIsItsPictureFittedWithTheCornersCut) {
    tkxtest::TempDir folder;
    struct Case {
        const char* what;
        int width, height;  // of the flag's file
        int left, right;    // the first and last columns the fitted picture covers in 64 by 42
    };
    for (const Case& c :
         {Case{"a flag of the service's shape", 60, 40, 0, 63}, Case{"a narrow picture, centred", 20, 40, 22, 41}}) {
        SCOPED_TRACE(c.what);
        RoundedFlagProvider provider;
        QSize size;
        const QImage image = provider.requestImage(idOf(flagFile(folder, c.width, c.height)), &size, QSize(64, 42));
        ASSERT_EQ(size, QSize(64, 42));
        ASSERT_EQ(image.size(), QSize(64, 42));
        // The middle is the flag's colour, solid.
        EXPECT_EQ(alphaAt(image, 32, 21), 255);
        EXPECT_EQ(QColor(image.pixel(32, 21)).name(), QStringLiteral("#c62828"));
        // Each side of the fitted picture reaches its edge halfway down; beyond it nothing.
        EXPECT_GT(alphaAt(image, c.left + 1, 21), 200);
        EXPECT_GT(alphaAt(image, c.right - 1, 21), 200);
        if (c.left > 1) {
            EXPECT_EQ(alphaAt(image, c.left - 2, 21), 0);
        }
        if (c.right < 62) {
            EXPECT_EQ(alphaAt(image, c.right + 2, 21), 0);
        }
        // The corners are cut: their outermost pixels are clear, a little inside they are not.
        for (const QPoint corner : {QPoint(c.left, 0), QPoint(c.right, 0), QPoint(c.left, 41), QPoint(c.right, 41)})
            EXPECT_LT(alphaAt(image, corner.x(), corner.y()), 40) << corner.x() << "," << corner.y();
        EXPECT_GT(alphaAt(image, c.left + 8, 8), 200);
    }
}

TEST(RoundedFlags, TheLogoStandsInUntilTheFlagIsThereAndNothingLeadsToAClearPicture) {
    initQmlResources();
    RoundedFlagProvider provider;
    const QImage logo = provider.requestImage(idOf("qrc:/Resources/logo.svg"), nullptr, QSize(64, 42));
    ASSERT_EQ(logo.size(), QSize(64, 42));
    EXPECT_EQ(alphaAt(logo, 32, 21), 255) << "the logo is drawn in the middle";

    for (const QString& nowhere : {QStringLiteral("file:///no/such/flag.png"),
                                   QStringLiteral("qrc:/Resources/none.png"), QStringLiteral("%%"), QString()}) {
        SCOPED_TRACE(nowhere.toStdString());
        QSize size;
        const QImage clear = provider.requestImage(idOf(nowhere), &size, QSize(64, 42));
        ASSERT_EQ(clear.size(), QSize(64, 42));
        EXPECT_EQ(size, QSize(64, 42));
        bool anything = false;
        for (int y = 0; y < clear.height(); ++y)
            for (int x = 0; x < clear.width(); ++x) anything = anything || alphaAt(clear, x, y) != 0;
        EXPECT_FALSE(anything);
    }
}

TEST(RoundedFlags, AnEngineGetsOneProvider) {
    QQmlEngine engine;
    RoundedFlagProvider::addTo(&engine);
    QQmlImageProviderBase* first = engine.imageProvider(QLatin1String(RoundedFlagProvider::kName));
    ASSERT_NE(first, nullptr);
    RoundedFlagProvider::addTo(&engine);
    EXPECT_EQ(engine.imageProvider(QLatin1String(RoundedFlagProvider::kName)), first);
    RoundedFlagProvider::addTo(nullptr);
}

}  // namespace
