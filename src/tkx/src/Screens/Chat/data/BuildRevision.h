// The first seven hexadecimal digits of the source revision this program was built from,
// fixed at build time; the log upload names it to the service.
#pragma once

extern const char buildRevision[];
