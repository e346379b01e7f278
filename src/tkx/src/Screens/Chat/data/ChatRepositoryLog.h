// The logging category of the chat repository's log operations, "tkx.chat_repo".
#pragma once

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(chatRepoLog)
