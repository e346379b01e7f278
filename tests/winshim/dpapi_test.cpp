// Data protection: the values the calls take and give, as the platform documents them (the
// protection itself is tested with the settings that use it).
#include <gtest/gtest.h>

#include "testsupport/PinnedValues.h"
#include "winshim/dpapi.h"

TEST(DataProtectionValues, PinnedConstants) {
    tkxtest::expectPinned({
        TKX_PIN(CRYPTPROTECT_UI_FORBIDDEN, 0x1),
        TKX_PIN(CRYPTPROTECT_LOCAL_MACHINE, 0x4),
        TKX_PIN(ERROR_INVALID_DATA, 13),
    });
}
