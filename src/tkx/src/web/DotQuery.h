// One DNS-over-TLS TXT query as an observable: runs the OpenSSL command-line tool on a
// thread of its own (DoTOpenSSLWorker) and delivers the TXT text of the reply.
#pragma once

#include "rx/rx.h"

#include <cstdint>
#include <string>

// Cold: every subscription runs one child process. Emits the first character-string of
// the first TXT answer (empty when there is none) and completes, or fails with the
// worker's message (host names masked). Delivered on the worker's thread.
rx::observable<std::string> dotQuery(const std::string& opensslPath, const std::string& caBundlePath,
                                     const std::string& ip, uint16_t port, const std::string& sni,
                                     const std::string& txtRecord, int timeoutMs);
