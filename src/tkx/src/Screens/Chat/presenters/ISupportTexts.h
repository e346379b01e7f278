// The two texts of the support page that the account repository keeps in the current
// language: the greeting shown over an empty conversation and the support dialog's text.
// Each observable delivers during the subscription, on the subscribing thread.
#pragma once

#include "rx/rx.h"

#include <string>

class ISupportTexts {
 public:
    virtual ~ISupportTexts() = default;
    virtual rx::observable<std::string> supportBackgroundText() = 0;
    virtual rx::observable<std::string> supportPopupText() = 0;
};
