// DVD writing on the writer a job holds: the DVD step of a burn job (format
// a blank rewritable disc when needed, then growisofs writes the session or
// the image) and the blanking of DVD-RW, DVD+RW and BD-RE discs with growisofs.
// BDs and double-layer DVDs go the same way.
#pragma once

#include "burn/JobReporter.h"
#include "burn/WriterJob.h"
#include "burn/WriterStatus.h"
#include "foundation/String.h"

#include <functional>

class Process;

struct DvdSettings {
    String growisofs;
    String dvdFormat;
    String mkisofs;  // growisofs runs this one, as image creation does
    bool laser = true;
    bool overburn = false;
    String logDir;  // the tools' output logs go below it
};

struct DvdJob {
    // Options.
    bool format = false;
    bool blankTOC = false;
    bool laserOff = false;
    bool dvdVideo = false;
    int speed = 0;
    // The session: a data tree, or an image file.
    bool dataSession = true;
    String firstTrack;
    // Adds the mkisofs options of the data session and starts growisofs in its tree.
    std::function<void(Process& growisofs)> startWithImageArgs;
};

class DvdWriter {
public:
    DvdWriter(WriterSlot& slot, String device, DvdSettings settings, JobReporter& reporter, ToolLogNames& logNames)
        : slot(slot), device(std::move(device)), settings(std::move(settings)), reporter(reporter), logNames(logNames) {}

    // Formats first with the format option (forced), or a blank DVD+RW,
    // DVD-RW or BD-RE; then writes. Throws the failure of either tool.
    void prepareAndWrite(const DvdJob& job);
    void format(bool force);
    void write(const DvdJob& job);
    // "all" writes zeros over the whole disc; "fast" and "session" write an
    // empty session in place of the contents.
    void blank(const String& mode, bool dryRun, int speed);

private:
    WriterSlot& slot;  // held by the job
    String device;     // the writer's device file
    DvdSettings settings;
    JobReporter& reporter;
    ToolLogNames& logNames;  // the connection's
};
