// The administrators' commands on the writers: pauseWriter and resumeWriter
// take the writer's number as the status lines count it, from 1.
#pragma once

#include "daemon/CommandContext.h"

// A paused writer finishes its job and takes no new one: the next job goes
// to another writer, or waits until it is resumed.
void pauseWriterCommand(CommandContext& c);
void resumeWriterCommand(CommandContext& c);
