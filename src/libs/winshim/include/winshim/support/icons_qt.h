// Icon pictures as Qt images: what an icon handle holds (winshim::icons::IconImage),
// drawn at the size the handle was made for.
#pragma once

#include <QImage>

#include "winshim/support/icons.h"

namespace winshim::icons {

// A null image when the record holds no picture.
QImage toQImage(const IconImage& image);

}  // namespace winshim::icons
