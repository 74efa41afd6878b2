// The one executable of the server: the daemon, or a password tool when it
// is started under the tool's name.
#include "accounts/PasswordTools.h"
#include "daemon/Daemon.h"
#include "foundation/String.h"

int main(int argc, char** argv) {
    String name(argc > 0 ? argv[0] : "Quillon");
    if (name.endsWith("Qlnpasswd")) return runQlnpasswd(argc, argv);
    if (name.endsWith("Qlnuseradd")) return runQlnuseradd(argc, argv);
    return runDaemon(argc, argv);
}
