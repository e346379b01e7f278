/*
 * Decodes Base64 text in a single read through an OpenSSL filter BIO stacked on a memory BIO over
 * the caller's string.
 */
#include "common/base64.h"

#include <openssl/bio.h>
#include <openssl/evp.h>

#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

std::string base64Decode(const std::string& text) {
    static const char* const kError = "Base64 decode error - invalid or empty data";
    if (text.size() > static_cast<size_t>(std::numeric_limits<int>::max())) throw std::runtime_error(kError);
    // Four Base64 characters give at most three bytes, so a buffer of the text's length has room
    // for the whole result.
    std::string output(text.size(), '\0');
    // Up to the first NUL, as a C string would be read.
    const int length = static_cast<int>(std::strlen(text.c_str()));
    BIO* source = BIO_new_mem_buf(text.data(), length);
    BIO* filter = BIO_new(BIO_f_base64());
    if (!source || !filter) {
        BIO_free(source);
        BIO_free(filter);
        throw std::bad_alloc();
    }
    BIO_set_flags(filter, BIO_FLAGS_BASE64_NO_NL);
    BIO* chain = BIO_push(filter, source);
    const int read = output.empty() ? 0 : BIO_read(chain, output.data(), static_cast<int>(output.size()));
    // Frees filter and source together, before the throw below can leave.
    BIO_free_all(chain);
    // Empty text arrives here as 0.
    if (read < 1) throw std::runtime_error(kError);
    output.resize(static_cast<size_t>(read));
    return output;
}
