#include "daemon/WriterCommands.h"

#include "burn/WriterQueues.h"
#include "foundation/Exception.h"
#include "foundation/Log.h"

namespace {

void setPaused(CommandContext& c, bool paused) {
    if (c.command.argCount != 1) throw Exception(ErrorCode::ErrorInCommand);
    c.requireAdministrator();
    std::optional<int> number = c.command.intArg(1);
    int writers = std::min(static_cast<int>(c.settings().drives.table.size()), static_cast<int>(WriterStatus::kSlots));
    if (!number || *number < 1 || *number > writers) throw Exception(ErrorCode::NoSuchWriter);
    String done = String("writer ") + *number + (paused ? " paused" : " resumed");
    if (pauseWriter(*number - 1, paused)) theLog().log(2, done + " by " + c.identity.user);
    c.replies.sendOK(done);
}

}  // namespace

void pauseWriterCommand(CommandContext& c) { setPaused(c, true); }

void resumeWriterCommand(CommandContext& c) { setPaused(c, false); }
