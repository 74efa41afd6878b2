// The command table: one entry per command word, in the order of the
// protocol's command groups.
#include "daemon/Server.h"

#include "foundation/Log.h"

std::span<const Server::Command> Server::commandTable() {
    static const Command commands[] = {
        {"noop", &Server::noop},
        {"quit", &Server::quitCommand},
    };
    return commands;
}

void Server::noop() { sendOK("%s", ""); }

void Server::quitCommand() {
    theLog().log(3, "connection terminated by client");
    sendOK("%s", "");
    quit = true;
}
