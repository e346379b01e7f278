// Lower-case hex of a byte string: for comparing serialized bytes with a readable
// expectation, and for tools that take bytes as hex on their command line.
#pragma once

#include <string>

namespace tkxtest {

std::string hex(const std::string& bytes);

}  // namespace tkxtest
