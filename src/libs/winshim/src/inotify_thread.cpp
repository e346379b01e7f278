#include "inotify_thread.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <utility>

namespace winshim::detail {

InotifyThread::InotifyThread(std::string file, std::function<void()> onWritten)
    : file_(std::move(file)), onWritten_(std::move(onWritten)) {}

InotifyThread::~InotifyThread() {
    if (thread_.joinable()) {
        if (owner_ == ::getpid()) {
            const std::uint64_t one = 1;
            [[maybe_unused]] const ssize_t n = ::write(wake_, &one, sizeof one);
            thread_.join();
        } else {
            thread_.detach();  // a forked child: the thread is its parent's
        }
    }
    if (inotify_ >= 0) ::close(inotify_);
    if (wake_ >= 0) ::close(wake_);
}

InotifyThread::Watched InotifyThread::watch(const std::string& folder) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!startLocked()) return Watched::NotStarted;
    for (const auto& [wd, watched] : watched_)
        if (watched == folder) return Watched::Yes;
    const int wd = ::inotify_add_watch(inotify_, folder.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE);
    if (wd < 0) return Watched::Failed;
    watched_[wd] = folder;
    return Watched::Yes;
}

bool InotifyThread::onThread() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::this_thread::get_id() == threadId_;
}

bool InotifyThread::startLocked() {
    if (thread_.joinable()) return true;
    inotify_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (inotify_ < 0 || wake_ < 0) return false;
    owner_ = ::getpid();
    thread_ = std::thread([this] { run(); });
    threadId_ = thread_.get_id();
    return true;
}

void InotifyThread::run() {
    alignas(inotify_event) char buffer[16 * 1024];
    while (true) {
        pollfd fds[2] = {{inotify_, POLLIN, 0}, {wake_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
        if (fds[1].revents) return;
        bool written = false;
        while (true) {
            const ssize_t n = ::read(inotify_, buffer, sizeof buffer);
            if (n <= 0) break;
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
                if (e->mask & IN_Q_OVERFLOW) written = true;
                if (e->len && file_ == e->name) written = true;
                if (e->mask & IN_IGNORED) forget(e->wd);
                at += ssize_t(sizeof(inotify_event) + e->len);
            }
        }
        if (written) onWritten_();
    }
}

void InotifyThread::forget(int wd) {
    std::lock_guard<std::mutex> lock(mutex_);
    watched_.erase(wd);
}

}  // namespace winshim::detail
