#include "StationSender.h"

#include <cmath>
#include <cstring>

namespace
{
constexpr juce::uint64 stillHeldBit = juce::uint64 (1) << 63;

juce::uint32 generationOf (juce::uint64 state) noexcept { return (juce::uint32) (state >> 32) & 0x7fffffffu; }

float valueOf (juce::uint64 state) noexcept
{
    const auto bits = (juce::uint32) state;
    float value;
    std::memcpy (&value, &bits, sizeof (value));
    return value;
}

/** The echo of a value goes through the parameter's normalised form and back. */
bool isSameValue (float a, float b) noexcept
{
    return std::abs (a - b) <= 1.0e-5f * juce::jmax (1.0f, std::abs (a), std::abs (b));
}
} // namespace

//==============================================================================
void StationSender::Link::sendLinked (const juce::String& address, const juce::OSCArgument& argument)
{
    if (linked)
        sendRaw (pluginOscPrefix + address, argument);
}

void StationSender::Link::sendRaw (const juce::String& address, const juce::OSCArgument& argument)
{
    try
    {
        send (juce::OSCMessage (juce::OSCAddressPattern (address), argument));
    }
    catch (const juce::OSCException&)
    {
        // An identifier or prefix from the station that makes no valid address: skip the message.
    }
}

void StationSender::Link::aimAt (const juce::String& host, int port)
{
    ++epoch;
    targetHost = host;
    targetPort = port;
}

void StationSender::Link::aimNowhere()
{
    ++epoch;
    targetHost = {};
    targetPort = 0;
}

void StationSender::Link::send (const juce::OSCMessage& message)
{
    if (targetPort > 0)
        socket.send (message, targetHost, targetPort);
}

//==============================================================================
StationSender::StationSender (ParameterFormatter formatterToUse, Task periodicTask, int periodMs, Task requestedTask)
    : formatter (std::move (formatterToUse)),
      periodic (std::move (periodicTask)),
      requested (std::move (requestedTask))
{
    engine->sending.add (*this, periodic != nullptr ? periodMs : 0);
}

StationSender::~StationSender()
{
    engine->sending.remove (*this);
}

void StationSender::post (Task task)
{
    {
        const std::lock_guard<std::mutex> lock (taskLock);
        parameterChanges.pushMarker();
        tasks.push_back (std::move (task));
    }

    engine->sending.wakeUp();
}

void StationSender::pushParameterChange (int parameterIndex, float value) noexcept
{
    parameterChanges.push (parameterIndex, value);
    engine->sending.wakeUp();
}

void StationSender::stationSetValue (int parameterIndex, float value) noexcept
{
    countStationWord (parameterIndex, value);
}

void StationSender::stationTouched (int parameterIndex) noexcept
{
    countStationWord (parameterIndex, std::nullopt);
}

void StationSender::countStationWord (int parameterIndex, std::optional<float> value) noexcept
{
    if (! juce::isPositiveAndBelow (parameterIndex, ParameterChangeQueue::maxParameters))
        return;

    juce::uint32 bits = 0;

    if (value.has_value())
        std::memcpy (&bits, &*value, sizeof (bits));

    const auto held = value.has_value() ? stillHeldBit : juce::uint64 (0);
    auto& mark = stationValues[(size_t) parameterIndex];
    auto state = mark.load();

    // A loop, because the send thread may clear the held bit meanwhile.
    while (! mark.compare_exchange_weak (state, held | ((juce::uint64) ((generationOf (state) + 1) & 0x7fffffffu) << 32) | bits))
    {
    }
}

void StationSender::request() noexcept
{
    requestPending.store (true);
    engine->sending.wakeUp();
}

bool StationSender::waitUntilIdle (int timeoutMs)
{
    // A marker task: once it has run, everything in the stream before it has been handled.
    // Shared, so a marker that runs after a time-out touches nothing that is gone.
    auto reached = std::make_shared<std::atomic<bool>> (false);
    post ([reached] (Link&) { reached->store (true); });

    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    while (! reached->load())
    {
        if (juce::Time::getMillisecondCounter() > deadline || ! engine->sending.isRunning())
            return false;

        juce::Thread::sleep (1);
    }

    return true;
}

bool StationSender::runOneRound()
{
    // At most a share per round, so that one instance automated flat out cannot keep the
    // send thread from the others.
    runRequested();
    int numTasks = 0;
    const auto numChanges = parameterChanges.drain ([this, &numTasks] (const ParameterChangeQueue::Change& change)
    {
        if (change.parameterIndex == ParameterChangeQueue::markerIndex)
        {
            // A request made before this task was posted runs before it.
            runRequested();
            runNextTask();
            ++numTasks;
        }
        else
        {
            sendParameterChange (change);
        }
    }, maxChangesPerRound);

    // A repeat never overtakes a newer value of its parameter still in the stream.
    if (parameterChanges.isEmpty())
        repeats.sendDue (juce::Time::getMillisecondCounter(),
                         [this] (int index, const FinalValueRepeats::Moment& moment)
                         {
                             return link.linked && moment.linkEpoch == link.epoch
                                    && generationOf (stationValues[(size_t) index].load()) == moment.stationGeneration;
                         },
                         [this] (const juce::OSCMessage& message) { link.send (message); });

    // A round that took its whole share may have left work behind, and a task aside may wait for
    // a writer to leave: the thread must come back.
    return numChanges > 0 || numTasks >= maxChangesPerRound || parameterChanges.hasMarkersAside();
}

int StationSender::msUntilWork (juce::uint32 nowMs)
{
    // A repeat that is due but waits for the stream to drain is looked at again a moment later,
    // not in a loop that never sleeps.
    const auto until = repeats.msUntilDue (nowMs);
    return until < 0 ? -1 : juce::jmax (1, until);
}

void StationSender::runPeriodic()
{
    periodic (link);
}

void StationSender::runRequested()
{
    if (requested != nullptr && requestPending.exchange (false))
        requested (link);
}

void StationSender::runNextTask()
{
    Task task;

    {
        const std::lock_guard<std::mutex> lock (taskLock);

        if (tasks.empty())
            return;

        task = std::move (tasks.front());
        tasks.pop_front();
    }

    task (link);
}

void StationSender::sendParameterChange (const ParameterChangeQueue::Change& change)
{
    if (! link.linked)
        return;

    if (auto message = formatter (change.parameterIndex, change.value))
    {
        try
        {
            message->setAddressPattern (juce::OSCAddressPattern (link.pluginOscPrefix + message->getAddressPattern().toString()));
            link.send (*message);
            noteSent (change, *message);
        }
        catch (const juce::OSCException&)
        {
            // Skipped: see Link::sendRaw.
        }
    }
}

void StationSender::noteSent (const ParameterChangeQueue::Change& change, const juce::OSCMessage& message)
{
    auto& mark = stationValues[(size_t) change.parameterIndex];
    auto state = mark.load();

    // The echo of the station's own value: it knows it, and it won over anything waiting.
    if ((state & stillHeldBit) != 0 && isSameValue (valueOf (state), change.value))
    {
        repeats.cancel (change.parameterIndex);
        return;
    }

    // From now on the station holds ours, unless it speaks again meanwhile.
    if ((state & stillHeldBit) != 0 && mark.compare_exchange_strong (state, state & ~stillHeldBit))
        state &= ~stillHeldBit;

    repeats.sent (change.parameterIndex, message, juce::Time::getMillisecondCounter(), { link.epoch, generationOf (state) });
}
