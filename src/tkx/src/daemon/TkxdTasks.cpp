// Command lines run by the daemon as tasks, each followed by its kill request.
#include <QUuid>

#include <spdlog/spdlog.h>

#include <atomic>
#include <cstdint>

#include "daemon/BlockFence.h"
#include "daemon/RepeatedWarning.h"
#include "daemon/Tkxd.h"
#include "daemon/TkxdCall.h"

namespace {

// Counts the tasks of this program run; never reset.
std::atomic<std::uint64_t> taskCounter{0};

std::uint64_t nextTaskNumber() {
    std::uint64_t current = taskCounter.load();
    while (!taskCounter.compare_exchange_weak(current, current + 1)) {
    }
    return current + 1;
}

// The counter's low 32 bits, read as a signed number.
std::int32_t wireCounter(std::uint64_t value) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(value & 0xFFFFFFFFu));
}

// A plain file name: letters, digits, '.', '_' and '-' (neither of the last two first),
// nothing a command line would read as a blank, a quote, a path, a switch or a shell
// character.
bool isPlainImageName(const std::string& name) {
    if (name.empty() || name.size() > 255 || name.front() == '-' || name.front() == '.') return false;
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
                  c == '-';
        if (!ok) return false;
    }
    return true;
}

// While the daemon is gone every task's kill request fails the same way, several a second.
RepeatedWarning& killFailures() {
    static RepeatedWarning warning;
    return warning;
}

// A kill is a move like the task it ends: sent once. Its failure is logged; the task it was for
// ends on its own, and its id is never used again.
void sendKill(const std::shared_ptr<DaemonConnection>& connection, std::chrono::milliseconds deadline,
              const std::string& id) {
    tkxd::TaskRequest request;
    request.set_id(id);
    request.set_kill_process(true);
    try {
        tkxd_call::callUnary<tkxd::TaskReply>(connection, deadline, request, TKXD_START(Execute),
                                              tkxd_call::CallKind::Move);
        killFailures().reset();
    } catch (const std::exception&) {
        killFailures().warn("Tkxd::execute error occured on kill process");
    }
}

}  // namespace

rx::observable<TaskStatusPack> Tkxd::execute(const std::string& commandLine, const bool& noLogs) const {
    const std::uint64_t number = nextTaskNumber();
    auto connection = connection_;
    auto deadline = callDeadline_;
    // A command line that installs a tunnel service makes a tunnel: the fence holds it back.
    std::shared_ptr<BlockFence> fence =
        commandLine.find("/installtunnelservice") != std::string::npos ? fence_ : nullptr;
    return rx::observable<>::create<TaskStatusPack>(
        [connection, deadline, commandLine, noLogs, number, fence](rx::subscriber<TaskStatusPack> s) {
            const std::string id = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
            // Whatever ends the subscription (completion, error, the caller leaving), the
            // daemon learns that the task is over.
            s.add([connection, deadline, id] { sendKill(connection, deadline, id); });
            try {
                tkxd::TaskRequest request;
                request.set_id(id);
                request.set_command_line(commandLine);
                request.set_current_command_counter(wireCounter(number));
                request.set_no_logs(noLogs);
                // A command line is a move: a call whose connection went is not made again.
                std::function<void()> beforeSend;
                if (fence) beforeSend = [&] { fence->check(*connection); };
                tkxd::TaskReply reply = tkxd_call::callUnary<tkxd::TaskReply>(
                    connection, deadline, request, TKXD_START(Execute), tkxd_call::CallKind::Move, beforeSend);
                TaskStatusPack pack;
                pack.message = reply.message();
                if (reply.state() == tkxd::ERROR_OCCURED) {
                    pack.state = tkxd::ERROR_OCCURED;
                    pack.error_code = reply.error_code();
                    pack.error_message = reply.error_message();
                } else {
                    pack.state = tkxd::FINISHED;
                }
                if (s.is_subscribed()) s.on_next(std::move(pack));
                s.on_completed();
            } catch (...) {
                s.on_error(std::current_exception());
            }
        });
}

rx::observable<TaskStatusPack> Tkxd::killProcess(const std::string& imageName, const bool& noLogs) const {
    if (!isPlainImageName(imageName))
        return rx::observable<>::error<TaskStatusPack>(
            std::runtime_error("Tkxd::killProcess: not a plain image name: " + imageName));
    return execute("taskkill /f /t /IM \"" + imageName + "\"", noLogs);
}
