// The command table: one entry per command word, in the order of the
// protocol's command groups.
#include "daemon/Server.h"

#include "foundation/Log.h"

// Each entry binds a word to a member function pointer, so a handler works on the Server object of
// its own connection. Words that only switch a boolean of BurnOptions share the template setFlag,
// instantiated with the field's address; such an option needs a field and a line here, but no
// method. setVerify and setOverburn have handlers of their own although BurnOptions holds a
// boolean for each.
std::span<const Server::Command> Server::commandTable() {
    // Static because the returned span only points at the array, which must outlive the call;
    // const, so connection threads can read it together without a lock. Words may share a handler:
    // "client" and "vm" both reach ignoreCommand, which answers OK and drops the arguments. The
    // "cancel" entry serves a line that arrives as an ordinary command; during a long step
    // isCommandCancelled takes such a line itself and leaves pendingLine unset.
    static const Command commands[] = {
        {"setProtocol", &Server::setProtocol},
        {"system", &Server::systemCommand},
        {"user", &Server::userCommand},
        {"client", &Server::ignoreCommand},
        {"vm", &Server::ignoreCommand},
        {"login", &Server::login},
        {"changePassword", &Server::changePassword},
        {"newAccount", &Server::newAccount},
        {"noop", &Server::noop},
        {"quit", &Server::quitCommand},
        {"newSession", &Server::newSession},
        {"openSession", &Server::openSession},
        {"closeSession", &Server::closeSession},
        {"listSessions", &Server::listSessions},
        {"getSessionInfo", &Server::getSessionInfo},
        {"saveProject", &Server::saveProject},
        {"loadProject", &Server::loadProject},
        {"listProjects", &Server::listProjects},
        {"putFile", &Server::putFileCommand},
        {"putFileStart", &Server::putFileStartCommand},
        {"putFileContinue", &Server::putFileContinueCommand},
        {"putFileEnd", &Server::putFileEndCommand},
        {"putDummy", &Server::putDummy},
        {"putTrack", &Server::putTrack},
        {"mkdir", &Server::mkdirCommand},
        {"remove", &Server::removeCommand},
        {"linkFile", &Server::linkFile},
        {"linkTrack", &Server::linkTrack},
        {"list", &Server::listCommand},
        {"stat", &Server::statCommand},
        {"resetOptions", &Server::resetOptions},
        {"setBlankTOC", &Server::setFlag<&BurnOptions::blankTOC>},
        {"setBootImage", &Server::setBootImage},
        {"setBurnOffline", &Server::setFlag<&BurnOptions::burnOffline>},
        {"setCloseCD", &Server::setFlag<&BurnOptions::closeCD>},
        {"setCopies", &Server::setCopies},
        {"setDAO", &Server::setFlag<&BurnOptions::dao>},
        {"setDVDVideo", &Server::setFlag<&BurnOptions::dvdVideo>},
        {"setFormat", &Server::setFlag<&BurnOptions::format>},
        {"setHFS", &Server::setFlag<&BurnOptions::hfs>},
        {"setHideContents", &Server::setFlag<&BurnOptions::hideContents>},
        {"setJoliet", &Server::setFlag<&BurnOptions::joliet>},
        {"setLaserOff", &Server::setFlag<&BurnOptions::laserOff>},
        {"setMedium", &Server::setMedium},
        {"setOverburn", &Server::setOverburn},
        {"setProjectInfo", &Server::setProjectInfo},
        {"setRejectEmptyCD", &Server::setFlag<&BurnOptions::rejectEmptyCD>},
        {"setRejectWithoutUserID", &Server::setFlag<&BurnOptions::rejectWithoutUserID>},
        {"setRockRidge", &Server::setFlag<&BurnOptions::rockRidge>},
        {"setShowCdrecord", &Server::setShowCdrecord},
        {"setShowMkisofs", &Server::setShowMkisofs},
        {"setSpeed", &Server::setSpeed},
        {"setVerify", &Server::setVerify},
        {"setVolumeID", &Server::setVolumeID},
        {"setWaitForEmptyCD", &Server::setWaitForEmptyCD},
        {"setWriteProtection", &Server::setWriteProtection},
        {"setWriter", &Server::setWriter},
        {"setAcceptKey", &Server::setAcceptKey},
        {"setAcceptKey2", &Server::noReplyCommand},
        {"setAcceptEmptyCD", &Server::noReplyCommand},
        {"setAcceptMedium", &Server::noReplyCommand},
        {"setAcceptWithoutUserID", &Server::noReplyCommand},
        {"cancel", &Server::noReplyCommand},
        {"burnSession", &Server::burnSession},
        {"createImage", &Server::createImage},
        {"blank", &Server::blank},
        {"burnCopy", &Server::burnCopy},
    };
    // The span takes its length from the array type, so a new entry needs no count or end marker.
    return commands;
}

// Gives the client an answer without touching the session or the burn options.
void Server::noop() { sendOK(); }

// The reply goes out before quit is raised, so the client has its OK by the time the flag can have
// an effect.
void Server::quitCommand() {
    theLog().log(3, "connection terminated by client");
    sendOK();
    quit = true;
}
