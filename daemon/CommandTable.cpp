// The command table: one entry per command word, in the order of the
// protocol's command groups.
#include "daemon/CommandTable.h"

#include "daemon/BurnCommands.h"
#include "daemon/FileCommands.h"
#include "daemon/IdentityCommands.h"
#include "daemon/OptionCommands.h"
#include "daemon/SessionCommands.h"
#include "daemon/WriterCommands.h"

namespace {
struct Command {
    const char* name;
    CommandHandler handler;
};

constexpr Command kCommands[] = {
    {"setProtocol", &setProtocol},
    {"system", &systemCommand},
    {"user", &userCommand},
    {"client", &ignoreCommand},
    {"vm", &ignoreCommand},
    {"login", &login},
    {"changePassword", &changePassword},
    {"newAccount", &newAccount},
    {"noop", &noop},
    {"quit", &quitCommand},
    {"newSession", &newSession},
    {"openSession", &openSession},
    {"closeSession", &closeSession},
    {"listSessions", &listSessions},
    {"getSessionInfo", &getSessionInfo},
    {"saveProject", &saveProject},
    {"loadProject", &loadProject},
    {"listProjects", &listProjects},
    {"putFile", &putFileCommand},
    {"putFileStart", &putFileStartCommand},
    {"putFileContinue", &putFileContinueCommand},
    {"putFileEnd", &putFileEndCommand},
    {"uploadStart", &uploadStartCommand},
    {"uploadContinue", &uploadContinueCommand},
    {"uploadEnd", &uploadEndCommand},
    {"uploadDrop", &uploadDropCommand},
    {"putDummy", &putDummy},
    {"putTrack", &putTrack},
    {"mkdir", &mkdirCommand},
    {"remove", &removeCommand},
    {"linkFile", &linkFile},
    {"linkTrack", &linkTrack},
    {"list", &listCommand},
    {"stat", &statCommand},
    {"resetOptions", &resetOptions},
    {"setBlankTOC", &setFlag<&BurnOptions::blankTOC>},
    {"setBootImage", &setBootImage},
    {"setBurnOffline", &setFlag<&BurnOptions::burnOffline>},
    {"setCloseCD", &setFlag<&BurnOptions::closeCD>},
    {"setCopies", &setCopies},
    {"setDAO", &setFlag<&BurnOptions::dao>},
    {"setDVDVideo", &setFlag<&BurnOptions::dvdVideo>},
    {"setFormat", &setFlag<&BurnOptions::format>},
    {"setHFS", &setFlag<&BurnOptions::hfs>},
    {"setHideContents", &setFlag<&BurnOptions::hideContents>},
    {"setJoliet", &setFlag<&BurnOptions::joliet>},
    {"setLaserOff", &setFlag<&BurnOptions::laserOff>},
    {"setMedium", &setMedium},
    {"setOverburn", &setOverburn},
    {"setProjectInfo", &setProjectInfo},
    {"setRejectEmptyCD", &setFlag<&BurnOptions::rejectEmptyCD>},
    {"setRejectWithoutUserID", &setFlag<&BurnOptions::rejectWithoutUserID>},
    {"setRockRidge", &setFlag<&BurnOptions::rockRidge>},
    {"setShowCdrecord", &setShowCdrecord},
    {"setShowMkisofs", &setShowMkisofs},
    {"setSpeed", &setSpeed},
    {"setVerify", &setVerify},
    {"setVolumeID", &setVolumeID},
    {"setWaitForEmptyCD", &setWaitForEmptyCD},
    {"setWriteProtection", &setWriteProtection},
    {"setWriter", &setWriter},
    {"setAcceptKey", &setAcceptKey},
    {"setAcceptKey2", &noReplyCommand},
    {"setAcceptEmptyCD", &noReplyCommand},
    {"setAcceptMedium", &noReplyCommand},
    {"setAcceptWithoutUserID", &noReplyCommand},
    {"cancel", &noReplyCommand},
    {"burnSession", &burnSession},
    {"createImage", &createImage},
    {"blank", &blank},
    {"burnCopy", &burnCopy},
    {"cancelJob", &cancelJob},
    {"pauseWriter", &pauseWriterCommand},
    {"resumeWriter", &resumeWriterCommand},
};
}  // namespace

CommandHandler findCommand(const String& word) {
    for (const Command& command : kCommands)
        if (word.equalsIgnoreCase(command.name)) return command.handler;
    return nullptr;
}
