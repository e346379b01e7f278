/*
 * Answers questions about the machine and about executables by asking Windows and Qt directly. The
 * processor and version helpers feed the support checks, and a failed query falls back to a plain
 * answer: version 0, a light theme, an empty string or the default icon. applicationFromPath
 * builds its entry from the version strings, and exeIcon can later draw the picture from the path
 * and index stored there.
 */
#include "system/SystemInfo.h"

#include <QDir>
#include <QFileInfo>
#include <QOperatingSystemVersion>
#include <QProcess>
#include <QSysInfo>

#include "winshim/exeinfo.h"
#include "winshim/qtwin.h"
#include "winshim/registry.h"
#include "winshim/system.h"

namespace {

QString cleaned(const QString& path) { return QDir::cleanPath(QDir::fromNativeSeparators(path)); }

// The machine's own processor (not the one this 32-bit program is built for).
USHORT nativeMachine() {
    using IsWow64Process2Fn = BOOL (*)(HANDLE, USHORT*, USHORT*);
    if (HMODULE kernel = GetModuleHandleW(L"kernel32.dll")) {
        // Looked up at run time because older Windows versions lack this function, and a direct
        // import would keep the program from loading there.
        if (auto fn = reinterpret_cast<IsWow64Process2Fn>(GetProcAddress(kernel, "IsWow64Process2"))) {
            USHORT process = 0, native = 0;
            if (fn(GetCurrentProcess(), &process, &native)) return native;
        }
    }
    SYSTEM_INFO info{};
    GetNativeSystemInfo(&info);
    switch (info.wProcessorArchitecture) {
        case PROCESSOR_ARCHITECTURE_ARM64:
            return IMAGE_FILE_MACHINE_ARM64;
        case PROCESSOR_ARCHITECTURE_AMD64:
            return IMAGE_FILE_MACHINE_AMD64;
        // Every other architecture is reported as I386, so it counts as neither ARM64 nor fit for
        // split tunnelling.
        default:
            return IMAGE_FILE_MACHINE_I386;
    }
}

DWORD systemMajorVersion() {
    using RtlGetVersionFn = LONG (*)(RTL_OSVERSIONINFOW*);
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    // RtlGetVersion gives the real version, whereas GetVersionEx may report an older one to a
    // program whose manifest does not name the newer system.
    auto fn = ntdll ? reinterpret_cast<RtlGetVersionFn>(GetProcAddress(ntdll, "RtlGetVersion")) : nullptr;
    // 0 stands for an unknown version and makes each "10 or later" test false.
    if (!fn) return 0;
    RTL_OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof(info);
    return fn(&info) == 0 ? info.dwMajorVersion : 0;
}

}  // namespace

// "x86_64" and "arm64" contain "64"; "i386" and "arm" do not.
bool is64BitCpu() { return QSysInfo::currentCpuArchitecture().contains("64"); }

bool isArm64Machine() {
    static const bool answer = nativeMachine() == IMAGE_FILE_MACHINE_ARM64;
    return answer;
}

bool isWindows10OrLater() {
    static const bool answer = systemMajorVersion() >= 10;
    return answer;
}

bool splitTunnelSupported() {
    const USHORT machine = nativeMachine();
    return machine == IMAGE_FILE_MACHINE_AMD64 && systemMajorVersion() >= 10;
}

bool isSystemDarkTheme() {
    // Dark needs a successful read of 0. A missing value, or one that is not a DWORD, counts as
    // light.
    DWORD value = 1, size = sizeof(value);
    return RegGetValueW(HKEY_CURRENT_USER, kPersonalizeKey, L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &value,
                        &size) == ERROR_SUCCESS &&
           value == 0;
}

void openInExplorer(const std::string& path) {
    QProcess::startDetached("explorer.exe", {QDir::toNativeSeparators(QString::fromStdString(path))});
}

std::string osVersionText() {
    const QOperatingSystemVersion v = QOperatingSystemVersion::current();
    const QString version = QString("%1.%2.%3").arg(v.majorVersion()).arg(v.minorVersion()).arg(v.microVersion());
    return QString("%1 %2 (Kernel: %3)")
        .arg(QSysInfo::prettyProductName(), version, QSysInfo::kernelVersion())
        .toStdString();
}

QString fileVersionString(const QString& exePath, const QString& key) {
    const std::wstring path = exePath.toStdWString();
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), nullptr);
    if (size == 0) return QString();
    std::vector<BYTE> data(size);
    if (!GetFileVersionInfoW(path.c_str(), 0, size, data.data())) return QString();
    const std::wstring subBlock = L"\\StringFileInfo\\040904b0\\" + key.toStdWString();
    void* value = nullptr;
    UINT length = 0;
    // The value points into data, so the text has to be copied into a QString before the buffer
    // goes.
    if (!VerQueryValueW(data.data(), subBlock.c_str(), &value, &length) || !value || length == 0) return QString();
    return QString::fromWCharArray(static_cast<const wchar_t*>(value));
}

Application applicationFromPath(const QString& exePath) {
    QString name = fileVersionString(exePath, "FileDescription");
    if (name.isEmpty()) name = fileVersionString(exePath, "ProductName");
    // Only the last extension is dropped: "my.app.exe" becomes "my.app".
    if (name.isEmpty()) name = QFileInfo(exePath).completeBaseName();
    return Application{name, cleaned(exePath), cleaned(exePath), 0};
}

QPixmap exeIcon(const QString& exePath, int iconIndex) {
    const QFileInfo info(exePath);
    if (info.exists() && info.isReadable()) {
        HICON icon = nullptr;
        UINT id = 0;
        const std::wstring path = exePath.toStdWString();
        // The call returns the number of icons extracted, so comparing with 1 also rejects its
        // all-ones result for a file that was not found.
        if (PrivateExtractIconsW(path.c_str(), iconIndex, 48, 48, &icon, &id, 1, 0) == 1 && icon) {
            QPixmap picture = QtWin::fromHICON(icon);
            // The pixmap holds its own copy, and an extracted icon belongs to the caller, so it is
            // destroyed here.
            DestroyIcon(icon);
            return picture;
        }
    }
    // This is a shared system icon, which must not be destroyed.
    return QtWin::fromHICON(LoadIconW(nullptr, IDI_APPLICATION));
}
