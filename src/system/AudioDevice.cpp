// Counted opening and closing of the shared audio device, its replacement
// when the output goes away or another is wanted, the watcher thread that
// lists and opens outputs, and the headphone (HRTF) setting.
#include "system/AudioDevice.h"

#include "platform/ALCheck.h"
#include "platform/Platform.h"

#include <AL/alc.h>
#include <AL/alext.h>
#include <AL/alut.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

namespace VeltoFX {
namespace VeltoSound {

namespace {
std::shared_mutex g_deviceMutex;
std::vector<DeviceUser*> g_deviceUsers;
bool g_deviceOpen = false;
unsigned long g_deviceGeneration = 0;
// The open device when it can report a disconnection, else null. Atomic: the
// ticks of every system read it without the mutex.
std::atomic<ALCdevice*> g_watchedDevice{nullptr};
// OpenAL Soft's backend that plays nothing. A reopen that finds only it has
// not found an output: sound would be thrown away as if it had been heard.
const char kSilentDeviceName[] = "No Output";

// The output in use: opened by the audio utility library at first (which
// closes it too), or a replacement opened by the watcher. Under
// g_deviceMutex.
ALCdevice* g_device = nullptr;
ALCcontext* g_context = nullptr;
bool g_alutOwnsOutput = false;
// The utility library's output was replaced but stays open, silent, until
// the last user goes: the library closes it only with the current context
// cleared, which no swap under g_soundLock can afford off the lock.
bool g_alutOutputKept = false;

const char kLostMessage[] = "VeltoSound: the audio device was lost; music is held until it is back\n";
const char kBackMessage[] = "VeltoSound: the audio device is back; sound goes on\n";
// A new output lost again within this time of its swap ends the same outage.
constexpr std::uint32_t kSettleMs = 1000;
// The looks for a new output while there is none, after the loss: a server
// restarting is back within the first seconds, and sound with it.
constexpr std::uint32_t kQuickLookMs = 250;
constexpr std::uint32_t kQuickLooksForMs = 3000;
constexpr std::uint32_t kLookMs = 1000;
constexpr std::uint32_t kLooksForMs = 10000;
constexpr std::uint32_t kSlowLookMs = 3000;
// While the output is there, the outputs are listed when the sound server
// tells of a change (ServerWatch): a listing costs OpenAL Soft's pulse
// backend a connection and a short-lived stream of the game in the desktop's
// mixer, so a change the server's own word shows (a new default, a sink
// gone) is acted on without one, and OpenAL lists only when the names it
// would give changed. Without the server's word (no libpulse, no server, or
// OpenAL on another backend) they are listed this often; a new default is
// followed within this time and the opening of the new output.
constexpr std::uint32_t kPollEveryMs = 1000;
// A listing that calls for another soon (an output that could not be
// opened, the output in use missing) is made again this soon.
constexpr std::uint32_t kRecheckMs = 500;
// The server's changes come in bursts (a volume slider dragged): they are
// listed at most once in this time.
constexpr std::uint32_t kServerListGapMs = 50;
// A connection to the server is tried this often while there is none.
constexpr std::uint32_t kServerRetryMs = 3000;
// The watcher's wait with nothing to wait for: every change wakes it.
constexpr std::uint32_t kIdleWaitMs = 60000;
// The output in use missing from the listings for this long while the sound
// still plays has been taken away by the server, which moved the stream to
// its default: a removal that ends the stream is noticed as a loss meanwhile.
constexpr std::uint32_t kMissingForMs = 500;
constexpr std::size_t kKeptEvents = 64;

// The outage, process-wide: every system shares the device. Under
// g_outageMutex (taken after g_deviceMutex, never before it); g_lost and
// g_unsettled are read without it.
std::mutex g_outageMutex;
std::atomic<bool> g_lost{false};
std::atomic<bool> g_unsettled{false};  // swapped in, its return not said yet
std::atomic<bool> g_newReady{false};   // g_newContext is set
bool g_lossSaid = false;
std::uint32_t g_lostAtMs = 0;
std::uint32_t g_nextLookMs = 0;
std::uint32_t g_settleAtMs = 0;
std::uint32_t g_swapRetryAtMs = 0;     // a swap found a load filling a buffer
ALCdevice* g_newDevice = nullptr;      // opened by the watcher, waiting for the swap
ALCcontext* g_newContext = nullptr;
std::string g_newName;
bool g_newIsChosen = false;
int g_newHrtfStatus = 0;
int g_newHrtfMode = 0;                 // the setting it was opened with
int g_newHrtfIndex = -1;
// Replaced by a swap, closed by the watcher, off g_soundLock (closing a
// device takes about a millisecond).
ALCdevice* g_retiredDevice = nullptr;
ALCcontext* g_retiredContext = nullptr;
// The utility library's output, replaced while it still played: the watcher
// stops its mixing.
ALCdevice* g_keptToPause = nullptr;

// The player's choice and what is in use. Under g_outageMutex.
std::string g_chosen;                  // "" follows the default
std::string g_inUse;                   // as opened; "" while lost
bool g_onChosen = false;               // g_inUse is g_chosen
bool g_inUseMissing = false;           // the listings have lacked it
std::uint32_t g_inUseMissingSinceMs = 0;  // since then
std::vector<std::string> g_listed;     // the default first

// Headphones. Under g_outageMutex.
int g_hrtfMode = 0;
int g_hrtfIndex = -1;
bool g_hrtfPending = false;            // a reset is wanted
std::vector<std::string> g_hrtfSets;
int g_hrtfStatus = 0;

// Every system's events, under g_outageMutex.
struct LoggedEvent {
    std::uint64_t seq;
    OutputEvent event;
};
std::deque<LoggedEvent> g_events;
std::uint64_t g_nextEventSeq = 1;

// The watcher thread. Its state is under g_outageMutex. Neither the thread
// nor its condition is ever destroyed: a host that exits with a system still
// open must not have them torn down under the running thread.
std::thread* g_watcher = nullptr;
std::condition_variable& g_watcherWake = *new std::condition_variable;
bool g_watcherStop = false;
bool g_watcherPoked = false;           // list now, not at the next turn
bool g_serverSaid = false;             // the server told of a change: list now
bool g_serverTrusted = false;          // its word is OpenAL's (the last listing said the same)
bool g_recheck = false;                // list again at g_nextListMs whatever the server says
std::uint32_t g_nextListMs = 0;
std::uint32_t g_nextServerListMs = 0;

bool reached(std::uint32_t now, std::uint32_t at)
{
    return static_cast<std::int32_t>(now - at) >= 0;
}

void closeOutput(ALCdevice* device, ALCcontext* context)
{
    if (context != nullptr)
        alcDestroyContext(context);
    if (device != nullptr)
        alcCloseDevice(device);
}

// With g_outageMutex held.
void dropNewOutput()
{
    closeOutput(g_newDevice, g_newContext);
    g_newDevice = nullptr;
    g_newContext = nullptr;
    g_newReady = false;
}

// With g_outageMutex held.
void closeRetiredOutput()
{
    closeOutput(g_retiredDevice, g_retiredContext);
    g_retiredDevice = nullptr;
    g_retiredContext = nullptr;
}

// With g_outageMutex held: no outage, nothing waiting.
void forgetOutage()
{
    dropNewOutput();
    closeRetiredOutput();
    g_lost = false;
    g_unsettled = false;
    g_lossSaid = false;
}

// With g_outageMutex held.
void logEvent(OutputEvent event)
{
    g_events.push_back({g_nextEventSeq++, event});
    if (g_events.size() > kKeptEvents)
        g_events.pop_front();
}

ALCdevice* currentDevice()
{
    ALCcontext* context = alcGetCurrentContext();
    return context != nullptr ? alcGetContextsDevice(context) : nullptr;
}

bool isSilentDevice(ALCdevice* device)
{
    const ALCchar* name = device != nullptr ? alcGetString(device, ALC_DEVICE_SPECIFIER) : nullptr;
    return name != nullptr && std::strcmp(name, kSilentDeviceName) == 0;
}

// The name OpenAL gives an open device: the one it lists it under.
std::string deviceName(ALCdevice* device)
{
    const ALCenum which =
        alcIsExtensionPresent(nullptr, "ALC_ENUMERATE_ALL_EXT") == ALC_TRUE ? ALC_ALL_DEVICES_SPECIFIER : ALC_DEVICE_SPECIFIER;
    const ALCchar* name = device != nullptr ? alcGetString(device, which) : nullptr;
    return name != nullptr ? name : "";
}

// The output in use is OpenAL Soft's silent one; read by the watcher, which
// holds none of the device's locks.
std::atomic<bool> g_currentSilent{false};

void watchCurrentDevice()
{
    ALCdevice* device = currentDevice();
    g_currentSilent.store(isSilentDevice(device), std::memory_order_relaxed);
    if (device != nullptr && alcIsExtensionPresent(device, "ALC_EXT_disconnect") != ALC_TRUE)
        device = nullptr;
    g_watchedDevice.store(device, std::memory_order_release);
}

bool deviceConnected(ALCdevice* device)
{
    if (device == nullptr || alcIsExtensionPresent(device, "ALC_EXT_disconnect") != ALC_TRUE)
        return true;
    ALCint connected = ALC_TRUE;
    alcGetIntegerv(device, ALC_CONNECTED, 1, &connected);
    return connected != ALC_FALSE;
}

// ---- headphones ----

// The attributes that ask a device for the HRTF setting: none when it is
// left to OpenAL (and the user's configuration).
std::vector<ALCint> hrtfAttributes(int mode, int index)
{
    std::vector<ALCint> attributes;
    if (mode != 0) {
        attributes = {ALC_HRTF_SOFT, mode == 2 ? ALC_TRUE : ALC_FALSE};
        if (mode == 2 && index >= 0) {
            attributes.push_back(ALC_HRTF_ID_SOFT);
            attributes.push_back(index);
        }
    }
    attributes.push_back(0);
    return attributes;
}

bool hasHrtf(ALCdevice* device)
{
    return device != nullptr && alcIsExtensionPresent(device, "ALC_SOFT_HRTF") == ALC_TRUE;
}

int readHrtfStatus(ALCdevice* device)
{
    ALCint status = ALC_HRTF_DISABLED_SOFT;
    if (hasHrtf(device))
        alcGetIntegerv(device, ALC_HRTF_STATUS_SOFT, 1, &status);
    return status;
}

std::vector<std::string> readHrtfSets(ALCdevice* device)
{
    std::vector<std::string> sets;
    if (!hasHrtf(device))
        return sets;
    using GetStringi = const ALCchar* (*)(ALCdevice*, ALCenum, ALCsizei);
    const auto getStringi = reinterpret_cast<GetStringi>(alcGetProcAddress(device, "alcGetStringiSOFT"));
    ALCint count = 0;
    alcGetIntegerv(device, ALC_NUM_HRTF_SPECIFIERS_SOFT, 1, &count);
    for (ALCint i = 0; getStringi != nullptr && i < count; ++i) {
        const ALCchar* name = getStringi(device, ALC_HRTF_SPECIFIER_SOFT, i);
        sets.push_back(name != nullptr ? name : "");
    }
    return sets;
}

// ---- the server may move the stream ----

// OpenAL Soft 1.19 pins its stream to its sink, so that neither the player
// (the desktop's mixer) nor the server (a sink removed, a new default) can
// move it, unless its configuration says "[pulse] allow-moves = true". It
// reads its configuration once, at the process's first call, from
// /etc/openal/alsoft.conf, then alsoft.conf in each of $XDG_CONFIG_DIRS
// (the last listed first), then the user's files and $ALSOFT_CONF, a later
// value overriding an earlier one. A file of ours that says so, listed last
// among those directories with /etc/openal before it, is read before every
// file that may hold a setting of the user's or the system's, so each of
// those still wins. The variable is put back, and the file removed, as soon
// as OpenAL has read them. Once a process, before the first device opens.
class MovableStreamDefault {
public:
    MovableStreamDefault()
    {
        const char* tmp = std::getenv("TMPDIR");
        std::string dir = std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") + "/veltosound-XXXXXX";
        if (dir.find(':') != std::string::npos || mkdtemp(&dir[0]) == nullptr)
            return;
        m_dir = dir;
        m_file = dir + "/alsoft.conf";
        const int fd = open(m_file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        static const char kText[] = "[pulse]\nallow-moves = true\n";
        bool written = fd >= 0 && write(fd, kText, sizeof kText - 1) == static_cast<ssize_t>(sizeof kText - 1);
        written = fd >= 0 && close(fd) == 0 && written;
        if (!written)
            return;
        const char* old = std::getenv("XDG_CONFIG_DIRS");
        m_hadOld = old != nullptr;
        if (m_hadOld)
            m_old = old;
        // Unset or empty, the list is /etc/xdg.
        const std::string dirs = (m_old.empty() ? std::string("/etc/xdg") : m_old) + ":/etc/openal:" + dir;
        m_set = setenv("XDG_CONFIG_DIRS", dirs.c_str(), 1) == 0;
    }
    // After OpenAL's first call.
    ~MovableStreamDefault()
    {
        if (m_set) {
            if (m_hadOld)
                setenv("XDG_CONFIG_DIRS", m_old.c_str(), 1);
            else
                unsetenv("XDG_CONFIG_DIRS");
        }
        if (!m_file.empty())
            unlink(m_file.c_str());
        if (!m_dir.empty())
            rmdir(m_dir.c_str());
    }
    MovableStreamDefault(const MovableStreamDefault&) = delete;
    MovableStreamDefault& operator=(const MovableStreamDefault&) = delete;

private:
    std::string m_dir;
    std::string m_file;
    std::string m_old;
    bool m_hadOld = false;
    bool m_set = false;
};
bool g_configRead = false;  // under g_deviceMutex

// ---- the watcher ----

bool listed(const std::vector<std::string>& names, const std::string& name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

// The outputs OpenAL lists now, the default first. Off every lock: OpenAL
// Soft's pulse backend asks the server.
void listOutputs(std::vector<std::string>& names, std::string& byDefault)
{
    names.clear();
    const bool all = alcIsExtensionPresent(nullptr, "ALC_ENUMERATE_ALL_EXT") == ALC_TRUE;
    const ALCchar* list = alcGetString(nullptr, all ? ALC_ALL_DEVICES_SPECIFIER : ALC_DEVICE_SPECIFIER);
    for (const ALCchar* name = list; name != nullptr && *name != '\0'; name += std::strlen(name) + 1)
        names.emplace_back(name);
    const ALCchar* fallback = alcGetString(nullptr, all ? ALC_DEFAULT_ALL_DEVICES_SPECIFIER : ALC_DEFAULT_DEVICE_SPECIFIER);
    byDefault = fallback != nullptr ? fallback : "";
    // OpenAL Soft lists the default first.
    if (!listed(names, byDefault))
        byDefault = names.empty() ? "" : names.front();
}

// Opens an output and a context on it, with the HRTF setting. name "" is
// the default, which may not be OpenAL Soft's silent one unless that is what
// was in use. Off every lock.
bool openOutput(const std::string& name, bool silentWasInUse, int hrtfMode, int hrtfIndex, ALCdevice*& device,
                ALCcontext*& context)
{
    device = alcOpenDevice(name.empty() ? nullptr : name.c_str());
    context = nullptr;
    if (device != nullptr && name.empty() && !silentWasInUse && isSilentDevice(device)) {
        alcCloseDevice(device);
        device = nullptr;
    }
    if (device == nullptr)
        return false;
    const std::vector<ALCint> attributes = hrtfAttributes(hasHrtf(device) ? hrtfMode : 0, hrtfIndex);
    context = alcCreateContext(device, attributes.data());
    if (context == nullptr) {
        alcCloseDevice(device);
        device = nullptr;
        return false;
    }
    return true;
}

// With g_outageMutex held (lock), which it lets go of while it opens.
// Offers the output for the swap; false when it could not be opened or is
// no longer wanted.
bool openForSwap(std::unique_lock<std::mutex>& lock, const std::string& name, bool isChosen, bool forLoss)
{
    const bool silent = g_currentSilent.load(std::memory_order_relaxed);
    const int mode = g_hrtfMode;
    const int index = g_hrtfIndex;
    const std::string chosen = g_chosen;
    lock.unlock();
    ALCdevice* device = nullptr;
    ALCcontext* context = nullptr;
    const bool opened = openOutput(name, silent, mode, index, device, context);
    const std::string openedName = opened ? (isChosen ? name : deviceName(device)) : "";
    const int status = opened ? readHrtfStatus(device) : 0;
    lock.lock();
    if (!opened)
        return false;
    // The system went, the output came back by itself, or the player chose
    // again meanwhile.
    const bool wanted = !g_watcherStop && g_newContext == nullptr && g_lost == forLoss && g_chosen == chosen &&
                        g_hrtfMode == mode && g_hrtfIndex == index;
    if (!wanted) {
        lock.unlock();
        closeOutput(device, context);
        lock.lock();
        return false;
    }
    g_newDevice = device;
    g_newContext = context;
    g_newName = openedName;
    g_newIsChosen = isChosen;
    g_newHrtfStatus = status;
    g_newHrtfMode = mode;
    g_newHrtfIndex = index;
    g_newReady = true;
    return true;
}

// One look while the output is gone: the chosen output if it is listed,
// else the default. With g_outageMutex held.
void lookAfterLoss(std::unique_lock<std::mutex>& lock)
{
    const std::string chosen = g_chosen;
    if (chosen.empty()) {
        openForSwap(lock, "", false, true);
        return;
    }
    lock.unlock();
    std::vector<std::string> names;
    std::string byDefault;
    listOutputs(names, byDefault);
    lock.lock();
    if (!names.empty()) {
        g_listed = names;
    }
    if (listed(names, chosen))
        openForSwap(lock, chosen, true, true);
    else if (!names.empty())
        openForSwap(lock, "", false, true);
}

// The outputs now, the default first: the server's word when it answers
// and OpenAL's last listing said the same (then OpenAL has nothing new to
// list, and is not asked), else OpenAL's listing. The server's word is
// trusted from then on while the two agree: OpenAL plays through that
// server. With g_outageMutex held (lock), which it lets go of meanwhile.
void currentOutputs(std::unique_lock<std::mutex>& lock, ServerWatch& server, std::vector<std::string>& names,
                    std::string& byDefault)
{
    const std::vector<std::string> last = g_listed;
    lock.unlock();
    std::vector<std::string> told;
    const bool answered = server.read(told) && !told.empty();
    if (answered && told == last) {
        names = told;
        byDefault = told.front();
    } else {
        listOutputs(names, byDefault);
    }
    lock.lock();
    g_serverTrusted = answered && names == told;
}

// One listing while the output is there, and the change it calls for; sets
// g_recheck when it wants another soon. With g_outageMutex held.
void listAndFollow(std::unique_lock<std::mutex>& lock, ServerWatch& server)
{
    std::vector<std::string> names;
    std::string byDefault;
    currentOutputs(lock, server, names, byDefault);
    if (names.empty())
        return;  // no answer from the server this time
    g_listed = names;
    if (g_lost || g_newContext != nullptr || g_inUse.empty())
        return;
    if (!g_chosen.empty() && listed(names, g_chosen) && !g_onChosen) {
        g_recheck = !openForSwap(lock, g_chosen, true, false);
        return;
    }
    if (!listed(names, g_inUse)) {
        const std::uint32_t now = platform::milliseconds();
        if (!g_inUseMissing) {
            g_inUseMissing = true;
            g_inUseMissingSinceMs = now;
        }
        if (!reached(now, g_inUseMissingSinceMs + kMissingForMs)) {
            g_recheck = true;
            return;
        }
        ALCdevice* device = g_watchedDevice.load(std::memory_order_acquire);
        if (!deviceConnected(device))
            return;  // a loss, which the tick notices
        // Gone from the list with the sound still playing: the server moved
        // the stream to its default, which is in use now.
        g_onChosen = false;
        g_inUseMissing = false;
        g_inUse = byDefault;
        logEvent(OutputEvent::Changed);
        platform::debugOutput(("VeltoSound: the output in use is gone; sound plays on " + g_inUse + "\n").c_str());
        return;
    }
    g_inUseMissing = false;
    // Following the default, as chosen or while the chosen one is away.
    if (!g_onChosen && byDefault != g_inUse)
        g_recheck = !openForSwap(lock, "", false, false);
}

// Resets the device in use with the HRTF setting. With g_outageMutex held.
void applyHrtf(std::unique_lock<std::mutex>& lock)
{
    const int mode = g_hrtfMode;
    const int index = g_hrtfIndex;
    g_hrtfPending = false;
    lock.unlock();
    int status = -1;
    std::vector<std::string> sets;
    {
        // A swap waits for the reset; the reset never waits for a swap (nor for
        // the last user's release, which waits for this thread).
        std::shared_lock<std::shared_mutex> device(g_deviceMutex, std::try_to_lock);
        if (device.owns_lock() && g_deviceOpen && g_device != nullptr) {
            if (hasHrtf(g_device)) {
                using Reset = ALCboolean (*)(ALCdevice*, const ALCint*);
                const auto reset = reinterpret_cast<Reset>(alcGetProcAddress(g_device, "alcResetDeviceSOFT"));
                const std::vector<ALCint> attributes = hrtfAttributes(mode, index);
                if (reset != nullptr && reset(g_device, attributes.data()) != ALC_TRUE)
                    platform::debugOutput("VeltoSound: OpenAL could not reset the device for the HRTF setting\n");
            }
            status = readHrtfStatus(g_device);
            sets = readHrtfSets(g_device);
        } else if (device.owns_lock()) {
            status = 0;
        }
    }
    lock.lock();
    if (status < 0) {
        g_hrtfPending = true;  // the device was busy: again shortly
        return;
    }
    g_hrtfStatus = status;
    if (!sets.empty())
        g_hrtfSets = sets;
}

// On libpulse's thread: the server told of a change, or the connection came
// or went. No thread holds g_outageMutex while it waits for libpulse (only
// the watcher calls it, and lets go first), so this never waits for long.
void serverSaid()
{
    std::lock_guard<std::mutex> guard(g_outageMutex);
    g_serverSaid = true;
    g_watcherWake.notify_all();
}

void watch()
{
    // Declared before the lock, so that it goes after the lock is let go.
    ServerWatch server(&serverSaid);
    std::uint32_t nextConnectMs = platform::milliseconds();
    std::unique_lock<std::mutex> lock(g_outageMutex);
    while (!g_watcherStop) {
        if (g_retiredDevice != nullptr || g_keptToPause != nullptr) {
            ALCdevice* device = g_retiredDevice;
            ALCcontext* context = g_retiredContext;
            ALCdevice* pause = g_keptToPause;
            g_retiredDevice = nullptr;
            g_retiredContext = nullptr;
            g_keptToPause = nullptr;
            lock.unlock();
            closeOutput(device, context);
            if (pause != nullptr && alcIsExtensionPresent(pause, "ALC_SOFT_pause_device") == ALC_TRUE) {
                using Pause = void (*)(ALCdevice*);
                if (const auto stop = reinterpret_cast<Pause>(alcGetProcAddress(pause, "alcDevicePauseSOFT")))
                    stop(pause);
            }
            lock.lock();
            continue;
        }
        const std::uint32_t now = platform::milliseconds();
        const ServerWatch::State said = server.state();
        const bool serverGone = said == ServerWatch::State::Off || said == ServerWatch::State::Failed;
        if (serverGone && reached(now, nextConnectMs)) {
            nextConnectMs = now + kServerRetryMs;
            lock.unlock();
            server.connect();
            lock.lock();
            continue;
        }
        std::uint32_t wakeAt = now + kRecheckMs;
        if (g_hrtfPending && !g_lost && g_newContext == nullptr) {
            applyHrtf(lock);
            if (!g_hrtfPending)
                continue;
            wakeAt = now + 5;
        } else if (g_newContext != nullptr) {
            // Waiting for the swap between ticks, which wakes this thread; a
            // host that stops calling update leaves it waiting, not spinning.
            wakeAt = now + kRecheckMs;
        } else if (g_lost) {
            if (reached(now, g_nextLookMs)) {
                const std::uint32_t since = now - g_lostAtMs;
                g_nextLookMs =
                    now + (since < kQuickLooksForMs ? kQuickLookMs : since < kLooksForMs ? kLookMs : kSlowLookMs);
                lookAfterLoss(lock);
                continue;
            }
            wakeAt = g_nextLookMs;
        } else {
            // With the server's word, a listing only when it tells of a
            // change; else every kPollEveryMs.
            const bool byServer = said == ServerWatch::State::Watching && g_serverTrusted;
            const bool timed = !byServer || g_recheck;
            const bool serverTurn = g_serverSaid && reached(now, g_nextServerListMs);
            if (g_watcherPoked || serverTurn || (timed && reached(now, g_nextListMs))) {
                g_watcherPoked = false;
                g_serverSaid = false;
                g_recheck = false;
                g_nextServerListMs = now + kServerListGapMs;
                listAndFollow(lock, server);
                g_nextListMs = platform::milliseconds() + (g_recheck ? kRecheckMs : kPollEveryMs);
                continue;
            }
            wakeAt = timed ? g_nextListMs : now + kIdleWaitMs;
            if (g_serverSaid && reached(wakeAt, g_nextServerListMs))
                wakeAt = g_nextServerListMs;
        }
        if (serverGone && reached(wakeAt, nextConnectMs))
            wakeAt = nextConnectMs;
        // A poke is for the listing, which waits while the output is gone or
        // a new one waits for its swap: the watcher waits meanwhile.
        const bool poked = g_watcherPoked && !g_lost && g_newContext == nullptr;
        if (g_watcherStop || poked || g_retiredDevice != nullptr || g_keptToPause != nullptr)
            continue;
        const std::int32_t waitMs = std::max<std::int32_t>(1, static_cast<std::int32_t>(wakeAt - now));
        g_watcherWake.wait_for(lock, std::chrono::milliseconds(waitMs));
    }
}

// With g_outageMutex held.
void pokeWatcher()
{
    g_watcherPoked = true;
    g_watcherWake.notify_all();
}

// With g_deviceMutex held exclusively.
void startWatcher()
{
    std::lock_guard<std::mutex> guard(g_outageMutex);
    if (g_watcher != nullptr)
        return;
    g_watcherStop = false;
    g_watcherPoked = false;
    g_serverSaid = false;
    g_serverTrusted = false;
    g_recheck = false;
    g_nextListMs = platform::milliseconds() + kPollEveryMs;  // listed with the opening
    g_watcher = new std::thread(watch);
}

// With g_deviceMutex held exclusively: the watcher never waits for it.
void stopWatcher()
{
    {
        std::lock_guard<std::mutex> guard(g_outageMutex);
        g_watcherStop = true;
        g_watcherWake.notify_all();
    }
    if (g_watcher != nullptr) {
        g_watcher->join();
        delete g_watcher;
        g_watcher = nullptr;
    }
}

} // namespace

bool acquireAudioDevice(DeviceUser* user)
{
    std::lock_guard<std::shared_mutex> guard(g_deviceMutex);
    g_deviceUsers.push_back(user);
    // A device that could not be opened for an earlier system is tried again.
    if (!g_deviceOpen) {
        {
            std::lock_guard<std::mutex> outage(g_outageMutex);
            forgetOutage();
        }
        if (!g_configRead) {
            g_configRead = true;
            MovableStreamDefault movable;
            g_deviceOpen = alutInit(nullptr, nullptr) == AL_TRUE;
        } else {
            g_deviceOpen = alutInit(nullptr, nullptr) == AL_TRUE;
        }
        ++g_deviceGeneration;
        if (g_deviceOpen) {
            g_context = alcGetCurrentContext();
            g_device = currentDevice();
            g_alutOwnsOutput = true;
            watchCurrentDevice();
            // Listed once here, with the opening, so that a choice made right
            // after it finds the names; the watcher lists them from then on.
            std::vector<std::string> names;
            std::string byDefault;
            listOutputs(names, byDefault);
            const std::string name = deviceName(g_device);
            const int status = readHrtfStatus(g_device);
            std::vector<std::string> sets = readHrtfSets(g_device);
            {
                std::lock_guard<std::mutex> outage(g_outageMutex);
                if (!names.empty()) {
                    g_listed = std::move(names);
                            }
                g_inUse = name;
                g_onChosen = false;
                g_inUseMissing = false;
                g_hrtfStatus = status;
                g_hrtfSets = std::move(sets);
                // A setting made for an earlier device is this one's too; a
                // chosen output is opened by the watcher's first listing.
                g_hrtfPending = g_hrtfMode != 0;
            }
            startWatcher();
        }
    }
    return g_deviceOpen;
}

void releaseAudioDevice(DeviceUser* user)
{
    std::lock_guard<std::shared_mutex> guard(g_deviceMutex);
    const auto it = std::find(g_deviceUsers.begin(), g_deviceUsers.end(), user);
    if (it == g_deviceUsers.end())
        return;
    g_deviceUsers.erase(it);
    if (g_deviceUsers.empty() && g_deviceOpen) {
        stopWatcher();
        // Else a refused call (no voice left) would keep the device and its
        // context open for the rest of the process.
        clearPendingAlErrors();
        g_watchedDevice.store(nullptr, std::memory_order_release);
        // The utility library closes its own output, kept or in use; it
        // wants a current context to do it, and clears it.
        if (g_alutOwnsOutput || g_alutOutputKept)
            alutExit();
        if (!g_alutOwnsOutput) {
            alcMakeContextCurrent(nullptr);
            closeOutput(g_device, g_context);
        }
        g_device = nullptr;
        g_context = nullptr;
        g_alutOwnsOutput = false;
        g_alutOutputKept = false;
        g_deviceOpen = false;
        std::lock_guard<std::mutex> outage(g_outageMutex);
        forgetOutage();
        g_keptToPause = nullptr;  // closed with the utility library's output
        g_inUse.clear();
        g_onChosen = false;
        g_hrtfStatus = 0;
    }
}

bool audioDeviceConnected()
{
    ALCdevice* device = g_watchedDevice.load(std::memory_order_acquire);
    if (device == nullptr)
        return true;
    ALCint connected = ALC_TRUE;
    alcGetIntegerv(device, ALC_CONNECTED, 1, &connected);
    return connected != ALC_FALSE;
}

long long audioDeviceClockNs()
{
    ALCdevice* device = currentDevice();
    if (device == nullptr || alcIsExtensionPresent(device, "ALC_SOFT_device_clock") != ALC_TRUE)
        return -1;
    auto get = reinterpret_cast<LPALCGETINTEGER64VSOFT>(alcGetProcAddress(device, "alcGetInteger64vSOFT"));
    if (get == nullptr)
        return -1;
    ALCint64SOFT clock = -1;
    get(device, ALC_DEVICE_CLOCK_SOFT, 1, &clock);
    return clock;
}

void noteOutputLost()
{
    std::lock_guard<std::mutex> guard(g_outageMutex);
    if (g_lost)
        return;
    const std::uint32_t now = platform::milliseconds();
    g_lost = true;
    g_lostAtMs = now;
    g_nextLookMs = now;  // at once: a sink removed leaves the server's next default
    g_inUse.clear();
    g_onChosen = false;
    // A new output that went again before it settled: the outage goes on,
    // and was said.
    if (!g_unsettled && !g_lossSaid) {
        g_lossSaid = true;
        logEvent(OutputEvent::Lost);
        platform::debugOutput(kLostMessage);
    }
    g_unsettled = false;
    g_watcherWake.notify_all();
}

bool outputLost()
{
    return g_lost.load(std::memory_order_acquire);
}

bool lookForOutput()
{
    if (!g_newReady.load(std::memory_order_acquire))
        return false;
    std::lock_guard<std::mutex> guard(g_outageMutex);
    return g_newContext != nullptr && reached(platform::milliseconds(), g_swapRetryAtMs);
}

bool swapInOutputLocked()
{
    if (!g_newReady.load(std::memory_order_acquire))
        return false;
    // A load filling a buffer holds the device shared, off g_soundLock;
    // waiting for it here would keep every call waiting.
    std::unique_lock<std::shared_mutex> device(g_deviceMutex, std::try_to_lock);
    if (!device.owns_lock()) {
        std::lock_guard<std::mutex> guard(g_outageMutex);
        g_swapRetryAtMs = platform::milliseconds() + 5;
        return false;
    }
    ALCdevice* newDevice = nullptr;
    ALCcontext* newContext = nullptr;
    bool afterLoss = false;
    {
        std::lock_guard<std::mutex> guard(g_outageMutex);
        if (g_newContext == nullptr)
            return false;
        if (g_deviceUsers.empty() || !g_deviceOpen) {
            dropNewOutput();
            return false;
        }
        newDevice = g_newDevice;
        newContext = g_newContext;
        g_newDevice = nullptr;
        g_newContext = nullptr;
        g_newReady = false;
        afterLoss = g_lost;
    }
    // An output that still plays goes quiet at once; its voices are
    // forgotten below and end with it.
    if (!afterLoss)
        alListenerf(AL_GAIN, 0.0f);
    for (DeviceUser* user : g_deviceUsers)
        user->deviceGoingLocked();
    g_watchedDevice.store(nullptr, std::memory_order_release);
    alcMakeContextCurrent(newContext);
    const bool alutsOutput = g_alutOwnsOutput;
    ALCdevice* oldDevice = g_device;
    ALCcontext* oldContext = g_context;
    if (alutsOutput)
        g_alutOutputKept = true;
    g_device = newDevice;
    g_context = newContext;
    g_alutOwnsOutput = false;
    ++g_deviceGeneration;
    watchCurrentDevice();
    {
        std::lock_guard<std::mutex> guard(g_outageMutex);
        if (!alutsOutput) {
            closeRetiredOutput();
            g_retiredDevice = oldDevice;
            g_retiredContext = oldContext;
        } else if (!afterLoss) {
            g_keptToPause = oldDevice;
        }
        g_inUse = g_newName;
        g_onChosen = g_newIsChosen;
        g_inUseMissing = false;
        g_hrtfStatus = g_newHrtfStatus;
        // Opened with the setting asked for: no reset is needed.
        if (g_newHrtfMode == g_hrtfMode && g_newHrtfIndex == g_hrtfIndex)
            g_hrtfPending = false;
        if (afterLoss) {
            g_lost = false;
            g_unsettled = true;
            g_settleAtMs = platform::milliseconds() + kSettleMs;
        } else {
            logEvent(OutputEvent::Changed);
            platform::debugOutput(("VeltoSound: sound moves to the output " + g_inUse + "\n").c_str());
        }
        g_watcherWake.notify_all();
    }
    for (DeviceUser* user : g_deviceUsers)
        user->deviceBackLocked();
    return true;
}

void settleOutputLocked()
{
    if (!g_unsettled.load(std::memory_order_acquire))
        return;
    std::lock_guard<std::mutex> guard(g_outageMutex);
    if (!g_unsettled || g_lost || !reached(platform::milliseconds(), g_settleAtMs) || !audioDeviceConnected())
        return;
    g_unsettled = false;
    if (g_lossSaid) {
        logEvent(OutputEvent::Back);
        platform::debugOutput(kBackMessage);
    }
    g_lossSaid = false;
}

std::uint64_t outputEventCursor()
{
    std::lock_guard<std::mutex> guard(g_outageMutex);
    return g_nextEventSeq;
}

OutputEvent nextOutputEvent(std::uint64_t& cursor)
{
    std::lock_guard<std::mutex> guard(g_outageMutex);
    for (const LoggedEvent& logged : g_events) {
        if (logged.seq >= cursor) {
            cursor = logged.seq + 1;
            return logged.event;
        }
    }
    return OutputEvent::None;
}

std::vector<std::string> listedOutputs()
{
    std::lock_guard<std::mutex> guard(g_outageMutex);
    return g_listed;
}

bool chooseOutput(const char* name)
{
    const std::string wanted = name != nullptr ? name : "";
    std::lock_guard<std::mutex> guard(g_outageMutex);
    if (!wanted.empty() && !listed(g_listed, wanted)) {
        platform::debugOutput(("VeltoSound: there is no output named \"" + wanted + "\"; the output stays " +
                               (g_chosen.empty() ? "the default" : "\"" + g_chosen + "\"") + "\n")
                                  .c_str());
        return false;
    }
    if (wanted != g_chosen) {
        g_chosen = wanted;
        g_inUseMissing = false;
        // Where the sound plays now follows the default: the watcher moves
        // it if the default is elsewhere.
        g_onChosen = !wanted.empty() && g_inUse == wanted;
    }
    pokeWatcher();
    return true;
}

std::string outputInUse()
{
    std::lock_guard<std::mutex> guard(g_outageMutex);
    return g_inUse;
}

bool requestHrtf(int mode, int index)
{
    std::lock_guard<std::mutex> guard(g_outageMutex);
    if (mode < 0 || mode > 2) {
        platform::debugOutput(("VeltoSound: no HRTF mode " + std::to_string(mode) +
                               " (0 leaves it to OpenAL, 1 is off, 2 on)\n").c_str());
        return false;
    }
    if (index < -1 || index >= static_cast<int>(g_hrtfSets.size())) {
        platform::debugOutput(("VeltoSound: no HRTF set " + std::to_string(index) + "; OpenAL offers " +
                               std::to_string(g_hrtfSets.size()) + " (0 to " +
                               std::to_string(static_cast<int>(g_hrtfSets.size()) - 1) + ", or -1 for its choice)\n")
                                  .c_str());
        return false;
    }
    g_hrtfMode = mode;
    g_hrtfIndex = mode == 2 ? index : -1;
    g_hrtfPending = true;
    g_watcherWake.notify_all();
    return true;
}

std::vector<std::string> hrtfSets()
{
    std::lock_guard<std::mutex> guard(g_outageMutex);
    return g_hrtfSets;
}

int hrtfStatus()
{
    std::lock_guard<std::mutex> guard(g_outageMutex);
    return g_hrtfStatus;
}

bool hrtfSettled()
{
    std::lock_guard<std::mutex> guard(g_outageMutex);
    return !g_hrtfPending && g_newContext == nullptr;
}

AudioDeviceHold::AudioDeviceHold()
{
    g_deviceMutex.lock_shared();
}

AudioDeviceHold::~AudioDeviceHold()
{
    g_deviceMutex.unlock_shared();
}

bool AudioDeviceHold::deviceOpen() const
{
    return g_deviceOpen;
}

unsigned long AudioDeviceHold::generation() const
{
    return g_deviceGeneration;
}

} // namespace VeltoSound
} // namespace VeltoFX
