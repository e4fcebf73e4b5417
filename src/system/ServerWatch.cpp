// The sound server's own word on its outputs: a libpulse connection, loaded
// at run time, that tells the device's watcher when the sinks or the default
// change and reads them as OpenAL Soft's pulse backend names them.
#include "system/AudioDevice.h"

#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/operation.h>
#include <pulse/subscribe.h>
#include <pulse/thread-mainloop.h>

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

namespace VeltoFX {
namespace VeltoSound {

namespace {

// libpulse's calls, looked up once a process. Only the headers are used at
// build time: the library runs without libpulse (an ALSA-only system), and
// then never connects.
struct PulseCalls {
    bool ok = false;
#define VS_PULSE_CALL(name) decltype(&::name) name = nullptr
    VS_PULSE_CALL(pa_threaded_mainloop_new);
    VS_PULSE_CALL(pa_threaded_mainloop_free);
    VS_PULSE_CALL(pa_threaded_mainloop_start);
    VS_PULSE_CALL(pa_threaded_mainloop_stop);
    VS_PULSE_CALL(pa_threaded_mainloop_lock);
    VS_PULSE_CALL(pa_threaded_mainloop_unlock);
    VS_PULSE_CALL(pa_threaded_mainloop_get_api);
    VS_PULSE_CALL(pa_context_new);
    VS_PULSE_CALL(pa_context_unref);
    VS_PULSE_CALL(pa_context_connect);
    VS_PULSE_CALL(pa_context_disconnect);
    VS_PULSE_CALL(pa_context_get_state);
    VS_PULSE_CALL(pa_context_set_state_callback);
    VS_PULSE_CALL(pa_context_set_subscribe_callback);
    VS_PULSE_CALL(pa_context_subscribe);
    VS_PULSE_CALL(pa_context_get_server_info);
    VS_PULSE_CALL(pa_context_get_sink_info_list);
    VS_PULSE_CALL(pa_operation_unref);
    VS_PULSE_CALL(pa_operation_cancel);
#undef VS_PULSE_CALL
};

PulseCalls loadPulse()
{
    PulseCalls calls;
    // Never closed: libpulse keeps threads and state of its own for the
    // process, as OpenAL Soft's pulse backend does with the same library.
    void* library = dlopen("libpulse.so.0", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
        return calls;
    bool all = true;
    const auto find = [&](auto& call, const char* name) {
        call = reinterpret_cast<std::remove_reference_t<decltype(call)>>(dlsym(library, name));
        all = all && call != nullptr;
    };
#define VS_PULSE_FIND(name) find(calls.name, #name)
    VS_PULSE_FIND(pa_threaded_mainloop_new);
    VS_PULSE_FIND(pa_threaded_mainloop_free);
    VS_PULSE_FIND(pa_threaded_mainloop_start);
    VS_PULSE_FIND(pa_threaded_mainloop_stop);
    VS_PULSE_FIND(pa_threaded_mainloop_lock);
    VS_PULSE_FIND(pa_threaded_mainloop_unlock);
    VS_PULSE_FIND(pa_threaded_mainloop_get_api);
    VS_PULSE_FIND(pa_context_new);
    VS_PULSE_FIND(pa_context_unref);
    VS_PULSE_FIND(pa_context_connect);
    VS_PULSE_FIND(pa_context_disconnect);
    VS_PULSE_FIND(pa_context_get_state);
    VS_PULSE_FIND(pa_context_set_state_callback);
    VS_PULSE_FIND(pa_context_set_subscribe_callback);
    VS_PULSE_FIND(pa_context_subscribe);
    VS_PULSE_FIND(pa_context_get_server_info);
    VS_PULSE_FIND(pa_context_get_sink_info_list);
    VS_PULSE_FIND(pa_operation_unref);
    VS_PULSE_FIND(pa_operation_cancel);
#undef VS_PULSE_FIND
    calls.ok = all;
    return calls;
}

const PulseCalls& pulse()
{
    static const PulseCalls calls = loadPulse();
    return calls;
}

// A reply the server is slower than this to give is taken as a server gone
// wrong: the watcher lists through OpenAL meanwhile.
constexpr auto kReplyTimeout = std::chrono::milliseconds(2000);

// How OpenAL Soft 1.19's pulse backend names the sinks: the default first,
// then the others in the server's order, each under its description, the
// second of one description with " #2", the third " #3"...
std::vector<std::string> pulseOutputNames(const std::string& defaultSink, const std::vector<std::string>& sinkNames,
                                          const std::vector<std::string>& descriptions)
{
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < sinkNames.size(); ++i)
        if (sinkNames[i] == defaultSink)
            order.push_back(i);
    for (std::size_t i = 0; i < sinkNames.size(); ++i)
        if (sinkNames[i] != defaultSink)
            order.push_back(i);
    std::vector<std::string> names;
    std::vector<std::string> seen;  // by sink name: a sink is listed once
    for (std::size_t i : order) {
        if (std::find(seen.begin(), seen.end(), sinkNames[i]) != seen.end())
            continue;
        seen.push_back(sinkNames[i]);
        const std::string& description = i < descriptions.size() ? descriptions[i] : sinkNames[i];
        std::string name = description;
        for (int count = 2; std::find(names.begin(), names.end(), name) != names.end(); ++count)
            name = description + " #" + std::to_string(count);
        names.push_back(name);
    }
    return names;
}

} // namespace

// What libpulse's thread and the watcher share. Lock order: libpulse's
// mainloop lock (held around every callback), then mutex, then what wake
// takes; the watcher never takes the mainloop lock holding mutex.
struct ServerWatch::Connection {
    void (*wake)() = nullptr;
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;

    std::mutex mutex;
    std::condition_variable replied;
    std::atomic<int> state{static_cast<int>(State::Off)};
    // One read's replies, under mutex.
    bool subscribeDone = false;
    bool subscribed = false;
    bool serverDone = false;
    bool sinksDone = false;
    bool sinksFailed = false;
    std::string defaultSink;
    std::vector<std::string> sinkNames;
    std::vector<std::string> descriptions;

    void setState(State next) { state.store(static_cast<int>(next), std::memory_order_release); }

    // ---- on libpulse's thread: flags and a wake, nothing else ----

    static void onState(pa_context* context, void* self)
    {
        auto* c = static_cast<Connection*>(self);
        const pa_context_state_t now = pulse().pa_context_get_state(context);
        if (now == PA_CONTEXT_READY) {
            c->setState(State::Connected);
        } else if (now == PA_CONTEXT_FAILED || now == PA_CONTEXT_TERMINATED) {
            // A read waiting for its replies stops waiting: none will come.
            std::lock_guard<std::mutex> guard(c->mutex);
            c->setState(State::Failed);
            c->replied.notify_all();
        } else {
            return;
        }
        c->wake();
    }
    static void onEvent(pa_context*, pa_subscription_event_type_t, uint32_t, void* self)
    {
        static_cast<Connection*>(self)->wake();
    }
    static void onSubscribed(pa_context*, int success, void* self)
    {
        auto* c = static_cast<Connection*>(self);
        std::lock_guard<std::mutex> guard(c->mutex);
        c->subscribeDone = true;
        c->subscribed = success != 0;
        c->replied.notify_all();
    }
    static void onServer(pa_context*, const pa_server_info* info, void* self)
    {
        auto* c = static_cast<Connection*>(self);
        std::lock_guard<std::mutex> guard(c->mutex);
        c->defaultSink = info != nullptr && info->default_sink_name != nullptr ? info->default_sink_name : "";
        c->serverDone = true;
        c->replied.notify_all();
    }
    static void onSink(pa_context*, const pa_sink_info* info, int eol, void* self)
    {
        auto* c = static_cast<Connection*>(self);
        std::lock_guard<std::mutex> guard(c->mutex);
        if (eol != 0) {
            c->sinksFailed = eol < 0;
            c->sinksDone = true;
            c->replied.notify_all();
            return;
        }
        if (info == nullptr || info->name == nullptr)
            return;
        c->sinkNames.emplace_back(info->name);
        c->descriptions.emplace_back(info->description != nullptr ? info->description : info->name);
    }

    // ---- on the watcher ----

    void dropContext()
    {
        if (context == nullptr)
            return;
        const PulseCalls& pa = pulse();
        pa.pa_context_set_state_callback(context, nullptr, nullptr);
        pa.pa_context_set_subscribe_callback(context, nullptr, nullptr);
        pa.pa_context_disconnect(context);
        pa.pa_context_unref(context);
        context = nullptr;
    }

    // Waits for done (under mutex), the connection's failure or the
    // timeout; with the mainloop lock not held. False unless done.
    template <typename Done>
    bool waitFor(Done done)
    {
        std::unique_lock<std::mutex> lock(mutex);
        const auto failed = [&] { return state.load(std::memory_order_acquire) == static_cast<int>(State::Failed); };
        replied.wait_for(lock, kReplyTimeout, [&] { return done() || failed(); });
        return done() && !failed();
    }

    // The server said nothing in time: no more callbacks for these, and the
    // connection is taken as gone.
    void giveUp(pa_operation* first, pa_operation* second)
    {
        const PulseCalls& pa = pulse();
        pa.pa_threaded_mainloop_lock(loop);
        for (pa_operation* op : {first, second}) {
            if (op != nullptr) {
                pa.pa_operation_cancel(op);
                pa.pa_operation_unref(op);
            }
        }
        dropContext();
        pa.pa_threaded_mainloop_unlock(loop);
        setState(State::Failed);
    }
};

ServerWatch::ServerWatch(void (*wake)()) : m_c(new Connection)
{
    m_c->wake = wake;
}

ServerWatch::~ServerWatch()
{
    if (m_c->loop != nullptr) {
        const PulseCalls& pa = pulse();
        // Its thread gone first, no callback can come while the context goes.
        pa.pa_threaded_mainloop_stop(m_c->loop);
        m_c->dropContext();
        pa.pa_threaded_mainloop_free(m_c->loop);
    }
}

ServerWatch::State ServerWatch::state() const
{
    return static_cast<State>(m_c->state.load(std::memory_order_acquire));
}

bool ServerWatch::connect()
{
    const PulseCalls& pa = pulse();
    if (!pa.ok)
        return false;
    if (m_c->loop == nullptr) {
        m_c->loop = pa.pa_threaded_mainloop_new();
        if (m_c->loop == nullptr)
            return false;
        if (pa.pa_threaded_mainloop_start(m_c->loop) < 0) {
            pa.pa_threaded_mainloop_free(m_c->loop);
            m_c->loop = nullptr;
            return false;
        }
    }
    pa.pa_threaded_mainloop_lock(m_c->loop);
    m_c->dropContext();
    {
        std::lock_guard<std::mutex> guard(m_c->mutex);
        m_c->subscribeDone = false;
        m_c->subscribed = false;
    }
    m_c->setState(State::Connecting);
    m_c->context = pa.pa_context_new(pa.pa_threaded_mainloop_get_api(m_c->loop), "VeltoSound");
    bool started = m_c->context != nullptr;
    if (started) {
        pa.pa_context_set_state_callback(m_c->context, &Connection::onState, m_c.get());
        pa.pa_context_set_subscribe_callback(m_c->context, &Connection::onEvent, m_c.get());
        // The server OpenAL's pulse backend reaches (libpulse reads
        // PULSE_SERVER and the client configuration); never one started for us.
        started = pa.pa_context_connect(m_c->context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0;
    }
    if (!started) {
        m_c->dropContext();
        m_c->setState(State::Failed);
    }
    pa.pa_threaded_mainloop_unlock(m_c->loop);
    return started;
}

bool ServerWatch::read(std::vector<std::string>& names)
{
    names.clear();
    const PulseCalls& pa = pulse();
    State now = state();
    if (now != State::Connected && now != State::Watching)
        return false;
    if (now == State::Connected) {
        // Subscribed before the read, so that a change after it is told.
        pa.pa_threaded_mainloop_lock(m_c->loop);
        pa_operation* op = m_c->context != nullptr
                               ? pa.pa_context_subscribe(
                                     m_c->context,
                                     static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK |
                                                                         PA_SUBSCRIPTION_MASK_SERVER),
                                     &Connection::onSubscribed, m_c.get())
                               : nullptr;
        pa.pa_threaded_mainloop_unlock(m_c->loop);
        if (op == nullptr || !m_c->waitFor([&] { return m_c->subscribeDone; })) {
            m_c->giveUp(op, nullptr);
            return false;
        }
        pa.pa_threaded_mainloop_lock(m_c->loop);
        pa.pa_operation_unref(op);
        pa.pa_threaded_mainloop_unlock(m_c->loop);
        bool subscribed = false;
        {
            std::lock_guard<std::mutex> guard(m_c->mutex);
            subscribed = m_c->subscribed;
        }
        if (!subscribed) {
            m_c->giveUp(nullptr, nullptr);
            return false;
        }
        // Unless it failed meanwhile, which its callback said.
        int expected = static_cast<int>(State::Connected);
        m_c->state.compare_exchange_strong(expected, static_cast<int>(State::Watching));
    }
    {
        std::lock_guard<std::mutex> guard(m_c->mutex);
        m_c->serverDone = false;
        m_c->sinksDone = false;
        m_c->sinksFailed = false;
        m_c->defaultSink.clear();
        m_c->sinkNames.clear();
        m_c->descriptions.clear();
    }
    pa.pa_threaded_mainloop_lock(m_c->loop);
    pa_operation* server = nullptr;
    pa_operation* sinks = nullptr;
    if (m_c->context != nullptr) {
        // Answered in this order: the default as of the listing or after it.
        server = pa.pa_context_get_server_info(m_c->context, &Connection::onServer, m_c.get());
        sinks = pa.pa_context_get_sink_info_list(m_c->context, &Connection::onSink, m_c.get());
    }
    pa.pa_threaded_mainloop_unlock(m_c->loop);
    if (server == nullptr || sinks == nullptr ||
        !m_c->waitFor([&] { return m_c->serverDone && m_c->sinksDone; })) {
        m_c->giveUp(server, sinks);
        return false;
    }
    pa.pa_threaded_mainloop_lock(m_c->loop);
    pa.pa_operation_unref(server);
    pa.pa_operation_unref(sinks);
    pa.pa_threaded_mainloop_unlock(m_c->loop);
    std::lock_guard<std::mutex> guard(m_c->mutex);
    if (m_c->sinksFailed)
        return false;
    names = pulseOutputNames(m_c->defaultSink, m_c->sinkNames, m_c->descriptions);
    return state() == State::Watching;
}

} // namespace VeltoSound
} // namespace VeltoFX
