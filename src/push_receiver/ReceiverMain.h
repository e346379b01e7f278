// The whole run of the receiver program, from the command line to the end of
// its event loop; `main` only calls it.
#pragma once

int runReceiver(int argc, char* argv[]);
