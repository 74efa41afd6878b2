// The thread that answers every request on the status port with a redirect
// to the status page of the main port.
#pragma once

#include "foundation/Thread.h"

class StatusServer : public Thread {
public:
    StatusServer(int statusPort, int mainPort) : statusPort(statusPort), mainPort(mainPort) {}
    // Never returns once it listens; a port it cannot bind ends the thread.
    void run() override;

private:
    int statusPort;
    int mainPort;
};
