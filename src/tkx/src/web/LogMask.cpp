/*
 * Overwrites everything after the fifth character, keeping the length: "/dns-query" becomes
 * "/dns-*****".
 */
#include "web/LogMask.h"

std::string maskForLog(const std::string& text) {
    std::string out = text;
    for (size_t i = 5; i < out.size(); ++i) out[i] = '*';
    return out;
}
