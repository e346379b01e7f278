#include "web/SharedCaStore.h"

#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <QString>

#include <map>
#include <mutex>

#include "settings/FileStamp.h"

namespace {

struct Loaded {
    SharedCaStore store;
    FileStamp stamp;
};

SharedCaStore load(const std::string& path) {
    SharedCaStore store(X509_STORE_new(), X509_STORE_free);
    if (!store) return nullptr;
    if (X509_STORE_load_file(store.get(), path.c_str()) != 1) return nullptr;
    STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(store.get());
    if (!objects || sk_X509_OBJECT_num(objects) == 0) return nullptr;
    // The same checks as the TLS library's own store of a bundle: the bundle's certificates
    // come first when building the chain, and a trusted intermediate ends it.
    X509_STORE_set_flags(store.get(), X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
    return store;
}

}  // namespace

SharedCaStore sharedCaStore(const std::string& path) {
    static std::mutex mutex;
    static auto* stores = new std::map<std::string, Loaded>();  // kept for the program's life
    // A bundle written again or replaced is read again.
    const FileStamp now = FileStamp::of(QString::fromStdString(path));
    if (!now.exists) return nullptr;
    std::lock_guard<std::mutex> lock(mutex);
    Loaded& loaded = (*stores)[path];
    if (!loaded.store || loaded.stamp != now) {
        loaded.store = load(path);
        loaded.stamp = now;
    }
    return loaded.store;
}

void useSharedCaStore(void* sslContext, X509_STORE* store) {
    SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(sslContext), store);
}
