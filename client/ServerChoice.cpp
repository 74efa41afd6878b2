/*
 * Picks a server in one pass over the answers, keeping the best one so far with its status.
 * Servers without a status or without a writer for the medium are skipped with a reason; if that
 * is all of them, chosen and reason stay empty.
 */
#include "client/ServerChoice.h"

namespace qlnburn {
ServerChoice chooseServer(const std::vector<std::optional<ServerStatus>>& answers, const std::string& medium) {
    ServerChoice choice;
    bool chosenFree = false;
    const ServerStatus* chosenStatus = nullptr;
    for (size_t i = 0; i < answers.size(); ++i) {
        const std::optional<ServerStatus>& status = answers[i];
        if (!status) {
            choice.skipped.push_back({i, "no answer within a second"});
            continue;
        }
        if (status->writersFor(medium) == 0) {
            choice.skipped.push_back({i, "no writer for " + medium});
            continue;
        }
        bool free = status->freeWritersFor(medium) > 0;
        // A free writer with 3 jobs waiting beats a busy one with none. Between equals only a
        // strictly shorter line wins, which leaves ties with the earlier server.
        bool better = !chosenStatus || (free && !chosenFree) || (free == chosenFree && status->waiting < chosenStatus->waiting);
        if (!better) continue;
        choice.chosen = i;
        chosenFree = free;
        chosenStatus = &*status;
    }
    if (choice.chosen)
        choice.reason = chosenFree ? "a writer for " + medium + " is free"
                                   : "no writer for " + medium + " is free, and its line is the shortest: " + chosenStatus->lineText();
    return choice;
}

}  // namespace qlnburn
