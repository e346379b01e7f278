// The start of a program that lives on by itself (the push receiver's): what the program gets,
// that it is collected when it ends, that a program that cannot run is reported, and, in the
// AddressSanitizer build, that the new process allocates nothing before the program runs: an
// allocation there hangs for ever when another thread held the allocator's lock at the start.
#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <sstream>
#include <string>
#include <vector>

#include "pushbridge/DetachedProcess.h"
#include "testsupport/SpinUntil.h"
#include "testsupport/TempDir.h"

#if defined(__SANITIZE_ADDRESS__)
#define TKX_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TKX_TEST_ASAN 1
#endif
#endif
#ifdef TKX_TEST_ASAN
// The sanitizer runtime's hooks, called in the allocating thread after each allocation and
// before each release (GCC ships no header that declares them).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*onAllocation)(const volatile void*, size_t),
                                                         void (*onRelease)(const volatile void*));
#endif

using namespace std::chrono_literals;

namespace {

std::vector<std::string> linesOf(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    std::istringstream in(file.readAll().toStdString());
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Reports what it was given, where its output goes and (last) its session, into the file named
// by its first argument (whole, once it is written), and writes a line to its own output.
const char* const kReporter = R"(out="$1"; shift
stdout=$(readlink /proc/$$/fd/1); stderr=$(readlink /proc/$$/fd/2)
read -r _ _ _ _ _ session _ < /proc/$$/stat
{
  for a in "$@"; do printf '[%s]\n' "$a"; done
  printf 'probe=%s\n' "$TKX_PROBE"
  printf 'home=%s\n' "${HOME-unset}"
  printf 'stdout=%s stderr=%s\n' "$stdout" "$stderr"
  printf '%s\n' "$session"
} > "$out.part"
echo "to nowhere"
mv "$out.part" "$out"
)";

TEST(DetachedProcess, TheProgramGetsItsArgumentsAndOnlyTheGivenEnvironmentAndIsCollectedAtItsEnd) {
    tkxtest::TempDir dir;
    const QString report = QString::fromStdString(dir.file("report"));
    QProcessEnvironment environment;
    environment.insert("PATH", "/usr/bin:/bin");
    environment.insert("TKX_PROBE", "a b=c");
    const QStringList arguments{
        "-c", kReporter, "reporter", report, "two words", "", "quote \" and '$HOME'", QString::fromUtf8("h\u00e9llo")};

    QString error;
    const qint64 pid = startDetachedProcess("sh", arguments, environment, &error);
    ASSERT_GT(pid, 0) << error.toStdString();
    ASSERT_TRUE(tkxtest::spinUntil([&] { return QFile::exists(report); }, 30s));
    const std::vector<std::string> expected{
        "[two words]",
        "[]",
        "[quote \" and '$HOME']",
        "[" + QFile::encodeName(QString::fromUtf8("h\u00e9llo")).toStdString() + "]",
        "probe=a b=c",
        "home=unset",
        "stdout=/dev/null stderr=/dev/null",
    };
    std::vector<std::string> lines = linesOf(report);
    ASSERT_FALSE(lines.empty());
    // A session of its own: what ends this one's session (its terminal closing) misses it.
    const std::string session = lines.back();
    lines.pop_back();
    EXPECT_EQ(lines, expected);
    EXPECT_NE(session, std::to_string(::getsid(0))) << "in this program's session";
    // A process that ended and nobody collected stays in /proc as a zombie.
    EXPECT_TRUE(tkxtest::spinUntil([&] { return !QFileInfo::exists(QString("/proc/%1").arg(pid)); }, 30s))
        << "left as a zombie";
}

TEST(DetachedProcess, AProgramThatCannotRunIsReportedAndNothingStarts) {
    tkxtest::TempDir dir;
    const QString notExecutable = QString::fromStdString(dir.file("plain.txt"));
    {
        QFile file(notExecutable);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\n");
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    }
    const QString programs[] = {QString::fromStdString(dir.file("missing")), "tkx-no-such-program", notExecutable};
    for (const QString& program : programs) {
        SCOPED_TRACE(program.toStdString());
        QString error;
        EXPECT_EQ(startDetachedProcess(program, {}, QProcessEnvironment::systemEnvironment(), &error), 0);
        EXPECT_FALSE(error.isEmpty());
    }
}

#ifdef TKX_TEST_ASAN
// While armed: an allocation or release by a process other than the test's writes a byte to
// the pipe and ends that process.
std::atomic<pid_t> watchedProcess{0};
int allocationReport = -1;

void noteAllocationElsewhere() {
    const pid_t watched = watchedProcess.load(std::memory_order_relaxed);
    if (watched == 0 || ::getpid() == watched) return;
    const char byte = '!';
    if (::write(allocationReport, &byte, 1) < 0) ::_exit(98);
    ::_exit(99);
}
void onAllocation(const volatile void*, size_t) { noteAllocationElsewhere(); }
void onRelease(const volatile void*) { noteAllocationElsewhere(); }
#endif

TEST(DetachedProcess, TheNewProcessAllocatesNothingBeforeTheProgramRuns) {
#ifndef TKX_TEST_ASAN
    GTEST_SKIP() << "seen through the allocator's hooks of the AddressSanitizer build";
#else
    int report[2];
    ASSERT_EQ(::pipe2(report, O_CLOEXEC | O_NONBLOCK), 0);
    allocationReport = report[1];
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(onAllocation, onRelease) != 0;
    ASSERT_TRUE(installed);

    watchedProcess = ::getpid();
    QString error;
    // The start returns once the program runs or could not: whatever the new process did
    // before is in the pipe by then.
    const qint64 pid =
        startDetachedProcess("/bin/true", {"with", "arguments"}, QProcessEnvironment::systemEnvironment(), &error);
    watchedProcess = 0;
    EXPECT_GT(pid, 0) << error.toStdString();
    char byte = 0;
    EXPECT_EQ(::read(report[0], &byte, 1), -1) << "the new process allocated before the program ran";
    ::close(report[0]);
    ::close(report[1]);
#endif
}

}  // namespace
