// The burn option commands: each sets fields of the connection's burn
// options, which the next job reads when it starts; and the acceptance
// commands, which mean something only to a job that waits.
#pragma once

#include "burn/BurnOptions.h"
#include "daemon/CommandContext.h"

void resetOptions(CommandContext& c);
// The option commands that only switch a flag on.
template <bool BurnOptions::*flag> void setFlag(CommandContext& c) {
    c.options.*flag = true;
    c.replies.sendOK();
}
void setShowCdrecord(CommandContext& c);
void setShowMkisofs(CommandContext& c);
void setCopies(CommandContext& c);
void setSpeed(CommandContext& c);
void setVerify(CommandContext& c);
void setOverburn(CommandContext& c);
void setMedium(CommandContext& c);
void setVolumeID(CommandContext& c);
void setBootImage(CommandContext& c);
void setAcceptKey(CommandContext& c);
void setWriteProtection(CommandContext& c);
void setWaitForEmptyCD(CommandContext& c);
void setWriter(CommandContext& c);
void setProjectInfo(CommandContext& c);
// cancel and the acceptance commands outside a job that waits.
void noReplyCommand(CommandContext& c);
