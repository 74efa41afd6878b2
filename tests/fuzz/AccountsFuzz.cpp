// The accounts file as a hand or an older server may leave it: looking up
// and checking a login never crashes, whatever the lines and stored forms.
#include "FuzzFiles.h"
#include "accounts/Accounts.h"
#include "foundation/Exception.h"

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
