// One toast as the toast surface keeps it, and tests read it (winshim/testing/toast.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "winshim/toast.h"

namespace winshim {

struct ToastRecord {
    std::int64_t id = -1;
    WinToastLib::WinToastTemplate::WinToastTemplateType type = WinToastLib::WinToastTemplate::ImageAndText02;
    std::wstring imagePath;
    WinToastLib::WinToastTemplate::CropHint crop = WinToastLib::WinToastTemplate::Square;
    std::vector<std::wstring> lines;
    bool onDesktop = false;       // handed to the desktop's notification service
    std::uint32_t desktopId = 0;  // the service's number for it, once it answered
};

}  // namespace winshim
