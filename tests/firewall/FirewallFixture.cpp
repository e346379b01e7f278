/*
 * Prepares a small simulated Windows machine before each test and builds the connections that
 * tests put to the filtering engine. SetUp lays out files under a fresh temporary directory,
 * points the environment at it and registers one Ethernet adapter, whose LUID it keeps.
 * Connections start from browser(), which uses that LUID; folderProgram() and via() each change
 * one field, and blocked() turns the engine's answer into a yes or no.
 */
#include "FirewallFixture.h"

#include <cstdlib>
#include <fstream>

#include <QDir>

using namespace winshim::testing;

namespace {

// The readme gets the same two bytes as the executables, so its extension is what sets it apart.
void touch(const std::string& path) {
    QDir().mkpath(QString::fromStdString(path.substr(0, path.rfind('/'))));
    std::ofstream(path) << "MZ";
}

}  // namespace

void FirewallFixture::SetUp() {
    root_ = std::make_unique<QTemporaryDir>();
    ASSERT_TRUE(root_->isValid());
    ::setenv("WINSHIM_ROOT", root_->path().toUtf8().constData(), 1);
    ::setenv("SystemRoot", "C:\\Windows", 1);
    ::unsetenv("WINSHIM_FWPM_DUMP");
    clearFailures();

    // Three .exe files go into the application folder, one of them in a subfolder; the filter
    // counts in the tests rely on that three.
    touch(appDir() + "/tkxkillswitch.exe");
    touch(appDir() + "/tkxdnsleak.exe");
    touch(folderExe());
    touch(appDir() + "/readme.txt");
    touch(root() + "/drive_c/Windows/System32/svchost.exe");
    touch(root() + "/drive_c/Windows/SysWOW64/svchost.exe");
    touch(root() + "/elsewhere/browser.exe");
    setDrive('C', root() + "/drive_c");

    TestAdapter ethernet;
    ethernet.index = 3;
    ethernet.friendlyName = "Ethernet";
    ethernet.description = "Intel Ethernet";
    ethernet.ipv4 = {{"192.168.1.10", "255.255.255.0"}};
    setAdapters({ethernet});
    // The LUID is looked up by the adapter's index, so the adapter must be registered first.
    ethernetLuid = luidOf(3);
}

void FirewallFixture::TearDown() {
    clearFailures();
    ::unsetenv("WINSHIM_ROOT");
}

std::uint64_t FirewallFixture::luidOf(DWORD index) {
    NET_LUID luid{};
    EXPECT_EQ(ConvertInterfaceIndexToLuid(index, &luid), ERROR_SUCCESS);
    return luid.Value;
}

std::uint64_t FirewallFixture::addTunnelAdapter(DWORD index, const std::string& friendlyName) {
    TestAdapter tunnel;
    tunnel.index = index;
    tunnel.type = IF_TYPE_PROP_VIRTUAL;
    tunnel.friendlyName = friendlyName;
    tunnel.description = "VexLink Tunnel";
    tunnel.ipv4 = {{"198.18.4.2", "255.255.255.255"}};
    addAdapter(tunnel);
    return luidOf(index);
}

Connection FirewallFixture::browser(bool ipv6, std::uint16_t port, std::uint8_t protocol) const {
    Connection c;
    c.appPath = QString::fromStdString(root() + "/elsewhere/browser.exe").toStdWString();
    c.localAddress = ipv6 ? "2001:470:1::10" : "192.168.1.10";
    c.remoteAddress = ipv6 ? "2606:2800:220:1:248:1893:25c8:1946" : "93.184.216.34";
    c.localPort = 50123;
    c.remotePort = port;
    c.protocol = protocol;
    c.localInterface = ethernetLuid;
    return c;
}

Connection FirewallFixture::folderProgram(bool ipv6, std::uint16_t port) const {
    Connection c = browser(ipv6, port);
    c.appPath = QString::fromStdString(folderExe()).toStdWString();
    return c;
}

Connection FirewallFixture::via(Connection c, std::uint64_t luid) {
    c.localInterface = luid;
    return c;
}

// Only an explicit block counts; any other action reads as let through.
bool FirewallFixture::blocked(const GUID& layer, const Connection& c) {
    return classify(layer, c).action == FWP_ACTION_BLOCK;
}
