// What the pages' tests show: the sample locations of the service, and applications installed
// on the emulated computer for the split-tunnel lists.
#pragma once

#include <initializer_list>

#include "ScriptedRepository.h"

namespace screenstest {

// Seven locations with English and Russian names, "de" recommended, in every group of the
// locations page (recommended, allow-list circumvention, main, other), the route split allowed.
Config sampleConfig();

// The emulated registry starts empty again and lists these applications as installed (the
// n-th in C:\Apps\<n>).
void installApplications(std::initializer_list<const wchar_t*> names);

}  // namespace screenstest
