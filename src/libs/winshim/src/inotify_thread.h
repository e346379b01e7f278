// Internal: the thread behind the layer's change notifications (the registry's keys, the service
// table's states). It sleeps on inotify until a watched state folder's file is written and then
// calls its owner back on that thread; it is safe to end in a forked child.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace winshim::detail {

class InotifyThread {
 public:
    enum class Watched { Yes, NotStarted, Failed };
    // What becomes of a watched folder that is removed or moved away.
    enum class Removal {
        Forget,  // it is no longer watched; a later watch() of its path watches the folder there
        // Watched again as soon as a folder is at its path once more: while one is missing, the
        // thread looks for it every half second (inotify tells nothing of a folder not yet made).
        // The thread only looks: it never makes a folder or a file.
        Follow,
    };

    // `onWritten` runs on the thread, once per batch of events, with each watched folder in which
    // `file` was written, renamed into place or removed, in the order of their first event; with
    // every folder when events were lost (the queue overflowed); and, under Follow, with a folder
    // watched again after it came back.
    InotifyThread(std::string file, Removal removal, std::function<void(const std::string& folder)> onWritten);
    // Wakes and joins the thread in the process that started it; a forked child leaves it be.
    ~InotifyThread();
    InotifyThread(const InotifyThread&) = delete;
    InotifyThread& operator=(const InotifyThread&) = delete;

    // Watches `folder`, starting the thread on the first call; NotStarted when the thread or its
    // descriptors could not be made, Failed when the folder cannot be watched. Under Follow each
    // call counts, until as many unwatch() calls, and a folder that is not there yet is Yes: it
    // is watched once it is made.
    Watched watch(const std::string& folder);
    // Under Follow, ends one watch() of `folder`; the last one ends its watch.
    void unwatch(const std::string& folder);
    // True on the thread itself, as inside `onWritten`.
    bool onThread();

 private:
    struct Folder {
        int wd = -1;     // -1 while no folder is at the path
        long users = 0;  // watch() calls not yet ended (Follow)
    };

    bool startLocked();
    void run();
    // Watches the folder now at `path`, letting go of a watch of a folder that has left it; 0 when
    // the path is watched, else why not (errno).
    int attachLocked(const std::string& path, Folder& folder);
    void dropWatchLocked(int wd);
    bool anyMissingLocked() const;

    const std::string file_;
    const Removal removal_;
    const std::function<void(const std::string&)> onWritten_;
    std::mutex mutex_;                       // guards folders_, byWatch_ and the start
    std::map<std::string, Folder> folders_;  // watched folder by path
    std::map<int, std::string> byWatch_;     // inotify watch to folder
    int inotify_ = -1;
    int wake_ = -1;
    std::atomic<bool> stopping_{false};
    pid_t owner_ = 0;
    std::thread thread_;
    std::thread::id threadId_;
};

}  // namespace winshim::detail
