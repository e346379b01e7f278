// The trust store of the resolver queries: one certificate store per CA bundle file, read
// once and shared by the TLS context of every query, rather than read and parsed again by
// each of the queries that a discovery starts at the same time.
#pragma once

#include <openssl/ossl_typ.h>

#include <memory>
#include <string>

using SharedCaStore = std::shared_ptr<X509_STORE>;

// The store of the bundle at `path`, read again when the file has changed since; null when
// the file cannot be read or holds no certificate (the caller then lets the TLS library read
// the file itself, which reports the failure as before). Any thread.
SharedCaStore sharedCaStore(const std::string& path);

// Makes `sslContext` (an SSL_CTX) verify against `store` (an X509_STORE from sharedCaStore):
// the store keeps what it needs, so the context may outlive every other holder.
void useSharedCaStore(void* sslContext, X509_STORE* store);
