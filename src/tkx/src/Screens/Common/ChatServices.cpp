/*
 * Refuses a set of chat services with an empty callback, before one can be called.
 */
#include "ChatServices.h"

#include <stdexcept>
#include <string>

void ChatServices::require(const char* user) const {
    // Tested in order: with both logsFolder and locale empty, the message names only "the logs
    // folder".
    const char* missing = !rethrowLogout      ? "the sign-out funnel"
                          : !logsFolder       ? "the logs folder"
                          : !locale           ? "the interface locale"
                          : !showLogsFolder   ? "the file explorer on the logs folder"
                          : !onSupportMessage ? "the support push messages"
                                              : nullptr;
    if (missing) throw std::invalid_argument(std::string(user) + " needs " + missing);
}
