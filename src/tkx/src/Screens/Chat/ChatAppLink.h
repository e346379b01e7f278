// How the support chat reaches the application object's services that do not come through
// its constructors: the error funnel that turns an ended session into the forced sign-out,
// the logs folder and the file explorer on it, the interface locale, and the push bridge's
// support messages. The application object installs the providers once at construction;
// tests install their own.
#pragma once

#include <QLocale>
#include <QMetaObject>
#include <QString>

#include <exception>
#include <functional>

using ErrorHandler = std::function<void(std::exception&)>;

struct ChatAppLink {
    // The application's rethrowLogout: a LogoutException signs the user out; any other
    // std::exception goes to the handler (when set).
    std::function<void(std::exception_ptr, const ErrorHandler&)> rethrowLogout;
    std::function<QString()> logsFolder;
    std::function<QLocale()> locale;
    // Opens the logs folder in the system's file explorer.
    std::function<void()> showLogsFolder;
    // Runs `handler` on the GUI thread for each support push message while `receiver` lives.
    std::function<QMetaObject::Connection(QObject* receiver, std::function<void()> handler)> onSupportMessage;
};

// Replaces the installed providers (thread-safe).
void setChatAppLink(ChatAppLink link);

// The providers' results; without a provider: the repository's logout funnel
// (repositoryRethrowLogout, which the application installs); the folder "logs" of
// the writable application-local data folder; the default QLocale.
void chatRethrowLogout(std::exception_ptr error, const ErrorHandler& handler);
QString chatLogsFolder();
QLocale chatLocale();
// Without providers: nothing happens, and no connection is made.
void chatShowLogsFolder();
QMetaObject::Connection chatOnSupportMessage(QObject* receiver, std::function<void()> handler);
