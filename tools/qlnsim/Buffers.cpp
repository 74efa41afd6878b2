#include "tools/qlnsim/Buffers.h"

#include <algorithm>
#include <limits>

namespace qlnsim {

WriteBuffers::WriteBuffers(const BufferSizes& sizes, double drainBytesPerSecond, bool burnProof)
    : sizes(sizes), rate(drainBytesPerSecond), burnProof(burnProof)
{
}

void WriteBuffers::input(long long bytes, double now)
{
    // What came before now goes to the drive first, at the moments it had room.
    transfer(now);
    fifo += bytes;
    bool full = fifo >= sizes.fifo;
    fifoFulls += full && !fifoWasFull;
    fifoWasFull = full;
}

void WriteBuffers::inputEnded(double now)
{
    transfer(now);
    ended = true;
    transfer(now);
}

long long WriteBuffers::readyPiece() const
{
    long long piece = std::min(sizes.write, fifo);
    return piece == sizes.write || ended ? piece : 0;
}

void WriteBuffers::drain(double now)
{
    if (now <= last)
        return;
    if (writing) {
        double level = drive - rate * (now - last);
        drive = level < 1 ? 0 : level; // less than a byte left is empty
        if (drive == 0) {
            writing = false;
            // Empty before the data ended: an underrun.
            if (!(ended && fifo == 0) && burnProof)
                stops++;
            else if (!(ended && fifo == 0))
                underrun = true;
        }
        if (!ended)
            lowestDrive = lowestDrive < 0 ? drive : std::min(lowestDrive, drive);
    }
    last = now;
}

void WriteBuffers::start(double now)
{
    // A drive starts (and after a stop goes on) once its buffer is full.
    bool full = sizes.drive - drive < sizes.write;
    if (!writing && drive > 0 && (full || (ended && fifo == 0))) {
        writing = true;
        last = std::max(last, now);
    }
}

long long WriteBuffers::transfer(double now)
{
    long long movedNow = 0;
    // The tool starts writing once its fifo is full (or holds all the input).
    primed = primed || fifo >= sizes.fifo || ended;
    if (!primed)
        return 0;
    // The real tool moves each piece as soon as the drive has room for it;
    // one that wakes up later replays those moments, so that only input that
    // was not there yet can let the drive run empty.
    while (!underrun) {
        long long piece = readyPiece();
        if (piece == 0)
            break;
        double at = writing ? std::min(now, std::max(last, last + (drive - (sizes.drive - piece)) / rate)) : now;
        drain(at);
        if (underrun || sizes.drive - drive + 1 < piece)
            break;
        fifo -= piece;
        drive = std::min<double>(drive + piece, sizes.drive);
        movedNow += piece;
        sent += piece;
        fifoWasFull = false;
        // The drive's first filling is not what the fifo goes through while it writes.
        if (!ended && writing)
            lowestFifo = lowestFifo < 0 ? fifo : std::min(lowestFifo, fifo);
        start(at);
    }
    drain(now);
    start(now);
    if (!ended && sent > 0) {
        bool empty = readyPiece() == 0 && sizes.drive - drive >= sizes.write;
        fifoEmpties += empty && !fifoWasEmpty;
        fifoWasEmpty = empty;
    }
    return movedNow;
}

double WriteBuffers::nextEvent(double now) const
{
    if (underrun || finished())
        return now;
    if (!writing) {
        // Filling: the drive takes what fits at once, once the fifo was full.
        long long piece = readyPiece();
        bool canMove = (primed || fifo >= sizes.fifo || ended) && piece > 0 && sizes.drive - drive + 1 >= piece;
        return canMove ? now : std::numeric_limits<double>::infinity();
    }
    double empty = last + drive / rate;
    long long piece = readyPiece();
    if (piece == 0)
        return std::max(now, empty);
    double room = last + (drive - static_cast<double>(sizes.drive - piece)) / rate;
    return std::max(now, std::min(room, empty));
}

double WriteBuffers::drainedAt() const { return writing ? last + drive / rate : last; }

int WriteBuffers::fifoPercent() const { return static_cast<int>(fifo * 100 / sizes.fifo); }

int WriteBuffers::drivePercent(double now) const
{
    double level = writing ? std::max(0.0, drive - rate * std::max(0.0, now - last)) : drive;
    return static_cast<int>(level * 100 / sizes.drive);
}

int WriteBuffers::minFifoPercent() const { return lowestFifo < 0 ? 100 : static_cast<int>(lowestFifo * 100 / sizes.fifo); }

int WriteBuffers::minDrivePercent() const
{
    return lowestDrive < 0 ? 100 : static_cast<int>(lowestDrive * 100 / sizes.drive);
}

} // namespace qlnsim
