#include "inotify_thread.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <utility>
#include <vector>

namespace winshim::detail {

namespace {

// The file's writes (in place or renamed into place) and removal, and the folder's own end:
// removed, or moved away from its path, which the watch would otherwise follow.
constexpr std::uint32_t kMask =
    IN_MOVED_TO | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
// How often a followed folder that is missing is looked for: the cadence at which the program
// asked for a service's state before it was told of changes.
constexpr int kLookAgainMs = 500;

}  // namespace

InotifyThread::InotifyThread(std::string file, Removal removal, std::function<void(const std::string&)> onWritten)
    : file_(std::move(file)), removal_(removal), onWritten_(std::move(onWritten)) {}

InotifyThread::~InotifyThread() {
    if (thread_.joinable()) {
        if (owner_ == ::getpid()) {
            stopping_ = true;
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
    auto [it, added] = folders_.try_emplace(folder);
    Folder& watched = it->second;
    const int error = watched.wd >= 0 ? 0 : attachLocked(folder, watched);
    if (error == 0) {
        ++watched.users;
        return Watched::Yes;
    }
    if (removal_ == Removal::Follow && (error == ENOENT || error == ENOTDIR)) {
        ++watched.users;
        // The thread may be sleeping without a timeout: it starts looking for the folder.
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(wake_, &one, sizeof one);
        return Watched::Yes;
    }
    if (watched.users == 0) folders_.erase(it);
    return Watched::Failed;
}

void InotifyThread::unwatch(const std::string& folder) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = folders_.find(folder);
    if (it == folders_.end() || --it->second.users > 0) return;
    const int wd = it->second.wd;
    folders_.erase(it);
    if (wd >= 0) dropWatchLocked(wd);
}

bool InotifyThread::onThread() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::this_thread::get_id() == threadId_;
}

bool InotifyThread::startLocked() {
    if (thread_.joinable()) return true;
    if (inotify_ < 0) inotify_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (wake_ < 0) wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (inotify_ < 0 || wake_ < 0) return false;
    owner_ = ::getpid();
    thread_ = std::thread([this] { run(); });
    threadId_ = thread_.get_id();
    return true;
}

int InotifyThread::attachLocked(const std::string& path, Folder& folder) {
    const int wd = ::inotify_add_watch(inotify_, path.c_str(), kMask);
    const int error = wd < 0 ? errno : 0;
    const int old = folder.wd;
    folder.wd = wd < 0 ? -1 : wd;
    if (wd >= 0) byWatch_[wd] = path;
    if (old >= 0 && old != wd) dropWatchLocked(old);
    return error;
}

void InotifyThread::dropWatchLocked(int wd) {
    // Two paths may name one folder, and so share its watch.
    for (const auto& [path, folder] : folders_) {
        if (folder.wd != wd) continue;
        byWatch_[wd] = path;
        return;
    }
    byWatch_.erase(wd);
    ::inotify_rm_watch(inotify_, wd);  // fails harmlessly when the kernel already ended it
}

bool InotifyThread::anyMissingLocked() const {
    if (removal_ != Removal::Follow) return false;
    return std::any_of(folders_.begin(), folders_.end(), [](const auto& entry) { return entry.second.wd < 0; });
}

void InotifyThread::run() {
    alignas(inotify_event) char buffer[16 * 1024];
    while (true) {
        int timeout = -1;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (anyMissingLocked()) timeout = kLookAgainMs;
        }
        pollfd fds[2] = {{inotify_, POLLIN, 0}, {wake_, POLLIN, 0}};
        if (::poll(fds, 2, timeout) < 0 && errno != EINTR) return;
        if (stopping_) return;
        if (fds[1].revents) {
            std::uint64_t woken = 0;
            [[maybe_unused]] const ssize_t n = ::read(wake_, &woken, sizeof woken);
        }

        std::vector<std::string> written;  // in the order of their first event
        const auto mark = [&written](const std::string& folder) {
            if (std::find(written.begin(), written.end(), folder) == written.end()) written.push_back(folder);
        };
        bool lost = false;
        while (true) {
            const ssize_t n = ::read(inotify_, buffer, sizeof buffer);
            if (n <= 0) break;
            std::lock_guard<std::mutex> lock(mutex_);
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
                at += ssize_t(sizeof(inotify_event) + e->len);
                if (e->mask & IN_Q_OVERFLOW) lost = true;
                const auto watched = byWatch_.find(e->wd);
                if (watched == byWatch_.end()) continue;  // a watch already let go
                if (e->len && file_ == e->name) mark(watched->second);
                if (!(e->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED))) continue;
                // The folder is no longer at its path: a watch of a folder moved away would
                // follow it, so it ends here.
                const int wd = e->wd;
                byWatch_.erase(watched);
                if (e->mask & IN_MOVE_SELF) ::inotify_rm_watch(inotify_, wd);
                for (auto it = folders_.begin(); it != folders_.end();) {
                    if (it->second.wd != wd) {
                        ++it;
                        continue;
                    }
                    it->second.wd = -1;
                    it = removal_ == Removal::Forget ? folders_.erase(it) : std::next(it);
                }
            }
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (auto& [path, folder] : folders_) {
                // Lost events may have hidden a folder's removal: each path is looked at again.
                if (lost && removal_ == Removal::Follow) attachLocked(path, folder);
                if (lost && folder.wd >= 0) mark(path);
                // A folder back at its path may hold a table written before it was watched.
                if (!lost && removal_ == Removal::Follow && folder.wd < 0 && attachLocked(path, folder) == 0)
                    mark(path);
            }
        }
        for (const auto& folder : written) onWritten_(folder);
    }
}

}  // namespace winshim::detail
