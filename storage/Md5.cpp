#include "storage/Md5.h"

#include "foundation/Exception.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

namespace {
// The library starts (and reads its configuration) on first use, keeping
// state in the thread that happens to use it first; a connection thread still
// running at exit would take that state with it. Started here, at program
// start on the main thread, the state is the main thread's, which the
// library's own exit handler frees.
[[maybe_unused]] const bool started = OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr) == 1;
}  // namespace

struct Md5::Context {
    EVP_MD_CTX* digest = EVP_MD_CTX_new();
    ~Context() { EVP_MD_CTX_free(digest); }
};

Md5::Md5() : context(std::make_unique<Context>()) {
    if (!context->digest || EVP_DigestInit_ex(context->digest, EVP_md5(), nullptr) != 1) throw Exception("MD5 is not available");
}

Md5::~Md5() = default;

void Md5::update(const void* data, size_t length) { EVP_DigestUpdate(context->digest, data, length); }

String Md5::hexDigest() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context->digest, digest, &length);
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        text.push_back(kHex[digest[i] >> 4]);
        text.push_back(kHex[digest[i] & 15]);
    }
    return String(std::move(text));
}
