#include "StationSender.h"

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
    targetHost = host;
    targetPort = port;
}

void StationSender::Link::aimNowhere()
{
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

    // A round that took its whole share may have left work behind, and a task aside may wait for
    // a writer to leave: the thread must come back.
    return numChanges > 0 || numTasks >= maxChangesPerRound || parameterChanges.hasMarkersAside();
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
        }
        catch (const juce::OSCException&)
        {
            // Skipped: see Link::sendRaw.
        }
    }
}
