// Internal: the thread behind the layer's change notifications (the registry's keys, the service
// table's states). It sleeps on inotify until a watched state folder's file is written and then
// calls its owner back on that thread; it is safe to end in a forked child.
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace winshim::detail {

class InotifyThread {
 public:
    enum class Watched { Yes, NotStarted, Failed };

    // `onWritten` runs on the thread after each batch of events that named `file` in a watched
    // folder or lost events (the queue overflowed).
    InotifyThread(std::string file, std::function<void()> onWritten);
    // Wakes and joins the thread in the process that started it; a forked child leaves it be.
    ~InotifyThread();
    InotifyThread(const InotifyThread&) = delete;
    InotifyThread& operator=(const InotifyThread&) = delete;

    // Watches `folder` (once), starting the thread on the first call; NotStarted when the thread
    // or its descriptors could not be made, Failed when the folder cannot be watched.
    Watched watch(const std::string& folder);
    // True on the thread itself, as inside `onWritten`.
    bool onThread();

 private:
    bool startLocked();
    void run();
    void forget(int wd);

    const std::string file_;
    const std::function<void()> onWritten_;
    std::mutex mutex_;                    // guards watched_ and the start
    std::map<int, std::string> watched_;  // inotify watch to folder
    int inotify_ = -1;
    int wake_ = -1;
    pid_t owner_ = 0;
    std::thread thread_;
    std::thread::id threadId_;
};

}  // namespace winshim::detail
