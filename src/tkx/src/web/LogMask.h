// Masking of configured texts that are not host names (resolver paths, pinned
// addresses) for the log: the first five characters stay, the rest become '*'.
#pragma once

#include <string>

std::string maskForLog(const std::string& text);
