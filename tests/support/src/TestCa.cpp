/*
 * Builds a throwaway certificate authority in a temporary folder and issues P-256 certificates
 * under it as pairs of PEM files. The constructor makes the CA's key and certificate before it
 * issues the server pair, because issuing signs with that key and takes the issuer's name from
 * that certificate. Certificates are built in memory by one shared routine, and issued pairs then
 * go to disk under a lock that also guards the file counter. The paths handed out are good only
 * while the object that owns the folder lives.
 */
#include "testsupport/TestCa.h"

#include "testsupport/TempDir.h"

#include <arpa/inet.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>

namespace tkxtest {

namespace {

// As the deleter of a unique_ptr it also frees the key when fail() throws halfway through a build.
struct KeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
    void operator()(X509* c) const { X509_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

// Takes the oldest entry off OpenSSL's error queue for the message, so call it straight after the
// OpenSSL call that failed.
[[noreturn]] void fail(const std::string& what) {
    char buf[256] = {0};
    ERR_error_string_n(ERR_get_error(), buf, sizeof buf);
    throw std::runtime_error("TestCa: " + what + ": " + buf);
}

Key newKey() {
    Key key(EVP_EC_gen("P-256"));
    if (!key) fail("key generation");
    return key;
}

bool isIp(const std::string& name) {
    unsigned char buf[16];
    return inet_pton(AF_INET, name.c_str(), buf) == 1 || inet_pton(AF_INET6, name.c_str(), buf) == 1;
}

// Builds OpenSSL's configuration syntax: {"localhost", "::1"} gives "DNS:localhost,IP:::1". The
// comma separates entries, so a name must not contain one.
std::string altNames(const std::vector<std::string>& names) {
    std::string s;
    for (const auto& n : names) {
        if (!s.empty()) s += ",";
        s += (isIp(n) ? "IP:" : "DNS:") + n;
    }
    return s;
}

// X509_add_ext stores a copy, so the extension made here is still ours to free; -1 appends it.
void addExt(X509* cert, X509V3_CTX* ctx, int nid, const std::string& value) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, ctx, nid, value.c_str());
    if (!ext) fail("extension " + std::string(OBJ_nid2sn(nid)) + "=" + value);
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// A certificate for `key`, signed by `issuerKey` under `issuer` (or by itself
// when `issuer` is null).
Cert makeCert(const std::string& commonName, const std::vector<std::string>& names, EVP_PKEY* key, X509* issuer,
              EVP_PKEY* issuerKey, bool isCa) {
    Cert cert(X509_new());
    X509* x = cert.get();
    // The field counts from zero: 2 means version 3, which extensions require.
    X509_set_version(x, 2);

    unsigned char serial[16];
    RAND_bytes(serial, sizeof serial);
    serial[0] &= 0x7f;  // positive
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(x));
    BN_free(bn);

    // Valid from a day ago, so a clock somewhat behind still accepts it, until 30 days from now.
    X509_gmtime_adj(X509_getm_notBefore(x), -24L * 3600);
    X509_gmtime_adj(X509_getm_notAfter(x), 30L * 24 * 3600);
    X509_set_pubkey(x, key);

    X509_NAME* subject = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(subject, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("tkx test"), -1, -1,
                               0);
    // X.509 limits a common name to 64 characters; a longer host name stays whole in the
    // alternative names.
    const std::string cn = commonName.substr(0, 64);
    X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1,
                               0);
    // Copies the name, so the subject's entries must be in place by now for a self-signed
    // certificate.
    X509_set_issuer_name(x, issuer ? X509_get_subject_name(issuer) : subject);

    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer ? issuer : x, x, nullptr, nullptr, 0);
    if (isCa) {
        addExt(x, &ctx, NID_basic_constraints, "critical,CA:TRUE");
        addExt(x, &ctx, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        addExt(x, &ctx, NID_basic_constraints, "critical,CA:FALSE");
        addExt(x, &ctx, NID_key_usage, "critical,digitalSignature");
        addExt(x, &ctx, NID_ext_key_usage, "serverAuth,clientAuth");
    }
    // The hash is taken over the public key set above. The CA gets this identifier too, and the
    // authority identifier of what it issues is copied from it.
    addExt(x, &ctx, NID_subject_key_identifier, "hash");
    if (issuer) addExt(x, &ctx, NID_authority_key_identifier, "keyid:always");
    if (!names.empty()) addExt(x, &ctx, NID_subject_alt_name, altNames(names));

    // Signing comes last, since the signature covers all fields and extensions set before.
    if (X509_sign(x, issuerKey, EVP_sha256()) <= 0) fail("signing");
    return cert;
}

// Writes the certificate when `cert` is set, otherwise the private key, unencrypted.
void writePem(const std::string& path, X509* cert, EVP_PKEY* key) {
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f) throw std::runtime_error("TestCa: cannot write " + path);
    ::chmod(path.c_str(), 0600);
    const bool ok =
        cert ? PEM_write_X509(f, cert) == 1 : PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    std::fclose(f);
    if (!ok) fail("writing " + path);
}

}  // namespace

struct TestCa::Impl {
    TempDir dir;
    Key caKey;
    Cert caCert;
    std::string caPath, serverCert, serverKey;
    mutable std::mutex mutex;
    mutable int counter = 0;

    // One counter serves both stems, so names never repeat: "issued" at count 1 gives issued-1.crt
    // and issued-1.key.
    Issued write(const std::string& stem, X509* cert, EVP_PKEY* key) const {
        std::lock_guard<std::mutex> lock(mutex);
        const std::string base = dir.file(stem + "-" + std::to_string(++counter));
        Issued issued{base + ".crt", base + ".key"};
        writePem(issued.certPath, cert, nullptr);
        writePem(issued.keyPath, nullptr, key);
        return issued;
    }
};

TestCa::TestCa() : impl_(std::make_unique<Impl>()) {
    impl_->caKey = newKey();
    impl_->caCert = makeCert("tkx test CA", {}, impl_->caKey.get(), nullptr, impl_->caKey.get(), true);
    impl_->caPath = impl_->dir.file("ca.pem");
    writePem(impl_->caPath, impl_->caCert.get(), nullptr);
    const Issued server = issue({"localhost", "127.0.0.1", "::1", "tkx.test", "*.tkx.test"});
    impl_->serverCert = server.certPath;
    impl_->serverKey = server.keyPath;
}

TestCa::~TestCa() = default;

// Built on first use, once even when several threads ask together, and destroyed at normal program
// exit.
const TestCa& TestCa::instance() {
    static const TestCa ca;
    return ca;
}

std::string TestCa::caBundlePath() const { return impl_->caPath; }

std::string TestCa::caPem() const {
    std::ifstream in(impl_->caPath);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string TestCa::serverCertPath() const { return impl_->serverCert; }
std::string TestCa::serverKeyPath() const { return impl_->serverKey; }

// The first name also becomes the common name, so an empty list is refused before front() is
// called.
TestCa::Issued TestCa::issue(const std::vector<std::string>& names) const {
    if (names.empty()) throw std::invalid_argument("TestCa::issue: no names");
    Key key = newKey();
    Cert cert = makeCert(names.front(), names, key.get(), impl_->caCert.get(), impl_->caKey.get(), false);
    return impl_->write("issued", cert.get(), key.get());
}

// Without an issuer the certificate names itself and is signed by its own key, so trusting the CA
// bundle does not make it trusted.
TestCa::Issued TestCa::issueSelfSigned(const std::vector<std::string>& names) const {
    if (names.empty()) throw std::invalid_argument("TestCa::issueSelfSigned: no names");
    Key key = newKey();
    Cert cert = makeCert(names.front(), names, key.get(), nullptr, key.get(), false);
    return impl_->write("selfsigned", cert.get(), key.get());
}

}  // namespace tkxtest
