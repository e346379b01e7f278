/*
 * Works in two independent steps: one turns a configured text into a path without opening the
 * file, the other opens that path and asks the kernel for its name. Neither reports a failure; the
 * caller just keeps the text it had.
 */
#include "ServicePaths.h"

#include <memory>
#include <vector>

#include <QString>

#include "winshim/processes.h"

namespace {

constexpr DWORD kPathBufferChars = 1024;
constexpr ULONG kFirstNameBufferBytes = 512;
constexpr int kMostNameQueries = 6;

bool bufferTooSmall(NTSTATUS status) {
    return status == STATUS_BUFFER_OVERFLOW || status == STATUS_INFO_LENGTH_MISMATCH ||
           status == STATUS_BUFFER_TOO_SMALL;
}

}  // namespace

std::wstring resolveServicePath(const std::wstring& text) {
    if (text.empty()) return text;
    const bool hasPercent = text.find(L'%') != std::wstring::npos;
    const bool hasBackslash = text.find(L'\\') != std::wstring::npos;
    // Tested before the backslash, so "%SystemRoot%\x.exe", which has both, is only expanded.
    if (hasPercent) {
        std::vector<wchar_t> buffer(kPathBufferChars, 0);
        const DWORD needed = ExpandEnvironmentStringsW(text.c_str(), buffer.data(), kPathBufferChars);
        // A result that did not fit was never written: keep the text.
        if (needed == 0 || needed > kPathBufferChars) return text;
        return std::wstring(buffer.data());
    }
    if (hasBackslash) {
        std::vector<wchar_t> buffer(kPathBufferChars, 0);
        if (!PathSearchAndQualifyW(text.c_str(), buffer.data(), kPathBufferChars)) return text;
        return std::wstring(buffer.data());
    }
    return text;
}

void toNtObjectPath(std::wstring& path) {
    if (path.empty()) return;
    // The flags let a directory be opened too, and make a link yield its own name, not its
    // target's.
    HANDLE file =
        CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;

    ULONG size = kFirstNameBufferBytes;
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[size]());
    ULONG returned = 0;
    NTSTATUS status = NtQueryObject(file, ObjectNameInformation, buffer.get(), size, &returned);
    // Six queries at most, the first included: if 512 bytes are too few and 600 are reported, the
    // second query gets 600. A reported size of 0 gives nothing to allocate by and ends the loop.
    for (int query = 1; query < kMostNameQueries && bufferTooSmall(status) && returned != 0; ++query) {
        size = returned;
        buffer.reset(new unsigned char[size]());
        status = NtQueryObject(file, ObjectNameInformation, buffer.get(), size, &returned);
    }
    if (NT_SUCCESS(status) && returned != 0) {
        const auto* info = reinterpret_cast<const OBJECT_NAME_INFORMATION*>(buffer.get());
        // Length counts bytes, not characters: 96 bytes are 48 two-byte characters.
        const int chars = static_cast<int>(info->Name.Length / sizeof(WCHAR));
        if (info->Name.Buffer) path = QString::fromWCharArray(info->Name.Buffer, chars).toLower().toStdWString();
    }
    CloseHandle(file);
}
