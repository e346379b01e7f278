// Starting a program: the command line split back into the arguments the C runtime would give,
// exactly the environment block's variables, no handle inherited unless asked, a detached
// program without console in a session of its own, the documented errors, and every new
// process collected at its end.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport/PinnedValues.h"
#include "testsupport/SpinUntil.h"
#include "testsupport/TempDir.h"
#include "winshim/createprocess.h"
#include "winshim/handles.h"
#include "winshim/lasterror.h"
#include "winshim/support/widetext.h"

using namespace std::chrono_literals;

namespace {

// Writes its arguments, one "[...]" line each, then what it was given besides into "$OUT"
// (whole, once written): the variables TKX_*, whether the descriptor $TKX_FD is open, where
// its standard input, output and errors go, and its session and process group.
const char* const kReporter = R"sh(#!/bin/sh
standard="in=$(readlink /proc/$$/fd/0) out=$(readlink /proc/$$/fd/1) err=$(readlink /proc/$$/fd/2)"
{
  for a in "$@"; do printf '[%s]\n' "$a"; done
  env | grep '^TKX_' | sort
  if [ -n "$TKX_FD" ] && [ -e /proc/$$/fd/$TKX_FD ]; then echo inherited; fi
  echo "$standard"
  read -r _ _ _ _ group session _ < /proc/$$/stat
  echo "group=$group session=$session"
} > "$OUT.part"
mv "$OUT.part" "$OUT"
)sh";

// A file that cannot be opened gives an empty list, not an error, so a test that reads a report
// too early sees no lines at all. The newline of each line is dropped.
std::vector<std::string> linesOf(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Gives each test a folder of its own holding the executable reporter script and the shim's state.
// A test starts the script through report() and compares the lines it wrote, so what is checked is
// what the new program saw, not what the caller passed.
class CreateProcess : public ::testing::Test {
 protected:
    void SetUp() override {
        ::setenv("WINSHIM_ROOT", dir.file("state").c_str(), 1);
        // The temporary stream is closed at the end of the statement, so the script is whole on
        // disk before it is made executable and run.
        std::ofstream(dir.file("reporter.sh")) << kReporter;
        ::chmod(dir.file("reporter.sh").c_str(), 0700);
    }
    void TearDown() override { ::unsetenv("WINSHIM_ROOT"); }

    // Runs the reporter with `arguments` (as they stand on the command line after its name)
    // and the wide environment block of `variables` (OUT added), and returns its report.
    std::vector<std::string> report(const std::wstring& arguments, std::vector<std::wstring> variables = {},
                                    DWORD flags = DETACHED_PROCESS, BOOL inherit = FALSE) {
        // A new name for each run: the wait below looks only for the file's existence, and the
        // report of an earlier run would end it at once.
        const std::string out = dir.file("report" + std::to_string(++runs));
        // The script takes the place of its report from OUT, so the block must carry it. The
        // vector is a copy, and the caller's list stays as it was.
        variables.push_back(L"OUT=" + winshim::fromUtf8(out));
        // Each variable ends in a null character and one more null ends the block: {TKX_A=1,
        // OUT=/x} becomes "TKX_A=1", null, "OUT=/x", null, null. With OUT always added, the block
        // is never without a variable.
        std::wstring block;
        for (const std::wstring& variable : variables) block += variable + L'\0';
        block += L'\0';
        // The command line goes in as a writable buffer, hence a string of its own and data(). Its
        // first word stands for the program's name and does not appear in the report, which lists
        // only what follows it.
        std::wstring line = L"reporter " + arguments;
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION started{};
        const std::wstring program = winshim::fromUtf8(dir.file("reporter.sh"));
        // An EXPECT and not an ASSERT, because an ASSERT returns without a value and cannot be
        // used in a function that returns one.
        EXPECT_TRUE(CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, inherit,
                                   flags | CREATE_UNICODE_ENVIRONMENT, block.data(), nullptr, &startup, &started))
            << GetLastError();
        // Both handles are closed before the report is awaited: the program has to run to its end
        // without anyone holding them.
        CloseHandle(started.hThread);
        CloseHandle(started.hProcess);
        // The script writes to "$OUT.part" and renames it when done, so once the name exists the
        // report is complete and can be read without a further wait.
        EXPECT_TRUE(tkxtest::spinUntil([&] { return ::access(out.c_str(), F_OK) == 0; }, 30s));
        return linesOf(out);
    }

    // Picks the argument lines out of a report and strips their brackets: "[two words]" has 11
    // characters, of which the 9 from position 1 are kept. "[]" gives an empty string, so an empty
    // argument is still counted. The script's other lines begin with "TKX_", "inherited", "in=" or
    // "group=" and are passed over.
    static std::vector<std::string> argumentsOf(const std::vector<std::string>& report) {
        std::vector<std::string> arguments;
        for (const std::string& line : report)
            if (!line.empty() && line.front() == '[') arguments.push_back(line.substr(1, line.size() - 2));
        return arguments;
    }

    tkxtest::TempDir dir;
    int runs = 0;
};

}  // namespace

TEST(CreateProcessDeclarations, RecordsAndValuesAreThePlatforms) {
    // These are the sizes of the 64-bit layout. In STARTUPINFOW, cb with its padding takes 8
    // bytes, three pointers 24 and seven DWORDs 28, which puts dwFlags at 60; three handles from
    // 80 on end the record at 104.
    EXPECT_EQ(sizeof(STARTUPINFOW), 104u);
    EXPECT_EQ(offsetof(STARTUPINFOW, dwFlags), 60u);
    EXPECT_EQ(offsetof(STARTUPINFOW, hStdInput), 80u);
    EXPECT_EQ(sizeof(PROCESS_INFORMATION), 24u);
    EXPECT_EQ(offsetof(PROCESS_INFORMATION, dwProcessId), 16u);
    tkxtest::expectPinned({
        TKX_PIN(DETACHED_PROCESS, 0x8),
        TKX_PIN(CREATE_NEW_PROCESS_GROUP, 0x200),
        TKX_PIN(CREATE_UNICODE_ENVIRONMENT, 0x400),
        TKX_PIN(ERROR_BAD_EXE_FORMAT, 193),
    });
}

TEST_F(CreateProcess, TheCommandLineSplitsAsTheCRuntimeSplitsIt) {
    // Backslashes matter only in front of a quote. Two and a quote give one backslash and open the
    // quoted part; three and a quote give one backslash and a literal quote; elsewhere they all
    // stay, even before a blank. A doubled quote inside quotes gives one quote, and a quote never
    // closed runs to the end of the line. The last case expects the wide text to arrive as UTF-8.
    const struct {
        const wchar_t* line;
        std::vector<std::string> arguments;
    } cases[] = {
        {L"a  b\tc", {"a", "b", "c"}},
        {L"\"two words\" next", {"two words", "next"}},
        {L"\"\" after-empty", {"", "after-empty"}},
        {L"back\\\\slashes\\ stay", {"back\\\\slashes\\", "stay"}},
        {L"even\\\\\"quoted part\"", {"even\\quoted part"}},
        {L"odd\\\\\\\"literal", {"odd\\\"literal"}},
        {L"\"doubled\"\"quote\"", {"doubled\"quote"}},
        {L"\"unclosed  blanks", {"unclosed  blanks"}},
        {L"h\u00e9llo \u4e16\u754c", {"h\xc3\xa9llo", "\xe4\xb8\x96\xe7\x95\x8c"}},
    };
    for (const auto& c : cases) {
        // Names the command line in a failure's message, since all cases share the one EXPECT
        // below.
        SCOPED_TRACE(winshim::toUtf8(c.line));
        EXPECT_EQ(argumentsOf(report(c.line)), c.arguments);
    }
}

TEST_F(CreateProcess, TheProgramGetsExactlyTheBlocksVariables) {
    ::setenv("TKX_PARENT_ONLY", "not for the child", 1);
    // The variables are handed over with B before A, while the script sorts them, so the expected
    // order below is the sorted one. PATH is in the block but not in the report, which shows only
    // TKX_ names.
    const auto lines = report(L"x", {L"TKX_B=a b=c", L"TKX_A=h\u00e9llo", L"PATH=/usr/bin:/bin"});
    ::unsetenv("TKX_PARENT_ONLY");
    // The whole report is compared, so a TKX_PARENT_ONLY that slipped through would show as an
    // extra line. The last line holds the group and session numbers, which differ from run to run,
    // and is therefore compared with itself; the check for an empty report keeps back() from being
    // called on nothing.
    EXPECT_EQ(lines, (std::vector<std::string>{"[x]", "TKX_A=h\xc3\xa9llo", "TKX_B=a b=c",
                                               "in=/dev/null out=/dev/null err=/dev/null",
                                               lines.empty() ? "" : lines.back()}));

    // An 8-bit block, and none: then the program gets this process's variables.
    const std::string out = dir.file("narrow");
    // The nulls are added as single characters because a string literal converted to std::string
    // ends at its first null. The second one at the end closes the block.
    const std::string block =
        std::string("TKX_NARROW=yes") + '\0' + "PATH=/usr/bin:/bin" + '\0' + "OUT=" + out + '\0' + '\0';
    ::setenv("OUT", dir.file("inherited").c_str(), 1);
    ::setenv("TKX_FROM_PARENT", "yes", 1);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    // The flags lack CREATE_UNICODE_ENVIRONMENT, so the block is read as 8-bit text. The two runs
    // write to different files, one named by the block's OUT and the other by this process's OUT,
    // so both can run at the same time.
    for (const bool narrow : {true, false}) {
        std::wstring line = L"reporter";
        PROCESS_INFORMATION started{};
        const std::wstring program = winshim::fromUtf8(dir.file("reporter.sh"));
        ASSERT_TRUE(CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS,
                                   narrow ? const_cast<char*>(block.data()) : nullptr, nullptr, &startup, &started));
        CloseHandle(started.hThread);
        CloseHandle(started.hProcess);
    }
    const std::string inherited = dir.file("inherited");
    // Both programs were started without waiting, so both reports must be there before either is
    // read.
    ASSERT_TRUE(tkxtest::spinUntil(
        [&] { return ::access(out.c_str(), F_OK) == 0 && ::access(inherited.c_str(), F_OK) == 0; }, 30s));
    ::unsetenv("OUT");
    ::unsetenv("TKX_FROM_PARENT");
    const auto has = [](const std::vector<std::string>& lines, const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    };
    EXPECT_TRUE(has(linesOf(out), "TKX_NARROW=yes"));
    // A block replaces this process's variables and is not added to them.
    EXPECT_FALSE(has(linesOf(out), "TKX_FROM_PARENT=yes"));
    EXPECT_TRUE(has(linesOf(inherited), "TKX_FROM_PARENT=yes"));
}

TEST_F(CreateProcess, HandlesAreInheritedOnlyWhenAskedAndADetachedProgramHasASessionOfItsOwn) {
    const int open = ::open(dir.file("reporter.sh").c_str(), O_RDONLY);  // inheritable: no O_CLOEXEC
    // Descriptors 0 to 2 are the standard files, which the script would find open in any case;
    // only a higher number can show whether this one was inherited.
    ASSERT_GE(open, 3);
    const std::wstring fd = L"TKX_FD=" + std::to_wstring(open);
    const std::string session = "session=" + std::to_string(::getsid(0));

    // The descriptor would survive an ordinary exec, so its absence shows that it was closed for
    // the new program on purpose.
    const auto detached = report(L"", {fd});
    EXPECT_EQ(std::count(detached.begin(), detached.end(), "inherited"), 0);
    EXPECT_EQ(detached.back().find(session), std::string::npos) << "in this process's session";

    // The same call with inheritance asked for. The script looks for the very number in TKX_FD, so
    // the descriptor has to keep its number in the new program.
    const auto inheriting = report(L"", {fd}, DETACHED_PROCESS, TRUE);
    EXPECT_EQ(std::count(inheriting.begin(), inheriting.end(), "inherited"), 1);

    // A group of its own in this session, with this process's standard files.
    const auto grouped = report(L"", {fd}, CREATE_NEW_PROCESS_GROUP);
    EXPECT_NE(grouped.back().find(session), std::string::npos);
    // The blank after the number is needed: without it, group 12 would also be found in
    // "group=123".
    EXPECT_EQ(grouped.back().find("group=" + std::to_string(::getpgrp()) + " "), std::string::npos);
    // readlink() adds no terminating null, so the string is built from the count it returns. A
    // failure gives an empty string, just as the script's own readlink prints nothing.
    const auto target = [](int fd) {
        char path[4096] = {};
        const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), path, sizeof path - 1);
        return std::string(path, n > 0 ? std::size_t(n) : 0);
    };
    // Put together in the form of the script's line on its standard files, so that the two can be
    // compared as text.
    const std::string standard = "in=" + target(0) + " out=" + target(1) + " err=" + target(2);
    EXPECT_EQ(std::count(grouped.begin(), grouped.end(), standard), 1);
    ::close(open);
}

TEST_F(CreateProcess, EachProcessIsCollectedAndItsHandlesCloseOnce) {
    std::wstring line = L"sh -c true";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    // No application name: the first argument, found on the search path.
    ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr, nullptr,
                               &startup, &started));
    EXPECT_GT(started.dwProcessId, 0u);
    // The shim gives one number for both the process and its first thread.
    EXPECT_EQ(started.dwThreadId, started.dwProcessId);
    // A program that has ended keeps its entry in /proc until its parent collects it. The entry
    // must go while both handles are still open, so the collecting cannot depend on CloseHandle.
    EXPECT_TRUE(tkxtest::spinUntil(
        [&] { return ::access(("/proc/" + std::to_string(started.dwProcessId)).c_str(), F_OK) != 0; }, 30s))
        << "left as a zombie while its handles are open";
    // The process handle is closed twice before the thread handle is touched, and the thread
    // handle must then still close once: the two are independent.
    for (const HANDLE handle : {started.hProcess, started.hThread}) {
        EXPECT_TRUE(CloseHandle(handle));
        EXPECT_FALSE(CloseHandle(handle));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    }
}

TEST_F(CreateProcess, FailuresGiveTheDocumentedErrors) {
    // The two files fail for different reasons. plain.txt begins like a script but has no execute
    // permission; garbage may be executed but is neither a script nor a binary.
    std::ofstream(dir.file("plain.txt")) << "#!/bin/sh\n";
    std::ofstream(dir.file("garbage")) << "no program at all\n";
    ::chmod(dir.file("garbage").c_str(), 0700);
    const std::wstring reporter = winshim::fromUtf8(dir.file("reporter.sh"));
    // Each case spoils one thing and leaves the rest valid, so the error can come only from that.
    // An empty application is passed as null, which leaves the command line to name the program;
    // in "nothing named" that is empty too.
    const struct {
        const char* what;
        std::wstring application;
        std::wstring line;
        DWORD flags;
        const wchar_t* directory;
        DWORD size;
        DWORD error;
    } cases[] = {
        {"missing program", winshim::fromUtf8(dir.file("missing")), L"missing", 0, nullptr, sizeof(STARTUPINFOW),
         ERROR_FILE_NOT_FOUND},
        {"missing drive", L"Q:\\missing.exe", L"missing", 0, nullptr, sizeof(STARTUPINFOW), ERROR_FILE_NOT_FOUND},
        {"not executable", winshim::fromUtf8(dir.file("plain.txt")), L"plain", 0, nullptr, sizeof(STARTUPINFOW),
         ERROR_ACCESS_DENIED},
        {"no program inside", winshim::fromUtf8(dir.file("garbage")), L"garbage", 0, nullptr, sizeof(STARTUPINFOW),
         ERROR_BAD_EXE_FORMAT},
        {"nothing named", L"", L"", 0, nullptr, sizeof(STARTUPINFOW), ERROR_INVALID_PARAMETER},
        {"a flag not known here", reporter, L"reporter", 0x08000000, nullptr, sizeof(STARTUPINFOW),
         ERROR_INVALID_PARAMETER},
        {"a start-up record too small", reporter, L"reporter", 0, nullptr, sizeof(STARTUPINFOW) - 8,
         ERROR_INVALID_PARAMETER},
        {"another folder", reporter, L"reporter", 0, L"/", sizeof(STARTUPINFOW), ERROR_NOT_SUPPORTED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::wstring line = c.line;
        STARTUPINFOW startup{};
        // The caller states the record's size in cb, and a value 8 bytes short must be refused
        // even though the record behind it is whole.
        startup.cb = c.size;
        PROCESS_INFORMATION started{};
        EXPECT_FALSE(CreateProcessW(c.application.empty() ? nullptr : c.application.c_str(), line.data(), nullptr,
                                    nullptr, FALSE, c.flags, nullptr, c.directory, &startup, &started));
        EXPECT_EQ(GetLastError(), c.error);
    }
}
