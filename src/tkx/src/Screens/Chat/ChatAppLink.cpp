/*
 * Keeps one process-wide set of providers behind a mutex. Each chat function takes a copy of the
 * set, then calls its provider or, when that is empty, the fallback.
 */
#include "ChatAppLink.h"

#include "repository/RepositoryLink.h"

#include <QStandardPaths>

#include <mutex>

namespace {

std::mutex& linkMutex() {
    static std::mutex m;
    return m;
}

ChatAppLink& link() {
    static ChatAppLink l;
    return l;
}

// Returns a copy so that providers run with the mutex released: one that calls setChatAppLink()
// would otherwise deadlock, and a replacement cannot destroy a function that is still running.
ChatAppLink current() {
    std::lock_guard<std::mutex> lock(linkMutex());
    return link();
}

}  // namespace

void setChatAppLink(ChatAppLink l) {
    std::lock_guard<std::mutex> lock(linkMutex());
    link() = std::move(l);
}

void chatRethrowLogout(std::exception_ptr error, const ErrorHandler& handler) {
    const auto l = current();
    if (l.rethrowLogout) {
        l.rethrowLogout(error, handler);
        return;
    }
    // The application's own funnel, as the repository's failures reach it.
    repositoryRethrowLogout(error, handler);
}

QString chatLogsFolder() {
    const auto l = current();
    if (l.logsFolder) return l.logsFolder();
    return QString("%1/%2").arg(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation), "logs");
}

QLocale chatLocale() {
    const auto l = current();
    return l.locale ? l.locale() : QLocale();
}

void chatShowLogsFolder() {
    const auto l = current();
    if (l.showLogsFolder) l.showLogsFolder();
}

QMetaObject::Connection chatOnSupportMessage(QObject* receiver, std::function<void()> handler) {
    const auto l = current();
    // A default Connection tests false, which tells the caller that `handler` was dropped.
    return l.onSupportMessage ? l.onSupportMessage(receiver, std::move(handler)) : QMetaObject::Connection();
}
