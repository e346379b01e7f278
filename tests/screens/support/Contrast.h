// The contrast between two opaque colours as readers' guidelines measure it: the relative
// luminance of sRGB colours, (lighter + 0.05) / (darker + 0.05), from 1:1 to 21:1.
#pragma once

#include <QColor>
#include <QHash>
#include <QImage>
#include <QRect>

#include <algorithm>
#include <cmath>

namespace screenstest {

inline double luminance(const QColor& c) {
    const auto channel = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

inline double contrast(const QColor& a, const QColor& b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// What a text needs against its background, at every size the pages draw.
constexpr double kTextContrast = 4.5;
// What a mark that is no text needs (an icon, a control's outline).
constexpr double kMarkContrast = 3.0;

// Something as the window drew it: the colour most pixels of `around` show (the background it
// lies on, and how much of `around` shows it), and the contrast of the pixel of `ink` that
// stands out most from it. Small glyphs and thin strokes are smoothed into their background and
// never reach the colour they were given: this is the contrast a reader gets.
struct Drawn {
    QColor background;
    double backgroundShare = 0;
    double strongest = 1;
};

inline Drawn drawnContrast(const QImage& picture, const QRect& ink, const QRect& around) {
    Drawn drawn;
    const QRect a = around.intersected(picture.rect()), i = ink.intersected(picture.rect());
    if (a.isEmpty() || i.isEmpty()) return drawn;
    QHash<QRgb, int> counts;
    for (int y = a.top(); y <= a.bottom(); ++y)
        for (int x = a.left(); x <= a.right(); ++x) ++counts[picture.pixel(x, y) | 0xff000000u];
    int most = 0;
    for (auto c = counts.cbegin(); c != counts.cend(); ++c)
        if (c.value() > most) {
            most = c.value();
            drawn.background = QColor::fromRgb(c.key());
        }
    drawn.backgroundShare = double(most) / (a.width() * a.height());
    for (int y = i.top(); y <= i.bottom(); ++y)
        for (int x = i.left(); x <= i.right(); ++x)
            drawn.strongest = std::max(drawn.strongest,
                                       contrast(QColor::fromRgb(picture.pixel(x, y) | 0xff000000u), drawn.background));
    return drawn;
}

}  // namespace screenstest
