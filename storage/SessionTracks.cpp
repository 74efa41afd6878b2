// The session's tracks: making and walking them, storing a track's bytes
// (through the audio converter for audio kinds), and finishing or dropping it.
#include "storage/Session.h"

#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "storage/AudioInfo.h"
#include "storage/Store.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr int kCopyBlock = 16384;
}  // namespace

int Session::newTrack(const String& kind, bool noConverter) {
    if (audioConverter) closeAudioTrack();
    finishTrack();
    bool audio = kind.equalsIgnoreCase("wav") || kind.equalsIgnoreCase("mp3") || kind.equalsIgnoreCase("ogg");
    const char* extension = "";
    if (kind.equalsIgnoreCase("image") || kind.equalsIgnoreCase("iso")) {
        extension = ".iso";
    } else if (audio) {
        extension = ".wav";
    } else if (kind.equalsIgnoreCase("inf") && currentTrack && currentTrack->getName().length() >= 4) {
        // The info file of the current track takes its name and its number.
        const String& path = currentTrack->getPath();
        currentTrack = File(path.substring(0, path.length() - 4) + ".inf");
        return currentTrackNo;
    }
    if (audio && !noConverter) audioConverter = AudioToWAV::forKind(kind, store->settings().decoders);
    giveBackUnmadeDataTrack();
    currentIsData = !audio && *extension == 0;
    ++tracks_;
    char trackName[32];
    snprintf(trackName, sizeof trackName, "track%03d%s", tracks_, extension);
    currentTrack = File(dir_, trackName);
    currentTrackNo = tracks_;
    if (audioConverter) {
        heldInput = AcknowledgedTrack{currentTrack->getPath(), 0, kind.toLowerCase()};
        removeTree(acknowledgedTrackName(*heldInput));
    }
    return tracks_;
}

// A data track that nothing was ever stored in gives its number to the next
// track: the burn walks the numbers and stops at a gap.
void Session::giveBackUnmadeDataTrack() {
    struct stat st;
    if (currentIsData && currentTrackNo == tracks_ && currentTrack && lstat(currentTrack->getPath().cString(), &st) != 0) {
        --tracks_;
        currentTrack.reset();
        currentIsData = false;
    }
}

std::optional<File> Session::firstTrack() {
    if (audioConverter) closeAudioTrack();
    finishTrack();
    currentTrackNo = 0;
    return nextTrack();
}

std::optional<File> Session::nextTrack() {
    DirHandle directory(opendir(dir_.getPath().cString()));
    if (!directory) return std::nullopt;
    std::optional<File> found;
    while (dirent* entry = readdir(directory.get())) {
        std::string_view name = entry->d_name;
        int number;
        if (name.ends_with(".inf") || name.ends_with(kPartialSuffix) || sscanf(entry->d_name, "track%d", &number) != 1 || number != currentTrackNo + 1) continue;
        File track(dir_, entry->d_name);
        struct stat st;
        if (stat(track.getPath().cString(), &st) != 0) continue;
        found = track;
        break;
    }
    if (found) {
        currentTrack = found;
        ++currentTrackNo;
    }
    return found;
}

// An acknowledged track survives a killed daemon: while a command adds to a
// track, what earlier commands stored is held under a name that records
// its size, and start-up repair finishes the track from it.
void Session::putTrack(InStream& stream, int64_t length) {
    if (audioConverter) {
        putConvertedTrack(stream, length);
        return;
    }
    // Never through a link: a linked track is a server file. A finished
    // audio track holds samples, which further encoded bytes would spoil.
    UniqueFd track;
    String held;
    off_t before = -1;  // the track's size before this part; -1: this is its first
    if (currentTrack && !currentTrack->getPath().endsWith(".wav")) {
        const String& path = currentTrack->getPath();
        struct stat st;
        bool exists = lstat(path.cString(), &st) == 0;
        if (!exists || S_ISREG(st.st_mode)) {
            if (exists) before = st.st_size;
            held = acknowledgedTrackName({path, exists ? st.st_size : 0, "raw"});
            if (!exists || rename(path.cString(), held.cString()) == 0)
                track = UniqueFd(open(held.cString(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666));
        }
    }
    if (!track) {
        stream.skip(length);
        throw Exception("cannot store track");
    }
    auto giveName = [&] {
        if (rename(held.cString(), currentTrack->getPath().cString()) != 0)
            theLog().log(3, "Session::putTrack: rename " + held + ": " + strerror(errno));
    };
    try {
        copyFromStream(stream, track.get(), length);
    } catch (const Exception& e) {
        // The track is left as it was before this part: none before the first.
        track.reset();
        if (before < 0) {
            removeTree(held);
            dropTrack(e.message());
        } else {
            if (truncate(held.cString(), before) != 0)
                theLog().log(3, "Session::putTrack: truncate " + held + ": " + strerror(errno));
            giveName();
        }
        throw;
    }
    giveName();
}

void Session::putConvertedTrack(InStream& stream, int64_t length) {
    bool firstPart = !trackPartial;
    UniqueFd track;
    if (currentTrack) {
        String partial = currentTrack->getPath() + kPartialSuffix;
        if (firstPart) removeTree(partial);
        track = UniqueFd(open(partial.cString(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666));
    }
    if (!track) {
        stream.skip(length);
        if (firstPart && currentTrack) dropTrack("cannot store track");
        throw Exception("cannot store track");
    }
    trackPartial = true;
    // The encoded input is kept beside the track until it is finished.
    UniqueFd input;
    if (heldInput) {
        input = UniqueFd(open(acknowledgedTrackName(*heldInput).cString(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (input) audioConverter->copyInputTo(input.get());
    }
    audioConverter->setInput(&stream);
    audioConverter->addInput(length);
    std::optional<Exception> failure;
    try {
        const char* block;
        // After a failed copy the converter still takes the announced input,
        // so that the command stream stays in step.
        while (int n = audioConverter->nextBlock(block)) {
            if (failure) continue;
            try {
                copy(block, track.get(), n);
            } catch (const Exception& e) {
                failure = e;
            }
        }
    } catch (const Exception& e) {
        failure = e;
    }
    audioConverter->setInput(nullptr);
    // A decoder that gives up on a bad start says less than its reason.
    if (firstPart) {
        const std::string& head = audioConverter->head();
        if (std::optional<String> fault = trackStartFault(audioConverter->kind(), head, static_cast<int64_t>(head.size()) == length))
            failure = Exception(*fault);
    }
    if (!failure) {
        holdInput(input);
        return;
    }
    audioConverter->copyInputTo(-1);
    if (firstPart)
        dropTrack(failure->message());
    else
        endFailedTrack();
    throw *failure;
}

// A track whose first part failed leaves nothing behind: no file, no kept
// input, and its number is free again (an info file has its track's).
void Session::dropTrack(const String& reason) {
    theLog().log(3, "Session: " + currentTrack->getName() + " not stored: " + reason);
    audioConverter.reset();
    removeTree(currentTrack->getPath() + kPartialSuffix);
    trackPartial = false;
    if (heldInput) removeTree(acknowledgedTrackName(*heldInput));
    heldInput.reset();
    if (!currentTrack->getName().endsWith(".inf")) --tracks_;
    currentTrack.reset();
    currentTrackNo = tracks_;
}

// A later part that failed ends the track where the parts before it ended:
// it is converted anew from their kept input, as after a killed daemon.
// Without that input it keeps what was converted before the failure.
void Session::endFailedTrack() {
    String partial = currentTrack->getPath() + kPartialSuffix;
    if (UniqueFd track{open(partial.cString(), O_RDWR | O_NOFOLLOW | O_CLOEXEC)}) audioConverter->writeHeader(track.get());
    audioConverter.reset();
    if (heldInput) {
        String held = acknowledgedTrackName(*heldInput);
        String redone = currentTrack->getPath() + ".redone" + kPartialSuffix;
        if (!AudioToWAV::convertFile(heldInput->kind, store->settings().decoders, held, heldInput->bytes, redone) ||
            rename(redone.cString(), partial.cString()) != 0)
            removeTree(redone);
        removeTree(held);
        heldInput.reset();
    }
    finishTrack();
}

// Renames the kept input after what it now holds, or gives it up when it
// no longer follows what the converter took.
void Session::holdInput(UniqueFd& input) {
    audioConverter->copyInputTo(-1);
    if (!heldInput) return;
    String held = acknowledgedTrackName(*heldInput);
    struct stat st;
    if (!input || !audioConverter->inputCopied() || fstat(input.get(), &st) != 0) {
        removeTree(held);
        heldInput.reset();
        return;
    }
    AcknowledgedTrack now{heldInput->track, st.st_size, heldInput->kind};
    if (rename(held.cString(), acknowledgedTrackName(now).cString()) == 0) heldInput = now;
}

void Session::linkTrack(const String& path, const String& kind) {
    bool wav = kind.equalsIgnoreCase("wav");
    bool cdFormat = false;
    if (wav) {
        try {
            cdFormat = readWavHeader(path).isCDFormat();
        } catch (const Exception&) {
        }
    }
    bool decoded = kind.equalsIgnoreCase("mp3") || kind.equalsIgnoreCase("ogg");
    if (!decoded && (!wav || cdFormat)) {
        newTrack(kind, true);
        if (symlink(path.cString(), currentTrack->getPath().cString()) != 0)
            theLog().log(3, "Session::linkTrack: symlink " + currentTrack->getPath());
        return;
    }
    UniqueFd source(open(path.cString(), O_RDONLY | O_CLOEXEC));
    if (!source) throw Exception("Cannot open track " + path + " on the server");
    InStream stream(source.get(), kCopyBlock);
    newTrack(kind, false);
    struct stat st;
    putTrack(stream, fstat(source.get(), &st) == 0 ? st.st_size : 0);
}

void Session::closeAudioTrack() {
    if (!audioConverter) {
        theLog().log(1, "Session::closeAudioTrack(): audioToWAV == NULL");
        return;
    }
    theLog().debugLog("audioToWAV", "Session::closeAudioTrack()");
    audioConverter->finishInput();
    UniqueFd track(currentTrack && trackPartial
                 ? open((currentTrack->getPath() + kPartialSuffix).cString(), O_RDWR | O_NOFOLLOW | O_CLOEXEC)
                 : -1);
    if (track) {
        lseek(track.get(), 0, SEEK_END);
        try {
            const char* block;
            while (int n = audioConverter->nextBlock(block)) copy(block, track.get(), n);
        } catch (const Exception&) {
            // the track keeps what was stored; the header still describes it
        }
        audioConverter->writeHeader(track.get());
    }
    if (audioConverter->total() == 0 && currentTrack) {
        dropTrack(noAudioReason(audioConverter->kind()));
        return;
    }
    audioConverter.reset();
    finishTrack();
    if (heldInput) removeTree(acknowledgedTrackName(*heldInput));
    heldInput.reset();
    theLog().debugLog("audioToWAV", "Session::closeAudioTrack() end");
}

void Session::finishTrack() {
    if (!trackPartial || !currentTrack) return;
    trackPartial = false;
    String partial = currentTrack->getPath() + kPartialSuffix;
    if (rename(partial.cString(), currentTrack->getPath().cString()) != 0)
        theLog().log(3, "Session::finishTrack: rename " + partial + ": " + strerror(errno));
}
