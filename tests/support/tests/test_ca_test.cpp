// The CA's certificates as a strict verifier sees them (openssl verify).
#include "testsupport/Process.h"
#include "testsupport/TestCa.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using tkxtest::TestCa;

// Issues certificates from the test CA and has the openssl program judge them against the CA
// bundle, one name or address at a time. The table mixes names that must pass with ones that must
// fail, so neither a verifier that accepts everything nor one that refuses everything would
// satisfy it.
TEST(TestCa, ServerAndIssuedCertificatesVerifyForTheirNamesSelfSignedDoesNot) {
    const TestCa& ca = TestCa::instance();
    // Both calls must give the same object, or certificates issued through one might not verify
    // against the bundle of the other.
    EXPECT_EQ(&ca, &TestCa::instance());
    EXPECT_EQ(ca.caPem().rfind("-----BEGIN CERTIFICATE-----", 0), 0u);
    const auto issued = ca.issue({"push.tkx.test", "10.0.0.1"});
    const auto self = ca.issueSelfSigned({"127.0.0.1"});

    struct Case {
        std::string cert, checkFlag, name;
        bool ok;
    };
    // The issued certificate holds only "push.tkx.test" and an address, so the parent name
    // "tkx.test" must fail. The self-signed one matches its address and fails for trust alone.
    const std::vector<Case> cases = {
        {ca.serverCertPath(), "-verify_hostname", "localhost", true},
        {ca.serverCertPath(), "-verify_hostname", "x.tkx.test", true},
        {ca.serverCertPath(), "-verify_ip", "127.0.0.1", true},
        {ca.serverCertPath(), "-verify_ip", "::1", true},
        {ca.serverCertPath(), "-verify_hostname", "example.test", false},
        {issued.certPath, "-verify_hostname", "push.tkx.test", true},
        {issued.certPath, "-verify_ip", "10.0.0.1", true},
        {issued.certPath, "-verify_hostname", "tkx.test", false},
        {self.certPath, "-verify_ip", "127.0.0.1", false},
    };
    for (const auto& c : cases) {
        const auto r = tkxtest::runProcess("openssl",
                                           {"verify", "-x509_strict", "-purpose", "sslserver", "-CAfile",
                                            ca.caBundlePath(), c.checkFlag, c.name, c.cert},
                                           30s);
        // openssl exits with 0 only when the chain and the name both pass.
        EXPECT_EQ(r.exitCode == 0, c.ok) << c.name << " " << c.cert << "\n" << r.out << r.err;
    }
}
