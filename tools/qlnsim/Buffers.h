// The buffers between a writing tool's input and the disc: the tool's fifo,
// which its reader fills as the input comes, and the drive's write buffer,
// which the tool fills from the fifo in whole write commands and the drive
// empties at its speed. A drive buffer that runs empty before the data ends
// is an underrun: the write fails, or with burn-proof the drive stops, waits
// until its buffer is full again and goes on. The caller passes the time in
// seconds, so the model runs alike in the tools and in tests.
#pragma once

namespace qlnsim {

struct BufferSizes {
    long long fifo;  // the tool's own buffer
    long long drive; // the drive's write buffer
    long long write; // bytes of one write command
};

// cdrecord's default fs= of 4 MB before a CD drive's 2 MB; growisofs's ring
// of 32 MB before a DVD or BD drive's 4 MB, written in pieces of 32 KB.
constexpr BufferSizes kCdBuffers{4 << 20, 2 << 20, 63488};
constexpr BufferSizes kDvdBuffers{32 << 20, 4 << 20, 32 << 10};

class WriteBuffers {
public:
    WriteBuffers(const BufferSizes& sizes, double drainBytesPerSecond, bool burnProof);

    long long fifoRoom() const { return sizes.fifo - fifo; }
    // Input bytes that reached the fifo at time now (at most fifoRoom()).
    void input(long long bytes, double now);
    // The input has ended: the drive writes out what is left.
    void inputEnded(double now);
    // Brings the drive to time now, moving whole write commands from the
    // fifo into the drive buffer whenever they fit, from the moment the fifo
    // was first full on; returns the bytes moved.
    long long transfer(double now);
    // The next moment the tool has to act: when the drive buffer has room
    // for a write the fifo can give, or runs empty. Never before now.
    double nextEvent(double now) const;
    // Every byte has left the drive buffer.
    bool finished() const { return ended && fifo == 0 && drive == 0; }
    // When the drive will have written everything it holds.
    double drainedAt() const;

    bool failed() const { return underrun; } // an underrun without burn-proof
    int underruns() const { return stops; }  // underruns burn-proof caught
    int fifoPercent() const;
    int drivePercent(double now) const;
    // The lowest fill while data was still coming (the drive's from its
    // start on, the fifo's while the drive wrote).
    int minFifoPercent() const;
    int minDrivePercent() const;
    int fifoEmptyCount() const { return fifoEmpties; }
    int fifoFullCount() const { return fifoFulls; }
    long long moved() const { return sent; } // bytes handed to the drive

private:
    long long readyPiece() const; // a whole write command, or the rest at the end
    void drain(double now);
    void start(double now);

    BufferSizes sizes;
    double rate;
    bool burnProof;
    long long fifo = 0;
    double drive = 0;       // bytes, as the drive empties it continuously
    double last = 0;        // the time drive was brought to
    bool primed = false;    // the fifo was full once: writing has begun
    bool writing = false;   // the drive is emptying its buffer
    bool ended = false;
    bool underrun = false;
    bool fifoWasEmpty = false, fifoWasFull = false;
    int stops = 0, fifoEmpties = 0, fifoFulls = 0;
    long long sent = 0;
    long long lowestFifo = -1;
    double lowestDrive = -1;
};

} // namespace qlnsim
