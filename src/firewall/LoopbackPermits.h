// The permits every firewall program starts from: loopback traffic on the four ALE
// layers of both families, and loopback traffic to and from the special-use ranges.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "FirewallSession.h"

// The special-use ranges, 16 IPv4 then 14 IPv6, in the order they are added.
const std::vector<std::wstring>& specialUseRanges();

// Adds the 8 loopback permits and 4 permits per special-use range, all recorded.
// A range that does not parse is skipped (and reported on `parseFailures` when given).
// True when every permit was added; after a failed add (reported by the session) the
// others are still added.
bool permitLoopbackAndRanges(FirewallSession& session, std::wostream* parseFailures);
