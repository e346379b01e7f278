// Whether a program's log takes debug lines. The GUI's Dev mode turns them on in its own log and
// hands the choice to the programs it starts (the push receiver) in their environment.
#pragma once

// "1": the program started with this in its environment logs at debug level too.
inline constexpr char kDebugLogVariable[] = "TKX_DEBUG_LOG";
