// The audio device and context, opened through the audio utility library and
// shared by every sound system of the process: the first system opens it, the
// last one closes it (the utility library refuses a second initialisation).
// The output it plays on, the player's choice of output and the headphone
// (HRTF) setting are the device's, so process-wide too; a watcher thread of
// the device's lists the outputs and opens new ones, off every lock of the
// systems'.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace VeltoFX {
namespace VeltoSound {

// A user of the shared device that keeps OpenAL objects on it, told when the
// device is replaced. Both calls come with g_soundLock held.
class DeviceUser {
public:
    // The old device and every object on it are about to go: forget their
    // names (there is nothing to delete) and remember what was playing.
    virtual void deviceGoingLocked() = 0;
    // The new device is current: make the objects again and go on.
    virtual void deviceBackLocked() = 0;

protected:
    ~DeviceUser() = default;
};

// Counts one more user; opens the device if it is not open. False when no
// device could be opened; the user is counted all the same, and every OpenAL
// call then simply fails.
bool acquireAudioDevice(DeviceUser* user);
// Counts one user less; closes the device with the last one.
void releaseAudioDevice(DeviceUser* user);

// False once the output has gone away (a headset unplugged, the sound server
// stopped): OpenAL then stops every voice and mixes nothing. One ALC query,
// about what a voice's state query costs; true when no device is open or the
// device cannot tell (no ALC_EXT_disconnect). Any thread that counts as a user.
bool audioDeviceConnected();

// The device's mixing clock in nanoseconds: it moves on once per mix, by the
// frames mixed, when that mix is done. -1 when no device is open or it cannot
// tell (no ALC_SOFT_device_clock). The caller holds g_soundLock.
long long audioDeviceClockNs();

// The output has gone away: the first system to find it so says so, once
// for the whole outage (a new output lost again before it was heard for a
// second is the same outage). From then on a new output is looked for
// (lookForOutput). The caller holds g_soundLock.
void noteOutputLost();
// True while the output is gone and no new one has been swapped in. Cheap;
// any thread.
bool outputLost();
// Between ticks, off g_soundLock: true when a new output waits to be swapped
// in. The device's watcher thread opens it: while the output is gone, the
// chosen output if it is listed, else the default as it is now (the server's
// new default, or the same server once it is back), four times a second for
// three seconds, then once a second until ten, then every three seconds
// (OpenAL Soft logs a line for each look that finds no server); while it is
// there, the default when it changed under an output that follows it, or
// the chosen output when it is listed and not in use. One atomic load.
bool lookForOutput();
// Under g_soundLock: the output the watcher opened replaces the one in use,
// lost or not (one that still plays is silenced first). Every user is told
// before the old device closes and after the new one is current, in one hold
// of the lock, so no host call finds a source between the two. False,
// nothing changed, when no new output waits or a WAV load is filling a
// buffer right now (the next call tries again).
bool swapInOutputLocked();
// Under g_soundLock, from the ticks while the output is there: a return is
// said once the new output has stayed for a second.
void settleOutputLocked();

// What happened to the output, in the order it happened; every system reads
// each event once.
enum class OutputEvent { None = 0, Lost = 1, Back = 2, Changed = 3 };
// Where a system starts reading: the next event to happen. Any thread.
std::uint64_t outputEventCursor();
// The oldest event at or after cursor, which then moves past it; None when
// there is none. The 64 latest events are kept. Any thread.
OutputEvent nextOutputEvent(std::uint64_t& cursor);

// The outputs as the watcher last listed them (off every lock; an
// enumeration takes milliseconds), the default first: when the sound server
// tells of a change, else once a second. Any thread.
std::vector<std::string> listedOutputs();
// The player's choice: an output by its listed name, or null (or "") to
// follow the system's default. False, with a line on the debug output, for
// a name not listed; else the watcher moves the sound there. Any thread.
bool chooseOutput(const char* name);
// The output the sound plays on, as opened (OpenAL does not follow a move
// made in the desktop's mixer); "" while it is gone or no device is open.
std::string outputInUse();

// Headphones: HRTF left to OpenAL (mode 0), off (1) or on (2), with the set
// of that index (-1: OpenAL's choice). False, with a line on the debug
// output, for another mode or an index the device does not offer. Applied by
// the watcher (a device reset, off every lock) and to every output opened
// later. Any thread.
bool requestHrtf(int mode, int index);
// The HRTF sets the device offers, by name; the status as OpenAL last said
// it (ALC_HRTF_STATUS_SOFT's values; 0 without a device). Any thread.
std::vector<std::string> hrtfSets();
int hrtfStatus();
// True once every HRTF request has been applied; for tests.
bool hrtfSettled();

// For the device's watcher (ServerWatch.cpp): a connection to the PulseAudio
// server (or PipeWire's) that OpenAL Soft's pulse backend plays through,
// with libpulse loaded at run time, subscribed to the server's and the
// sinks' changes. Listing the outputs through OpenAL costs its pulse backend
// a short-lived stream of the game in the desktop's mixer; a connection like
// this one shows there as a client only. Made, used and destroyed on the
// watcher thread, which holds none of the device's locks meanwhile (a read
// waits for the server, and libpulse's thread may be waiting in wake).
// libpulse's thread only calls wake: when the connection comes or goes and
// when the server tells of a change.
class ServerWatch {
public:
    enum class State { Off, Connecting, Connected, Watching, Failed };
    explicit ServerWatch(void (*wake)());
    ~ServerWatch();
    ServerWatch(const ServerWatch&) = delete;
    ServerWatch& operator=(const ServerWatch&) = delete;

    // Off until connect; Watching once a read has subscribed. Cheap.
    State state() const;
    // Drops the connection there is and begins a new one; wake tells how it
    // went. False without libpulse or when it could not even begin.
    bool connect();
    // The outputs as OpenAL Soft's pulse backend lists them now, the
    // default first: each sink under its description, a second of one
    // description with " #2" and so on. Subscribes first when connected and
    // not yet watching. False, and the connection dropped (Failed), when the
    // server does not answer within two seconds.
    bool read(std::vector<std::string>& names);

private:
    struct Connection;
    std::unique_ptr<Connection> m_c;
};

// Keeps the device from closing while a thread makes OpenAL calls outside
// g_soundLock (a WAV load filling its buffer). Holds may be taken side by side;
// opening and closing the device wait for them. Take g_soundLock, if at all,
// before a hold, never while holding one.
class AudioDeviceHold {
public:
    AudioDeviceHold();
    ~AudioDeviceHold();
    AudioDeviceHold(const AudioDeviceHold&) = delete;
    AudioDeviceHold& operator=(const AudioDeviceHold&) = delete;

    bool deviceOpen() const;
    // Counts the openings of the device: an OpenAL name made under a hold of
    // another generation belongs to a device that has been closed since.
    unsigned long generation() const;
};

} // namespace VeltoSound
} // namespace VeltoFX
