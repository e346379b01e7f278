// What the support chat takes from the application object besides the pages' common services:
// the error funnel that turns an ended session into the forced sign-out, the logs folder and
// the file explorer on it, the interface locale, and the push bridge's support messages. The
// application object fills it once with its other services and checks it there (require); the
// pages' context hands it to the chat's view, which passes each piece to the part that uses it.
#pragma once

#include <QLocale>
#include <QMetaObject>
#include <QString>

#include <exception>
#include <functional>

class QObject;

using ErrorHandler = std::function<void(std::exception&)>;
// The application's rethrowLogout: a LogoutException signs the user out; any other
// std::exception goes to the handler (when set).
using ChatErrorFunnel = std::function<void(std::exception_ptr, const ErrorHandler&)>;

struct ChatServices {
    ChatErrorFunnel rethrowLogout;
    // Read on the upload's worker thread.
    std::function<QString()> logsFolder;
    std::function<QLocale()> locale;
    // Opens the logs folder in the system's file explorer.
    std::function<void()> showLogsFolder;
    // Runs `handler` on the GUI thread for each support push message while `receiver` lives.
    std::function<QMetaObject::Connection(QObject* receiver, std::function<void()> handler)> onSupportMessage;

    // Throws std::invalid_argument naming the first service missing for `user`.
    void require(const char* user) const;
};
