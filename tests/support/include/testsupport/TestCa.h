// A certificate authority made at test time (never committed), once per test
// process, in a private temporary folder: the CA bundle to hand to clients, and
// certificates for the local test servers.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace tkxtest {

class TestCa {
 public:
    static const TestCa& instance();
    ~TestCa();

    std::string caBundlePath() const;  // PEM of the CA, to hand to clients as their CA bundle
    std::string caPem() const;         // the same, as text
    // For localhost, 127.0.0.1, ::1, tkx.test and *.tkx.test, signed by the CA.
    std::string serverCertPath() const;
    std::string serverKeyPath() const;

    struct Issued {
        std::string certPath, keyPath;
    };
    // Names are DNS names (wildcards allowed) or IP addresses (v4 or v6); the first
    // one is also the subject's common name. Each call makes a new key pair.
    Issued issue(const std::vector<std::string>& names) const;            // signed by the CA
    Issued issueSelfSigned(const std::vector<std::string>& names) const;  // not trusted by the bundle

 private:
    TestCa();
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tkxtest
