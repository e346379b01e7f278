// Gives a test program a user of its own: a new folder under /tmp whose
// subfolders become its data, cache, config, temporary, emulated-system and
// home folders, and its working folder, so that nothing it writes or deletes
// by a relative or default path can reach the work tree or the real user's files.
#pragma once

#include <string>

namespace tkxtest {

// Makes "/tmp/<prefix>XXXXXX" and points the environment at it; aborts when the
// folder cannot be made or entered. Returns the folder.
std::string usePrivateUserFolders(const std::string& prefix);

}  // namespace tkxtest
