// Masking of host names in texts that go to the log, so that logs do not carry the
// service's domains: every dotted name keeps its first five characters, the rest become '*'.
#pragma once

#include <string>

// A copy of `text` of the same length in which every match of the host-name pattern
// (one or more labels of 2 to 63 letters, digits or inner hyphens, each followed by a
// dot, then a last label of at least 2) keeps its first min(5, length) characters and
// has the others replaced by '*'. Never throws: on any failure the text comes back unchanged.
std::string maskHostNames(const std::string& text);
