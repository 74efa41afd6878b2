/*
 * Serves connections strictly one after another on a single thread: each is accepted, its request
 * head parsed, and a redirect sent back before the next accept, so a slow client delays those
 * behind it.
 */
#include "web/StatusServer.h"

#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "foundation/PrintWriter.h"
#include "foundation/Socket.h"
#include "web/HTTPRequest.h"
#include "web/HTTPResponse.h"

void StatusServer::run() {
    std::unique_ptr<ServerSocket> listener;
    try {
        listener = std::make_unique<ServerSocket>(statusPort);
    } catch (const Exception& e) {
        theLog().log(1, "StatusServer: " + e.message());
        return;
    }
    theLog().debugLog("StatusServer", "started");
    // The number also advances when accept or parsing throws, so a failed accept leaves a gap in
    // the logged numbers.
    for (int requestNo = 1;; ++requestNo) {
        // Declared outside the try so that the handler can still reach the connection; it stays
        // null if accept itself threw.
        std::unique_ptr<Connection> connection;
        try {
            connection = listener->accept();
            theLog().debugLogf("StatusServer", "Status-Request %d accepted", requestNo);
            HTTPRequest request(connection->in());
            PrintWriter writer(connection->fd());
            // The host comes from the client's own request, so the redirect leads back to
            // whichever name it used to get here.
            HTTPResponse::redirect(String("http://") + request.host + ":" + mainPort + "/status.html").send(writer);
            connection.reset();
            theLog().debugLogf("StatusServer", "Status-Request %d terminated", requestNo);
        } catch (const Exception& e) {
            theLog().debugLogf("StatusServer", "Exception: %s", e.message().cString());
            // The one thread of the port waits for no peer that broke the head's limits.
            if (connection && dynamic_cast<const HeadLimit*>(&e)) connection->drop();
        }
    }
}
