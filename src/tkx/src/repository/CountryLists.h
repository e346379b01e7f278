// The country address lists of the route split: the built-in baseline files, and the check
// that keeps only well-formed CIDR texts before they reach the daemon's routes.
#pragma once

#include <string>
#include <vector>

// The lines of "<program folder>/<name>.txt", stripped, without blanks and "#" comments;
// empty (with a warning) when the file cannot be read.
std::vector<std::string> loadBaselineCidrs(const std::string& name);

namespace detail {
// Reads the baseline files from `folder` instead of the program's folder, for tests that
// may write only inside their own temporary folder; empty restores the program's folder.
void setBaselineFolderForTesting(const std::string& folder);
}  // namespace detail

// "a.b.c.d/n" (n 0..32) or an IPv6 address with "/n" (n 0..128), nothing else.
bool isWellFormedCidr(const std::string& text);

// The well-formed entries in order; `dropped` gets how many were left out.
std::vector<std::string> wellFormedCidrs(const std::vector<std::string>& list, std::size_t* dropped = nullptr);
