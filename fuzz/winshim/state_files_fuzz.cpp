// The small state files that the emulated system shares between processes: the adapter
// table, the system profile, the drive map and the service table. Any process of the user
// can write them; the calls that read them must answer, never throw or crash. The first
// byte picks the file, the rest is its content.
#include "FuzzSupport.h"
#include "FuzzTarget.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "winshim/adapters.h"
#include "winshim/processes.h"
#include "winshim/services.h"
#include "winshim/support/paths.h"
#include "winshim/support/stateroot.h"
#include "winshim/system.h"
#include "winshim/testing.h"

namespace {

// The order is shared by kPaths, the seed names and the first byte of each input, so reordering
// would make stored inputs pick another file. FileCount stays last because it sizes the arrays and
// bounds the selector.
enum File : std::uint8_t { AdapterTableFile, SystemProfileFile, DriveMapFile, ServiceTableFile, FileCount };

const char* const kPaths[FileCount] = {"adapters/table.json", "system/profile.json", "processes/drives.json",
                                       "services.tbl"};

std::string pathOf(File file) { return winshim::stateRoot() + "/" + kPaths[file]; }

// A file that cannot be opened reads as an empty string.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Every view of the adapters, each through its size protocol.
void readAdapters() {
    // A null buffer with size 0 makes the call report the bytes it needs.
    ULONG size = 0;
    if (GetAdaptersInfo(nullptr, &size) == ERROR_BUFFER_OVERFLOW) {
        // Elements of 64 bits align the buffer for the structures placed in it. Dividing and
        // adding one always leaves enough room: 20 bytes give 3 elements, or 24 bytes, and a size
        // of 0 still gives one.
        std::vector<std::uint64_t> buffer(size / 8 + 1);
        GetAdaptersInfo(reinterpret_cast<IP_ADAPTER_INFO*>(buffer.data()), &size);
    }
    // The earlier calls left their needed size here. It must go back to 0 before each new
    // question, or the next call would be told of room that a null buffer does not have.
    size = 0;
    if (GetAdaptersAddresses(0, 0, nullptr, nullptr, &size) == ERROR_BUFFER_OVERFLOW) {
        std::vector<std::uint64_t> buffer(size / 8 + 1);
        GetAdaptersAddresses(0, 0, nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
    }
    size = 0;
    // The two table calls signal a short buffer with ERROR_INSUFFICIENT_BUFFER, where the adapter
    // calls above use ERROR_BUFFER_OVERFLOW.
    if (GetIfTable(nullptr, &size, TRUE) == ERROR_INSUFFICIENT_BUFFER) {
        std::vector<std::uint64_t> buffer(size / 8 + 1);
        GetIfTable(reinterpret_cast<MIB_IFTABLE*>(buffer.data()), &size, TRUE);
    }
    size = 0;
    if (GetIpAddrTable(nullptr, &size, TRUE) == ERROR_INSUFFICIENT_BUFFER) {
        std::vector<std::uint64_t> buffer(size / 8 + 1);
        GetIpAddrTable(reinterpret_cast<MIB_IPADDRTABLE*>(buffer.data()), &size, TRUE);
    }
    // Index 5 is the Ethernet adapter of the seed table. The other two are not in that table, so
    // the lookups also run for an unknown index.
    for (NET_IFINDEX index : {1u, 5u, 0xFFFFFFFFu}) {
        NET_LUID luid{};
        ConvertInterfaceIndexToLuid(index, &luid);
        MIB_IPINTERFACE_ROW row{};
        // This sets the row to its defaults, so it has to come before the family and index that
        // pick the interface.
        InitializeIpInterfaceEntry(&row);
        row.Family = AF_INET;
        row.InterfaceIndex = index;
        GetIpInterfaceEntry(&row);
    }
}

void readProfile() {
    RTL_OSVERSIONINFOW version{};
    // The caller must fill in the structure size, as it tells the call which layout it has been
    // given.
    version.dwOSVersionInfoSize = sizeof version;
    RtlGetVersion(&version);
    OSVERSIONINFOEXW wanted{};
    wanted.dwOSVersionInfoSize = sizeof wanted;
    wanted.dwMajorVersion = 6;
    wanted.dwMinorVersion = 2;
    // Each call adds one comparison to the mask passed in, so the result is chained. Together they
    // ask for 6.2 or later, which the seed profile of 6.1 does not meet.
    ULONGLONG mask = VerSetConditionMask(0, VER_MAJORVERSION, VER_GREATER_EQUAL);
    mask = VerSetConditionMask(mask, VER_MINORVERSION, VER_GREATER_EQUAL);
    VerifyVersionInfoW(&wanted, VER_MAJORVERSION | VER_MINORVERSION, mask);
    USHORT process = 0, native = 0;
    IsWow64Process2(GetCurrentProcess(), &process, &native);
    SYSTEM_INFO info{};
    GetNativeSystemInfo(&info);
    GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "IsWow64Process2");
}

void readDrives() {
    for (const wchar_t* path : {L"C:\\Program Files\\App\\app.exe", L"d:\\x", L"\\\\?\\C:\\Windows", L"Z:"})
        winshim::resolveToLinuxPath(path, true);
}

void readServices() {
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (!manager) return;
    for (const wchar_t* name : {L"tkxd", L"Dnscache", L""}) {
        // SERVICE_QUERY_STATUS is the access right that QueryServiceStatusEx needs. A name that
        // does not open, such as the empty one, is passed over and the others are still tried.
        SC_HANDLE service = OpenServiceW(manager, name, SERVICE_QUERY_STATUS);
        if (!service) continue;
        SERVICE_STATUS_PROCESS status{};
        DWORD needed = 0;
        QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&status), sizeof status,
                             &needed);
        CloseServiceHandle(service);
    }
    CloseServiceHandle(manager);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tkxfuzz::usePrivateFolders();
    // These are the parent folders named in kPaths. The service table lies directly in the state
    // root and needs none.
    for (const char* folder : {"adapters", "system", "processes"})
        std::filesystem::create_directories(winshim::stateRoot() + "/" + folder);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto [selector, rest] = tkxfuzz::select(data, size);
    // The remainder maps any byte to one of the four files: 2 and 6 both pick the drive map.
    const File file = static_cast<File>(selector % FileCount);
    tkxfuzz::writeFile(pathOf(file), std::string(rest));
    switch (file) {
        case AdapterTableFile:
            // A table that does not parse stands for the system's own adapters, read from Linux
            // on every call: slow, and nothing of the input in it.
            if (nlohmann::json::accept(rest)) readAdapters();
            break;
        case SystemProfileFile:
            readProfile();
            break;
        case DriveMapFile:
            readDrives();
            break;
        default:
            readServices();
            break;
    }
    // Removing the file keeps this input's content from affecting a later one that picks another
    // file, so each result depends on its own bytes alone.
    std::remove(pathOf(file).c_str());
    return 0;
}

std::vector<tkxfuzz::Seed> tkxfuzz::seeds() {
    using namespace winshim::testing;
    // The setters below write into the state root, so the private folders are set up here first.
    LLVMFuzzerInitialize(nullptr, nullptr);
    TestAdapter ethernet;
    ethernet.index = 5;
    ethernet.friendlyName = "Ethernet \u00e9";
    ethernet.description = "Ethernet adapter";
    ethernet.ipv4 = {{"192.168.7.5", "255.255.255.0"}, {"10.0.0.5", "255.0.0.0"}};
    ethernet.gateways = {"192.168.7.1"};
    ethernet.dnsServers = {"192.168.7.1", "2001:db8::53"};
    TestAdapter tunnel;
    tunnel.index = 9;
    tunnel.type = IF_TYPE_TUNNEL;
    tunnel.luid = 0x1234;
    tunnel.inInfo = false;
    setAdapters({ethernet, tunnel});
    SystemProfile profile;
    profile.major = 6;
    // Version 6.1 lies just below the 6.2 that readProfile asks for, so the comparison comes out
    // false.
    profile.minor = 1;
    profile.hasRtlGetVersion = false;
    setSystemProfile(profile);
    setDrive('C', "/tmp/c");
    setDrive('D', "/tmp/d");
    // These are the two names that readServices opens, one running with a process id and one
    // stopped without.
    addService(L"tkxd", SERVICE_RUNNING, 4321);
    addService(L"Dnscache", SERVICE_STOPPED);
    std::vector<Seed> out;
    const char* names[FileCount] = {"adapter-table", "system-profile", "drive-map", "service-table"};
    // The leading byte is the file's own enum value, so the selector leads each seed back to the
    // file it was read from.
    for (std::uint8_t f = 0; f < FileCount; ++f)
        out.push_back({names[f], std::string(1, char(f)) + readFile(pathOf(static_cast<File>(f)))});
    return out;
}
