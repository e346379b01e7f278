// The receiver program as the tests run it: the same entry as `tkxfb`.
#include "ReceiverMain.h"

int main(int argc, char* argv[]) { return runReceiver(argc, argv); }
