// VeltoSound: the C++ interface.
//
// A host obtains one xSoundFXSystem from createSoundFXSystem or createVeltoLib
// (VeltoSound.h), creates sources through it, and plays them. Every source the
// system creates is an xALSoundSource; reach its update and openMemory with a
// static_cast from xSoundSource*.
//
// Threads and the lock: the library has one process-wide recursive lock. Every
// operation below takes it for its whole body unless its comment says
// otherwise, so operations may be called from any thread and never run in the
// middle of an update tick. xSoundFXSystem::lock/unlock let a host keep the
// update thread out for a batch of calls.
//
// Errors: nothing throws out of the library on bad input; failures are false or
// null results. Objects passed in must be live objects of the right kind.
//
// Ownership: when it shuts down, the system deletes the sources of its stopped
// queue and playing lists that it owns (created with manage, or given with
// manageSoundSource, and not unmanaged since) and the auto-delete ones that
// play; while it runs, it deletes an auto-delete source when its run ends.
// A source waiting for a voice is never deleted by shutdown, whoever owns it:
// it stays waiting, and the host may still call it or destroy it. Destroying
// the system deletes the auto-delete sources still waiting (their host gave
// them up when it played them); every other waiting source is the host's to
// delete. The host owns everything else it obtained: the system itself, its
// own sources (created without manage, or unmanaged), the background-music
// source, music sequences and its own stream readers. Deleting a source or a
// sequence is safe at any moment: it leaves every list of the system first.
// What the host owns outlives the system, inert, for the host to delete.
#ifndef VELTOSOUND_VELTOSOUND_HPP
#define VELTOSOUND_VELTOSOUND_HPP

#include <VeltoSound/VeltoSound.h>

#include <istream>
#include <ostream>
#include <string>
#include <vector>

// A byte source that a host may implement to feed a sound source (openReader).
// Positions, sizes and offsets are signed 32-bit byte counts. The library never
// deletes a reader a host passes in. A WAV source reads the reader's content
// during openReader and neither closes nor destroys it, so the host may rewind
// it and open another source from it. A stream closes its reader once, when
// the source closes, opens something else or is deleted (the system closes
// the sources it deletes, and those the host still owns, when it goes). A
// failed openReader does not close the reader. The host destroys the reader
// when done with it (a stream's after its close).
//
// A reader need not seek: a WAV source reads one whose tell answers -1 or
// whose seek fails until read returns 0, and a pipe or a network stream so
// made plays as a stream from its start to its end (time_seek, and a later
// pass or run, which need to go back, then fail or end at once). An exception
// thrown by a reader does not leave the library: the reader is not used again
// and the data ends there.
//
// A host's reader class: mark it final (class MyReader final : public
// xStreamReader), so that deleting it through its own class draws no
// -Wdelete-non-virtual-dtor warning; the destructor here is protected and
// not virtual by design.
class xStreamReader {
public:
    // Copies up to count bytes to dst and advances the position; returns the
    // number copied, 0 at the end of the data.
    virtual unsigned int read(void* dst, unsigned int count) = 0;
    // Moves the position by offset from the start (origin 0), the current
    // position (1) or the end (2). Returns 0 when it moved, non-zero (-1)
    // when it cannot move there (or at all); the position is then unchanged.
    virtual int seek(int offset, int origin) = 0;
    // The current position in bytes, or -1 when the reader cannot say (a
    // stream then plays once, without seeking).
    virtual int tell() = 0;
    // Releases what the reader reads from. Returns 0.
    virtual int close() = 0;

protected:
    // Not virtual: readers are destroyed through their own class, never
    // through this interface.
    ~xStreamReader() = default;
};

namespace VeltoFX {
namespace VeltoSound {

// One sound. Created by xSoundFXSystem::createSoundSource.
class xSoundSource {
public:
    virtual ~xSoundSource() {}
    // The lower-case name the system gave the source; valid while it lives.
    // Takes no lock (the name never changes).
    virtual const char* name() = 0;
    // Type flags (xSoundType). Takes no lock.
    virtual int type() = 0;
    // Position of the sound around the listener (three floats); positions are
    // listener-relative and distance does not attenuate.
    virtual void setPosition(const float* xyz) = 0;
    virtual void getPosition(float* xyz) = 0;
    // Volume in percent; gain = volume / 100, no ceiling (150 plays louder);
    // below 0 is stored and reported as 0.
    virtual bool setVolume(int volume) = 0;
    virtual int getVolume() = 0;
    // An auto-delete source is closed and deleted by the system's tick after its
    // run finishes or it is stopped (a sound being heard fades out first), by
    // the system's shutdown while it plays, and by the system's destruction
    // while it plays or waits for a voice. Returns the value given.
    virtual bool setAutoDelete(bool autoDelete) = 0;
    virtual bool isAutoDelete() = 0;
    // Seeks a stream to seconds from its start. A stream being heard ramps out
    // over a mixing period and plays on from the new place within two ticks,
    // ramped in (what was queued is dropped); a paused or stopped stream only
    // moves where its next audio comes from. A static WAV source returns false.
    virtual bool time_seek(double seconds) = 0;
    // Starts a run from the beginning of the sound. The argument is not read.
    // False when no voice is free: the source then waits in the system's waiting
    // queue and is started by the tick as soon as a voice frees up. When none is
    // free but a stopped source holds one, the play takes the voice of the
    // source stopped longest ago. False too, without waiting, when nothing is
    // opened, for a stream that OpenAL could give no buffers (the debug output
    // says so; the next play tries again), or once the system is gone.
    virtual bool play(int unused) = 0;
    // Stops; the source keeps its voice (until a play finds no other) and the
    // next play starts over. A sound being heard fades to silence over a mixing
    // period or two first (no click); state() reads SOUND_STOPPED at once.
    // stop, pause and resume are false before the first play and once the
    // system is gone.
    virtual bool stop() = 0;
    // Pauses, fading out the same way; SOUND_PAUSED at once.
    virtual bool pause() = 0;
    // Continues a paused sound, fading it back in.
    virtual bool resume() = 0;
    // SOUND_PLAYING while a pass is heard (and through a stream's brief
    // underrun, and a WAV played again in the pause between its passes),
    // SOUND_STOPPED once the voice has played everything, in the pause between
    // passes, stopped or never played, SOUND_PAUSED, and
    // SOUND_FINISHED after the last pass until the next play.
    virtual xSoundState state() = 0;
    // A run is loopCount passes (-1 endless, any other value below 2 one pass)
    // with loopPause milliseconds of silence between passes, played as silence
    // on the source's voice, so that it lasts its length to the sample (the
    // ticks keep the queue filled; a pause whose voice went with the output
    // device is counted in the milliseconds given to update). With a pause of
    // 0 or less the passes follow each other seamlessly and the state stays
    // SOUND_PLAYING between them. Takes effect at the next play.
    virtual bool setLoop(int loopCount, int loopPause) = 0;
    // Opens a sound file (UTF-8 name). False when it cannot be read or decoded;
    // the debug output (standard error) says why. A stream holds the file's
    // descriptor only while a run reads it, and reads the file again by its
    // name: a file replaced or changed meanwhile ends the next run at once.
    // The three opens read and decode outside the lock, which they take only
    // to put the new sound in the place of the old one, so a long file holds
    // up no other thread; opens and closes of one source that overlap on
    // several threads take effect in the order they finish.
    virtual bool open(const char* fileName) = 0;
    // Opens the sound from a host's reader, which stays the host's. A WAV
    // source reads the reader's content here and leaves it open, for the host
    // to reuse or destroy. A stream reads from it until the source is closed
    // and then closes it, once (see xStreamReader for when), so it must
    // outlive the open stream. Why an open failed is written to the debug
    // output (standard error).
    virtual bool openReader(xStreamReader* reader) = 0;
    // Releases the sound data; a sound being heard fades out on its voice,
    // which the source then gives up. Always true.
    virtual bool close() = 0;
};

// A background-music playlist: plays its tracks one after another with a gap,
// loops or stops at the end. Created by xSoundFXSystem::createMusicSequence and
// advanced by every tick of that system. Holds pointers to sources and owns none.
// Deleting one takes it out of its system's list (removeMusicSequence first is
// harmless but not needed).
class xMusicSequence {
public:
    virtual ~xMusicSequence() {}
    virtual void addSource(xSoundSource* source) = 0;
    // Removes every track whose name equals name exactly (case-sensitive).
    virtual void removeSourceByName(const char* name) = 0;
    // Removes every occurrence of the pointer. The source is not stopped.
    virtual void removeSource(xSoundSource* source) = 0;
    // Milliseconds of silence between the end of a track and the next.
    virtual void setTrackInterval(int ms) = 0;
    virtual void removeAllSources() = 0;
    // One tick; the system calls it. Hosts need not.
    virtual void update(int elapsedMs) = 0;
    virtual void stop() = 0;
    virtual void pause() = 0;
    virtual void resume() = 0;
    // Starts the current track 10 ms later.
    virtual void play() = 0;
    // Takes no lock.
    virtual void setLoopMode(bool on) = 0;
    // Takes no lock.
    virtual bool isLoopMode() = 0;
    // Writes a line to standard output when a track starts. Takes no lock.
    virtual void setVerbose(bool on) = 0;
    // Stops the current track and moves to the next (wrapping); false when the
    // list is empty.
    virtual bool next() = 0;
    virtual bool previous() = 0;
    // Appends one track per [MUSIC] section of a playlist stream (keys name,
    // file, loop, pauseTime). Sections that cannot play are skipped. Always true.
    virtual bool loadPlaylist(std::istream& in) = 0;
    virtual bool dump(std::ostream& out) = 0;
};

// The sound system.
class xSoundFXSystem {
public:
    // Stops the update thread, closes and deletes the sources the system owns
    // (see shutdown) and the auto-delete sources still waiting for a voice, and
    // closes the audio device when this is the last system of the process. The
    // host's own sources and the other waiting sources stay valid, without a
    // voice, for the host to delete.
    virtual ~xSoundFXSystem() {}
    // Enter and leave the process-wide lock, to keep the update thread out for a
    // batch of calls. Calls nest.
    virtual void lock() = 0;
    virtual void unlock() = 0;
    // Stops the update thread and deletes the sources of the stopped queue and
    // the playing lists that the system owns (created with manage, or given
    // with manageSoundSource) and the auto-delete ones that play. It never
    // deletes a source waiting for a voice, whoever owns it: the waiting queue
    // stays as it is, and after startThread its sources start as voices free
    // up (an auto-delete one is then deleted once it has played, or with the
    // system if that goes first). The host's own sources (created without
    // manage, or unmanaged), the background music and music sequences stay
    // the host's; the playing ones are cut. startThread makes the system run
    // again.
    virtual void shutdown() = 0;
    // Gives the source to the system, which deletes it at shutdown and may hand
    // it out again from its stopped queue.
    virtual void manageSoundSource(xSoundSource* source) = 0;
    // Take sources out of the stopped queue and the playing lists and give them
    // to the host, which must delete them.
    virtual void unmanageSoundSourceByName(const char* name) = 0;
    virtual void unmanageSoundSource(xSoundSource* source) = 0;
    // Appends to result every registered source (stopped queue, then the playing
    // lists) whose stored name equals name exactly; returns how many.
    virtual int findSoundSources(const char* name, std::vector<xSoundSource*>& result) = 0;
    virtual bool setBackgroundMusic(xSoundSource* source) = 0;
    virtual xSoundSource* getBackgroundMusic() = 0;
    // Creates an unregistered source, named as createSoundSource's are (".ogg",
    // ".oga", ".opus", ".flac" or ".mp3" streams it, ".wav" loads it whole), and
    // makes it the background music; the host owns it. Null for any other name.
    virtual xSoundSource* createBackgroundMusic(const char* name, int type) = 0;
    // Closes and deletes the source (a sound being heard fades out first);
    // `delete source` does the same. Always true.
    virtual bool destorySource(xSoundSource* source) = 0;
    // Creates a source (see Velto_createSoundSource). With manage true it is
    // registered in the stopped queue; with false the host owns it. A stopped
    // source of the system's that is handed out again is owned as manage says.
    virtual xSoundSource* createSoundSource(const char* name, int type, bool manage) = 0;
    // The listener block: floats 0-2 the position, 3-5 the "at" vector and 6-8
    // the "up" vector of the orientation. The velocity stays 0.
    virtual void setListener(const float* nine) = 0;
    // The nine floats last given to setListener. The block is read after the
    // lock has been released.
    virtual const float* getListener() = 0;
    // One tick with the milliseconds since the previous one. In single-thread
    // mode the host calls it, about every 20 ms. Don't call it while the update
    // thread runs: every call is one more tick, so time runs faster.
    virtual void update(int elapsedMs) = 0;
    // The music, effects and master (setVolume) volumes, in percent; 0 is the
    // floor: a value below 0 is stored as 0.
    virtual void setMusicVolume(int volume) = 0;
    virtual void setFXVolume(int volume) = 0;
    virtual int getMusicVolume() = 0;
    virtual int getFXVolume() = 0;
    virtual void setVolume(int volume) = 0;
    virtual int getVolume() = 0;
    virtual int getNumOfMixerChannel() = 0;
    virtual xMusicSequence* createMusicSequence() = 0;
    virtual void removeMusicSequence(xMusicSequence* sequence) = 0;
    // Writes the system's state for debugging. Always true.
    virtual bool dump(std::ostream& out) = 0;
    // Starts the update thread if there is none; true when one runs afterwards.
    // Takes no lock.
    virtual bool startThread() = 0;
    // Suspends the update thread between two ticks; suspensions nest. Returns
    // false when there is no update thread. Takes no lock.
    virtual bool suspendThread() = 0;
    // Undoes one suspendThread; harmless without one. False without a thread.
    virtual bool resumeThread() = 0;

    // ---- Added after the first 29 slots (VeltoSoundOutput.h says more). ----
    // Not pure, so that a class of the host's built on this interface needs
    // none of them: each answers false, 0 or nothing there.
    // Space, per system, under the lock: the distance model (xDistanceModel;
    // false for another value), the doppler factor (0 or more) and the speed
    // of sound (more than 0); false, nothing changed, for a value out of
    // range. They survive a change of output. The systems of one process
    // share one OpenAL context: the last one set is in force.
    virtual bool setDistanceModel(int /*model*/) { return false; }
    virtual int getDistanceModel() { return 0; }
    virtual bool setDopplerFactor(float /*factor*/) { return false; }
    virtual float getDopplerFactor() { return 0.0f; }
    virtual bool setSpeedOfSound(float /*speed*/) { return false; }
    virtual float getSpeedOfSound() { return 0.0f; }
    // Headphones, for the process's device; no lock. mode is an xHrtfMode,
    // index an HRTF set of getHrtfSets (-1: OpenAL's choice; read with
    // HRTF_ON only). Applied shortly after by a reset of the device, off the
    // lock, and to every output opened later. False, with a line on the debug
    // output, for another mode or an index out of range.
    virtual bool setHrtf(int /*mode*/, int /*index*/) { return false; }
    // Replaces names with the HRTF sets OpenAL offers; returns how many.
    virtual int getHrtfSets(std::vector<std::string>& /*names*/) { return 0; }
    // An xHrtfStatus: whether HRTF is in force and why, as OpenAL said it at
    // the last reset of the device.
    virtual int getHrtfStatus() { return 0; }
    // The player's output, for the process's device; no lock. Replaces names
    // with the outputs as last listed (twice a second, on a thread of the
    // library's), the system's default first; returns how many.
    virtual int getOutputs(std::vector<std::string>& /*names*/) { return 0; }
    // Plays on the output of that listed name from now on; null or "" follows
    // the system's default, as without the call. The sound moves there
    // shortly after through a change of device (what plays goes on from
    // where it was heard). A chosen output that goes away leaves the sound
    // on the default until it is back. False, with a line on the debug
    // output, for a name not listed; the choice stays as it was.
    virtual bool setOutput(const char* /*name*/) { return false; }
    // The output the sound plays on, as the library opened it (a move made
    // in the desktop's mixer is not seen); false, name emptied, while there
    // is none.
    virtual bool getOutputInUse(std::string& /*name*/) { return false; }
    // The next xOutputEvent this system has not read, OUTPUT_EVENT_NONE when
    // there is none; each once, in order; the 64 latest are kept. Under the
    // lock.
    virtual int pollOutputEvent() { return 0; }
};

// What every source the system makes is: an xSoundSource with two operations
// more. Reach them with a static_cast from the xSoundSource* the system gave.
class xALSoundSource : public xSoundSource {
public:
    // One tick of the source; the system calls it for every source it holds in a
    // playing list. A single-thread host need not call it.
    virtual bool update(int elapsedMs) = 0;
    // Opens the sound from a memory image of size bytes. Never reads outside
    // them. A static WAV source copies the sound; a stream reads from the image
    // until it is closed, so the image must stay valid until then.
    virtual bool openMemory(const void* data, int size) = 0;

protected:
    xALSoundSource() = default;
};

} // namespace VeltoSound
} // namespace VeltoFX

#endif // VELTOSOUND_VELTOSOUND_HPP
