// The tunnel manager's log as the program keeps it beside its own logs: the newest dump wins,
// and what goes into the support upload is masked as the program's log is and readable by its
// owner alone.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QFile>

#include <fstream>
#include <iterator>
#include <string>

#include "common/log_secrets.h"
#include "testsupport/TempDir.h"
#include "vpn/backends/TunnelLogFile.h"

namespace {

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

unsigned modeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 07777u;
}

TEST(TunnelLogFile, TheDumpIsMaskedAndTheOwnersAlone) {
    tkxtest::TempDir dir;
    const std::string path = dir.file("tkxwg.log");
    std::ofstream(path) << "an earlier run\n";
    ::chmod(path.c_str(), 0644);
    log_secrets::forgetSecrets();
    log_secrets::registerSecret("Zk9+/session=token");

    TunnelLogFile file(QString::fromStdString(path));
    const std::uint64_t older = file.nextDump(), newer = file.nextDump();
    file.write(newer,
               "2026-12-15 12:00:00.000: [TUN] [vexlinkab12cd34] Starting\r\n"
               "2026-12-15 12:00:00.100: [MGR] fetch https://api.service.example/wg?token=t0k3n&x=1\r\n"
               "2026-12-15 12:00:00.200: [TUN] PrivateKey = cGFzc3dvcmQ=\r\n"
               "2026-12-15 12:00:00.300: [MGR] session Zk9%2b%2fsession%3dtoken\r\n");
    file.write(older, "an older dump that answered late\n");

    const std::string text = readFile(path);
    EXPECT_EQ(text,
              "2026-12-15 12:00:00.000: [TUN] [vexlinkab12cd34] Starting\r\n"
              "2026-12-15 12:00:00.100: [MGR] fetch https://api.s**************/wg?token=********&x=1\r\n"
              "2026-12-15 12:00:00.200: [TUN] PrivateKey = ********\r\n"
              "2026-12-15 12:00:00.300: [MGR] session ********\r\n");
    EXPECT_EQ(modeOf(path), 0600u);
    log_secrets::forgetSecrets();
}

}  // namespace
