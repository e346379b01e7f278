// A machine for the firewall tests: a private state root with an application folder of
// executables, a drive C with the service host, an Ethernet adapter, and helpers that
// ask the engine about typical connections.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <QTemporaryDir>

#include "testsupport/FlowVerdicts.h"
#include "winshim/testing.h"

class FirewallFixture : public ::testing::Test {
 protected:
    void SetUp() override;
    void TearDown() override;

    // Adds a tunnel adapter ("vexlink..." friendly name) and returns its LUID.
    std::uint64_t addTunnelAdapter(DWORD index, const std::string& friendlyName = "vexlink7f3a");
    static std::uint64_t luidOf(DWORD index);

    // A connection of a program outside the application folder to the internet.
    winshim::testing::Connection browser(bool ipv6, std::uint16_t port = 443, std::uint8_t protocol = 6) const;
    // The same connection from an executable of the application folder.
    winshim::testing::Connection folderProgram(bool ipv6, std::uint16_t port = 443) const;
    // The same connection through another local interface.
    static winshim::testing::Connection via(winshim::testing::Connection c, std::uint64_t luid);

    static bool blocked(const GUID& layer, const winshim::testing::Connection& c);

    std::string root() const { return root_->path().toStdString(); }
    std::string appDir() const { return root() + "/app"; }
    std::string folderExe() const { return appDir() + "/core/vexcore.exe"; }

    std::uint64_t ethernetLuid = 0;

 private:
    std::unique_ptr<QTemporaryDir> root_;
};
