// Simulated drives: their persistent state (one text file per drive below the
// simulator directory), the disc they hold and the medium types they know.
// Every simulator role loads a drive, acts like the real tool, and saves it.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qlnsim {

constexpr long kSectorBytes = 2048;
// The operator that puts the disc in the open tray back in.
constexpr const char* kPutBack = "back";
constexpr long kAudioSectorBytes = 2352;

struct MediumType {
    const char* name;
    bool dvd;                 // a DVD or BD: growisofs writes it, cdrecord does not
    bool erasable;
    long capacity;            // in 2048-byte blocks
    int maxSpeed;
    int speedKBps;            // what 1x is, in KB/s
    int manufacturerIndex;
    const char* manufacturer; // ATIP text of CDs
    const char* profile;      // "Mounted Media" text of the drive's profile
};

// The medium types a drive can hold; nullptr for an unknown name.
const MediumType* findMediumType(const std::string& name);

// "CD-R:48,CD-RW:24" (or separated by spaces, as the state file keeps them).
std::map<std::string, int> parseSpeeds(const std::string& list);

struct Track {
    int session = 1;
    long start = 0;  // LBA
    long length = 0; // sectors
    bool audio = false;
};

// A running tool's fault plan; percentages count the bytes of the whole write.
struct Faults {
    std::string sense;       // "key code qual text": the first write command fails
    bool mayNotFit = false;  // the capacity check warns although the data fits
    int becomingReady = 0;   // polls that still report "becoming ready"
    int dieAt = -1;          // the tool is killed at this percentage
    int hangAt = -1;         // the tool stops responding at this percentage
    bool holdVerify = false; // a comparing verify waits before reading until released
    bool verifyWaiting = false; // a held verify has started and waits for its release
};

struct Drive {
    int bus = 0, target = 0, lun = 0;
    std::string vendor = "QLNSIM";
    std::string model = "DVDRW SIM-1";
    std::string revision = "1.00";
    std::map<std::string, int> reads;  // "CD", "DVD" -> speed
    std::map<std::string, int> writes; // medium type -> speed
    bool trayOpen = false;
    std::string medium; // empty: no disc
    long capacity = 0;
    bool closed = false;    // no further session may be added
    bool formatted = false; // DVD+RW / DVD-RW in overwrite mode, BD-RE formatted
    std::vector<Track> tracks;
    Faults faults;
    // What an operator puts in: a blank disc of this medium type, the written
    // disc of autoloadImage, or ("back") the disc in the open tray again.
    std::string autoload;
    std::string autoloadImage;
    int busyPid = 0;
    // What the buffers of the last write went through: "minBuffer P minFifo P underruns N".
    std::string lastWrite;

    std::string address() const;
    std::string name() const; // file name stem below the simulator directory
    std::string deviceFile() const;
    std::string audioFile(size_t trackIndex) const;

    const MediumType* mediumType() const { return findMediumType(medium); }
    bool isDvd() const;
    bool blank() const { return tracks.empty(); }
    int sessions() const { return tracks.empty() ? 0 : tracks.back().session; }
    long lastSessionStart() const;
    long usedEnd() const; // first block after the last track
    // Next writable address as a drive reports it: CD sessions leave room for
    // lead-out and lead-in (11400 blocks after the first, 6900 after later ones).
    long nextWritable() const;
    bool overwritable() const;
    int writeSpeed(int requested) const;
    int readSpeed() const;

    // A new disc; the device file gets the disc's bytes.
    void insert(const std::string& type, long blocks);
    // Takes the disc out; a written one is kept in the shelf directory,
    // under the name returned ("" for a blank disc).
    std::string removeDisc();
    // The disc just inserted comes written with the image file as one
    // session, like a pressed master; false when the file cannot be read.
    bool pressImage(const std::string& image);
    void closeTray(); // the operator's disc lands in an empty tray
    // With an operator set, a poll that finds the tray open has it swap the
    // disc for its own (or push the tray back) and close the tray, so demos
    // run unattended.
    void attendOpenTray();
};

std::string simulatorDir();
double paceFactor();
void setPaceFactor(double factor);
// Real seconds a writing tool waits after "Last chance to quit" at least,
// whatever the pace, so a caller that quits there has time to react.
double graceFloor();
void setGraceFloor(double seconds);

// All drives in address order; /dev/srK and /dev/scdK name the K-th.
std::vector<Drive> listDrives();

// Finds the drive of a "dev=" value or a device path: "b,t,l" (also with
// "ATAPI:" in front), /dev/scdK, /dev/srK, a drive's device file, or a plain
// index K. Empty when no drive matches.
std::optional<Drive> findDrive(const std::string& which);

// Where a tool reads a drive named as /dev/...: the drive's device file. Other
// paths, and /dev names of no simulated drive, stay as they are.
std::string deviceFileFor(const std::string& path);

// Creates a drive; returns its address.
std::string createDrive(Drive drive);

// Locks the drive's state file, loads it fresh, runs change and saves it.
// The lock makes concurrent tools on one drive see each other's changes.
Drive updateDrive(const Drive& drive, const std::function<void(Drive&)>& change);

bool pidAlive(int pid);

} // namespace qlnsim
