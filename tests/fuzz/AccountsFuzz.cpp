// The accounts file as a hand or an older server may leave it: looking up
// and checking a login never crashes, whatever the lines and stored forms.
#include "FuzzFiles.h"
#include "accounts/Accounts.h"
#include "foundation/Exception.h"

#include <dlfcn.h>

// Every stored form of a salted method names its own cost, and the fuzzer
// turns those up: yescrypt's 16 MB work areas (and far more for a mutated
// one) soon exhaust the address sanitizer's memory, and a mutated round count
// takes minutes. This target stands in front of libcrypt and hashes such forms
// under one cheap setting instead: the accounts code sees a result of the same
// kind, a mismatch, as for any wrong password. The fixed-salt form stays real.
extern "C" char* crypt_rn(const char* phrase, const char* setting, void* data, int size) {
    using Crypt = char* (*)(const char*, const char*, void*, int);
    static const Crypt real = reinterpret_cast<Crypt>(dlsym(RTLD_NEXT, "crypt_rn"));
    bool costly = setting && (setting[0] == '$' || setting[0] == '_');
    return real(phrase, costly ? "$5$rounds=1000$fuzz" : setting, data, size);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    String path(qlnfuzz::inputFile("accounts", data, size));
    Accounts accounts(path);
    try {
        accounts.hasAccount("alice");
        accounts.checkPassword("alice", "wonderland");
    } catch (const Exception&) {
    }
    return 0;
}
