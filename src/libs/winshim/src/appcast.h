// The appcast the update library reads: an RSS feed whose items are builds, each with its
// version and the address of its installer. Apart from the checks, so that any text can be
// read without a network; the feed comes from a web server, so it is outside input.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace winshim {

struct AppcastItem {
    std::string version;  // from the enclosure's version attribute or a version element
    std::string url;      // the enclosure's URL
};

// Every <item> of a well-formed feed, in order, names matched without their namespace
// prefix; nothing, with `error` set, for text that is not well-formed XML.
std::optional<std::vector<AppcastItem>> parseAppcast(const std::string& text, std::string& error);

}  // namespace winshim
