#include "pushbridge/DetachedProcess.h"

#include <QFile>
#include <QStandardPaths>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

namespace {

// What the new process is given, made here before it exists: the new process itself may not
// allocate, since an allocator lock held by another thread at the moment of the copy stays
// held in the copy for ever.
struct ProgramCall {
    std::vector<QByteArray> texts;
    std::vector<char*> pointers;  // into `texts`, ending with null

    explicit ProgramCall(std::vector<QByteArray> t) : texts(std::move(t)) {
        pointers.reserve(texts.size() + 1);
        for (QByteArray& text : texts) pointers.push_back(text.data());
        pointers.push_back(nullptr);
    }
};

}  // namespace

qint64 startDetachedProcess(const QString& program, const QStringList& arguments,
                            const QProcessEnvironment& environment, QString* error) {
    const QString path = program.contains(QLatin1Char('/')) ? program : QStandardPaths::findExecutable(program);
    if (path.isEmpty()) {
        if (error) *error = QStringLiteral("%1 not found").arg(program);
        return 0;
    }
    std::vector<QByteArray> argumentTexts{QFile::encodeName(path)};
    for (const QString& argument : arguments) argumentTexts.push_back(QFile::encodeName(argument));
    const ProgramCall argv(std::move(argumentTexts));
    std::vector<QByteArray> variableTexts;
    for (const QString& variable : environment.toStringList()) variableTexts.push_back(variable.toLocal8Bit());
    const ProgramCall envp(std::move(variableTexts));

    // posix_spawn runs the new process on a stack of its own in this process's memory, which
    // does only the steps asked for here (system calls) before the program replaces it, and
    // reports a program that could not run.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    // A session of its own: the signals of this program's terminal or process group miss it.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK);
    pid_t pid = 0;
    const int failed =
        ::posix_spawn(&pid, argv.pointers[0], &actions, &attributes, argv.pointers.data(), envp.pointers.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) {
        if (error) *error = QString::fromLocal8Bit(std::strerror(failed));
        return 0;
    }

    // Its end is collected here; without a thread for it, it stays a zombie until this program ends.
    try {
        std::thread([pid] {
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (const std::system_error&) {
    }
    return pid;
}
