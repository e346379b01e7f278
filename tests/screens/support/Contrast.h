// The contrast between two opaque colours as readers' guidelines measure it: the relative
// luminance of sRGB colours, (lighter + 0.05) / (darker + 0.05), from 1:1 to 21:1.
#pragma once

#include <QColor>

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

}  // namespace screenstest
