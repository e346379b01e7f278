// The folder that holds the emulated system state shared between processes (registry,
// service table, adapters, filtering engine, pipes). Children inherit it through the
// environment variable WINSHIM_ROOT; without it, a per-user folder is used.
#pragma once

#include <string>

namespace winshim {

// Created on first use with mode 0700. Throws std::runtime_error when it cannot be made: the
// layer's calls catch it and report their own error codes.
std::string stateRoot();
// Where the folder is, without making it.
std::string stateRootPath();

}  // namespace winshim
