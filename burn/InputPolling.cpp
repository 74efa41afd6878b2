/*
 * Decides what one line of input does to a waiting job. A line passed on to the job's writer is
 * taken first, otherwise the client's own next line, and its first word may address a writer. A
 * line for another writer is handed on, an answer changes the order's acceptance, and whatever is
 * left ends the wait. WriterJob's filterCancel puts a cancel recorded in the job registry ahead of
 * all this.
 */
#include "burn/InputPolling.h"

#include "burn/JobRegistry.h"
#include "burn/MediumInspection.h"
#include "burn/WriterJob.h"
#include "burn/WriterStatus.h"
#include "foundation/Log.h"
#include "foundation/StringTokenizer.h"

namespace {

// The slot number of a "W" + n word; none unless n is a slot's number.
std::optional<int> slotNumber(const String& word) {
    // The word must not be empty, which the caller's test for a leading "W" ensures. "W3" gives 3
    // if there is such a slot, while "W", "Wx" and "W123" give none.
    std::string_view digits = word.view().substr(1);
    if (digits.empty() || digits.size() > 2 || digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    int n = parseInt(digits);
    if (n >= WriterStatus::kSlots) return std::nullopt;
    return n;
}

}  // namespace

bool filterClientLine(JobReporter& client, bool poll, OrderState& order, WriterJob* job, int connectionNo) {
    std::optional<int> own = job ? job->writer() : std::nullopt;
    std::optional<String> input;
    // A passed-on command is taken even when poll is false, and the client's line then stays
    // unread until a later call.
    if (own) input = theWriterStatus().takePendingCommand(*own);
    bool fromClient = !input;
    if (fromClient) {
        if (!poll || !client.readsClient()) return false;
        input = client.readLine();
        if (!input) return true;  // the client is gone
    }

    StringTokenizer words(input->view(), " \t\n");
    String command = words.hasMoreTokens() ? words.nextToken() : String();
    if (command.startsWith("W")) {
        std::optional<int> writer = slotNumber(command);
        // Without a writer own is empty and differs from every slot number, so each line with a
        // valid number is passed on.
        if (writer && writer != own) {
            // Another writer's job may only be steered by its own order: a
            // client must not cancel or accept media for other users' burns.
            if (fromClient) client.dropLine();
            if (!theWriterStatus().passCommand(*writer, connectionNo, *input))
                theLog().log(2, String("input while a writer works: dropped <") + *input + "> for writer " + *writer);
            return false;
        }
        // The "W" word is skipped even when it names no slot: "Wx setAcceptEmptyCD" still runs as
        // setAcceptEmptyCD.
        command = words.hasMoreTokens() ? words.nextToken() : String();
    }
    String argument = words.hasMoreTokens() ? words.nextToken() : String();

    if (command.equalsIgnoreCase("setBurnOffline")) {
        client.goOffline();
        order.changeAcceptance([](Acceptance& answers) { answers.burnOffline = true; });
        theLog().log(3, "input while a writer works: the job goes offline");
        return false;
    }
    String logLine = "input while a writer works: " + command;
    bool answered = true;
    order.changeAcceptance([&](Acceptance& answers) {
        if (command.equalsIgnoreCase("setAcceptEmptyCD")) {
            answers.rejectEmptyCD = false;
        } else if (command.equalsIgnoreCase("setAcceptKey") || command.equalsIgnoreCase("setAcceptKey2")) {
            String key = argument.isEmpty() ? String("default") : argument;
            answers.acceptKey = BurnOptions::cutKey(key);
            logLine.append(" <").append(answers.acceptKey).append(">");
        } else if (command.equalsIgnoreCase("setAcceptMedium")) {
            // Without a writer there is no medium to accept yet.
            if (own) answers.medium = job->slot().medium.mediumType;
        } else if (command.equalsIgnoreCase("setAcceptWithoutUserID")) {
            answers.rejectWithoutUserID = false;
        } else {
            answered = false;
        }
    });
    // Any other word, and an empty line too, ends the wait; not being dropped, a client's line
    // stays pending.
    if (!answered) return true;
    if (fromClient) client.dropLine();
    theLog().log(3, logLine);
    // Closing the tray makes the waiting job inspect the disc again.
    if (own) load(*job);
    return false;
}

bool WriterJob::filterCancel(bool poll) {
    // The registry is asked first, so a job already cancelled there consumes no input.
    return cancelRequested() || filterClientLine(reporter_, poll, order_, this, setup_.connectionNo);
}

bool WriterJob::cancelRequested() const { return theJobRegistry().cancelRequested(setup_.jobNumber); }

int WriterJob::cancelFd() const { return theJobRegistry().cancelFd(setup_.jobNumber); }
