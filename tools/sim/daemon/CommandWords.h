// How the simulated daemon reads a command line: as the system starts a program, words split
// at blanks, double quotes grouping blanks and dropped; no shell syntax means anything.
#pragma once

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

namespace simcmd {

inline std::vector<std::string> words(const std::string& line) {
    std::vector<std::string> out;
    std::string current;
    bool quoted = false, any = false;
    for (char c : line) {
        if (c == '"') {
            quoted = !quoted;
            any = true;
        } else if (!quoted && std::isspace(static_cast<unsigned char>(c))) {
            if (any) out.push_back(current);
            current.clear();
            any = false;
        } else {
            current += c;
            any = true;
        }
    }
    if (any) out.push_back(current);
    return out;
}

inline std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// The last part of a path, after its last slash or backslash.
inline std::string fileName(const std::string& path) {
    auto slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace simcmd
