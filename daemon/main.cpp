// The one executable of the server: the daemon, or a password tool when it
// is started under the tool's name.
#include "daemon/Daemon.h"
#include "foundation/String.h"

#include <cstdio>

int main(int argc, char** argv) {
    String name(argc > 0 ? argv[0] : "Quillon");
    if (name.endsWith("Qlnpasswd") || name.endsWith("Qlnuseradd")) {
        fprintf(stderr, "usage: %s user\n", argv[0]);
        return 1;
    }
    return runDaemon(argc, argv);
}
