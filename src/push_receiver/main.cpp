// Entry of the push-message receiver `tkxfb`: a console program that the GUI
// starts with its log folder, the port of its local server and the path of the
// receiver's settings file (or `--standalone`, without the GUI).
#include "ReceiverMain.h"

int main(int argc, char* argv[]) { return runReceiver(argc, argv); }
