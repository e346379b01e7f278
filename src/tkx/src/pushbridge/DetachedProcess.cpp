#include "pushbridge/DetachedProcess.h"

#include <QStandardPaths>

#include <string>

#include "winshim/createprocess.h"
#include "winshim/handles.h"
#include "winshim/lasterror.h"

namespace {

bool namesAFolder(const QString& program) {
    return program.contains(QLatin1Char('/')) || program.contains(QLatin1Char('\\'));
}

// One argument as the new program's C runtime splits it back out of the command line: as it is
// when it holds no blank or quote, otherwise quoted, with a backslash before each quote and
// the backslashes before a quote or the closing quote doubled.
void appendQuoted(std::wstring& line, const std::wstring& argument) {
    if (!line.empty()) line += L' ';
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += argument;
        return;
    }
    line += L'"';
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        line.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    line.append(2 * backslashes, L'\\');
    line += L'"';
}

// The variables as an environment block: "NAME=value" strings, each ended by a null, and one
// more null at the end.
std::wstring environmentBlock(const QProcessEnvironment& environment) {
    std::wstring block;
    for (const QString& variable : environment.toStringList()) {
        block += variable.toStdWString();
        block += L'\0';
    }
    block += L'\0';
    return block;
}

}  // namespace

qint64 startDetachedProcess(const QString& program, const QStringList& arguments,
                            const QProcessEnvironment& environment, QString* error) {
    const QString path = namesAFolder(program) ? program : QStandardPaths::findExecutable(program);
    if (path.isEmpty()) {
        if (error) *error = QStringLiteral("%1 not found").arg(program);
        return 0;
    }
    const std::wstring application = path.toStdWString();
    std::wstring commandLine;
    appendQuoted(commandLine, application);
    for (const QString& argument : arguments) appendQuoted(commandLine, argument.toStdWString());
    std::wstring block = environmentBlock(environment);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    // No console and a process group of its own: what ends this program's console or group
    // misses it. It inherits no handle of this program.
    if (!CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                        DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT, block.data(), nullptr,
                        &startup, &started)) {
        if (error) *error = QStringLiteral("%1 did not start (error %2)").arg(path).arg(GetLastError());
        return 0;
    }
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
    return started.dwProcessId;
}
