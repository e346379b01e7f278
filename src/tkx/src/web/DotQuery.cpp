#include "web/DotQuery.h"

#include "common/mask_host_names.h"
#include "web/DnsMessages.h"
#include "web/DoTOpenSSLWorker.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>

namespace {

struct WorkerGuard {
    std::mutex mutex;
    DoTOpenSSLWorker* worker = nullptr;
};

uint16_t nextMessageId() {
    thread_local std::mt19937 generator{std::random_device{}()};
    return static_cast<uint16_t>(generator() & 0xFFFFu);
}

}  // namespace

rx::observable<std::string> dotQuery(const std::string& opensslPath, const std::string& caBundlePath,
                                     const std::string& ip, uint16_t port, const std::string& sni,
                                     const std::string& txtRecord, int timeoutMs) {
    return rx::observable<>::create<std::string>([=](rx::subscriber<std::string> subscriber) {
        QByteArray query;
        try {
            query = buildDotQuery(QString::fromStdString(txtRecord), nextMessageId());
            if (query.size() > 65535) throw std::runtime_error("DNS message too big");
        } catch (...) {
            subscriber.on_error(std::current_exception());
            return;
        }
        QByteArray framed;
        framed.reserve(query.size() + 2);
        framed.append(char((query.size() >> 8) & 0xFF));
        framed.append(char(query.size() & 0xFF));
        framed.append(query);

        auto* thread = new QThread();
        // The subscribing thread may be a plain worker without an event loop: the thread
        // object is handed to the application's thread, whose loop deletes it when it ends.
        if (auto* app = QCoreApplication::instance()) thread->moveToThread(app->thread());
        auto* worker = new DoTOpenSSLWorker(QString::fromStdString(opensslPath), QString::fromStdString(caBundlePath),
                                            QString::fromStdString(ip), port, QString::fromStdString(sni),
                                            QString::fromStdString(txtRecord), framed, timeoutMs);
        worker->moveToThread(thread);
        // Everything runs through the worker thread's own queue, in order: the outcome's
        // delivery first, then the deletion and the end of the thread. Ending the thread
        // from another thread could stop its loop before the outcome was delivered.
        QObject::connect(worker, &DoTOpenSSLWorker::finished, worker, &QObject::deleteLater, Qt::QueuedConnection);
        QObject::connect(
            worker, &DoTOpenSSLWorker::finished, worker, [thread] { thread->quit(); }, Qt::QueuedConnection);
        QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
        QObject::connect(
            worker, &DoTOpenSSLWorker::succeeded, worker,
            [subscriber](const QString& txt) {
                if (!subscriber.is_subscribed()) return;
                subscriber.on_next(txt.toStdString());
                subscriber.on_completed();
            },
            Qt::QueuedConnection);
        QObject::connect(
            worker, &DoTOpenSSLWorker::failed, worker,
            [subscriber](const QString& msg) {
                if (!subscriber.is_subscribed()) return;
                subscriber.on_error(std::make_exception_ptr(std::runtime_error(maskHostNames(msg.toStdString()))));
            },
            Qt::QueuedConnection);
        QObject::connect(thread, &QThread::started, worker, &DoTOpenSSLWorker::start, Qt::QueuedConnection);

        // The unsubscribe may come from any thread while the worker is being deleted on
        // its own: the worker clears this guard in its destruction, under the guard's lock.
        auto guard = std::make_shared<WorkerGuard>();
        guard->worker = worker;
        QObject::connect(worker, &QObject::destroyed, [guard] {
            std::lock_guard<std::mutex> lock(guard->mutex);
            guard->worker = nullptr;
        });
        subscriber.add([guard] {
            std::lock_guard<std::mutex> lock(guard->mutex);
            if (guard->worker) QMetaObject::invokeMethod(guard->worker, "cancel", Qt::QueuedConnection);
        });
        thread->start();
    });
}
