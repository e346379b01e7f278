// The desktop's last word at a quit: what VPN control's end may leave behind the program (the kill
// switch's block, DNS-leak protection), in the user's words, with the log line that says why.
#pragma once

#include <QString>

#include <optional>

#include "vpn/EndLeft.h"

struct EndNotice {
    QString title;
    QString text;
    QString log;  // the detail, for the log
};

// Nothing when nothing of ours may be left.
std::optional<EndNotice> endNotice(const EndLeft& left);
