// Where the local stream socket of a pipe lives and how to reach it: one socket file per
// pipe name in the folder "pipes" of the state root, a folder only its owner may enter.
#pragma once

#include <functional>
#include <string>

struct sockaddr_un;

namespace winshim::detail {

// The pipe's name without the "\\.\pipe\" prefix, or empty when `name` is no pipe name.
std::wstring pipeNameOf(const std::wstring& name);
// The socket file of a bare pipe name (created folder included).
std::string pipeSocketFile(const std::wstring& bareName);
// Calls `use` with an address for the socket file, even when the path is longer than a
// socket address holds (through the folder's descriptor). Returns what `use` returned,
// or -1 with errno set when no address can be made.
int withSocketAddress(const std::string& path, const std::function<int(const sockaddr_un&)>& use);

}  // namespace winshim::detail
