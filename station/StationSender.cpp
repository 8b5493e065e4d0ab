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
        osc.send (juce::OSCMessage (juce::OSCAddressPattern (address), argument));
    }
    catch (const juce::OSCException&)
    {
        // An identifier or prefix from the station that makes no valid address: skip the message.
    }
}

//==============================================================================
StationSender::StationSender (ParameterFormatter formatterToUse)
    : juce::Thread ("Tessarune station sender"),
      formatter (std::move (formatterToUse))
{
    startThread();
}

StationSender::~StationSender()
{
    signalThreadShouldExit();
    wakeUp.signal();
    stopThread (2000);
}

void StationSender::post (Task task)
{
    {
        const std::lock_guard<std::mutex> lock (taskLock);
        tasks.push_back (std::move (task));
    }

    wakeUp.signal();
}

void StationSender::pushParameterChange (int parameterIndex, float value) noexcept
{
    parameterChanges.push (parameterIndex, value);
    wakeUp.signal();
}

bool StationSender::waitUntilIdle (int timeoutMs)
{
    // A marker task: once it has run, every task posted before it has run too, and the
    // parameter changes pushed before this call are drained in the same round. Shared, so a
    // marker that runs after a time-out touches nothing that is gone.
    auto reached = std::make_shared<std::atomic<bool>> (false);
    post ([reached] (Link&) { reached->store (true); });

    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    while (! reached->load())
    {
        if (juce::Time::getMillisecondCounter() > deadline || ! isThreadRunning())
            return false;

        juce::Thread::sleep (1);
    }

    // The marker ran before the round's parameter changes; wait for that round to finish.
    const auto target = roundsStarted.load();

    while (roundsFinished.load() < target)
    {
        if (juce::Time::getMillisecondCounter() > deadline)
            return false;

        juce::Thread::sleep (1);
    }

    return true;
}

void StationSender::run()
{
    // Once parameter changes flow, the thread looks for more every millisecond by itself and
    // only goes back to sleep after a quiet spell; so a host automating steadily never pays for a
    // wake-up. The timer's once-a-second pings and broadcasts need no such watch: after a round
    // of tasks alone the thread sleeps at once, which keeps idle instances nearly free.
    constexpr int quietRoundsBeforeSleep = 50;

    while (! threadShouldExit())
    {
        wakeUp.wait();
        int quietRounds = 0;
        bool streaming = false;

        while (! threadShouldExit())
        {
            if (runOneRound())
            {
                quietRounds = 0;
                streaming = true;
            }
            else if (! streaming || ++quietRounds >= quietRoundsBeforeSleep)
            {
                wakeUp.prepareToWait();

                if (! runOneRound())
                    break;

                quietRounds = 0;
                streaming = true;
            }

            juce::Thread::sleep (1);
        }
    }
}

bool StationSender::runOneRound()
{
    ++roundsStarted;

    {
        const std::lock_guard<std::mutex> lock (taskLock);
        std::swap (tasks, tasksInHand);
    }

    for (auto& task : tasksInHand)
        task (link);

    tasksInHand.clear();

    const auto numChanges = parameterChanges.drain ([this] (const ParameterChangeQueue::Change& change)
    {
        if (! link.linked)
            return;

        if (auto message = formatter (change.parameterIndex, change.value))
        {
            try
            {
                message->setAddressPattern (juce::OSCAddressPattern (link.pluginOscPrefix + message->getAddressPattern().toString()));
                link.osc.send (*message);
            }
            catch (const juce::OSCException&)
            {
                // Skipped: see Link::sendRaw.
            }
        }
    });

    ++roundsFinished;
    return numChanges > 0;
}
