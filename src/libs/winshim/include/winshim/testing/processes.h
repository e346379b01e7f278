// Test control of the processes and paths facility: the drive map (shared with child
// processes through the state root) and forced kernel-object-name query results.
#pragma once

#include <string>
#include <vector>

#include "winshim/processes.h"

namespace winshim::testing {

// Maps drive `letter` ('C') to a Linux folder; an empty folder removes the mapping.
void setDrive(char letter, const std::string& linuxFolder);

// The next NtQueryObject calls of this process return these statuses in turn (with the
// size the name needs), before the real answer resumes.
void forceNtQueryStatuses(const std::vector<NTSTATUS>& statuses);

}  // namespace winshim::testing
