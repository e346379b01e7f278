// The folder that holds the emulated system state shared between processes (registry,
// service table, adapters, filtering engine, pipes). Children inherit it through the
// environment variable WINSHIM_ROOT; without it, a per-user folder is used.
#pragma once

#include <string>

namespace winshim {

// Created on first use with mode 0700.
std::string stateRoot();

}  // namespace winshim
