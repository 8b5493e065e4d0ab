#include "SharedSendThread.h"

#include <algorithm>

SharedSendThread::SharedSendThread() : juce::Thread ("Tsrn send")
{
    startThread();
}

SharedSendThread::~SharedSendThread()
{
    signalThreadShouldExit();
    signal.signal();
    stopThread (-1);
}

void SharedSendThread::add (Client& client, int periodMs)
{
    {
        // Joins at the start of the next round; the round lock may be held for a whole round.
        const std::lock_guard<std::mutex> guard (joiningLock);
        joining.push_back ({ &client, PeriodicDue::startingAt (juce::Time::getMillisecondCounter(), (juce::uint32) juce::jmax (0, periodMs)) });
    }

    // A sleeping thread learns of the new period.
    if (periodMs > 0)
        wakeUp();
}

void SharedSendThread::remove (Client& client)
{
    const auto isClient = [&client] (const Entry& e) { return e.client == &client; };

    {
        const std::lock_guard<std::mutex> guard (joiningLock);
        joining.erase (std::remove_if (joining.begin(), joining.end(), isClient), joining.end());
    }

    // Only this client's own turn, if it is running now, is waited for: a share of its stream,
    // never the others' work.
    std::unique_lock<std::mutex> guard (lock);
    clients.erase (std::remove_if (clients.begin(), clients.end(), isClient), clients.end());
    turnOver.wait (guard, [this, &client] { return running != &client; });
}

bool SharedSendThread::runOneRound()
{
    std::unique_lock<std::mutex> guard (lock);

    {
        // Held only for the hand-over, never across a send.
        const std::lock_guard<std::mutex> joiningGuard (joiningLock);
        clients.insert (clients.end(), joining.begin(), joining.end());
        joining.clear();
    }

    const auto now = juce::Time::getMillisecondCounter();
    bool hadChanges = false;

    // The lock is let go during each client's turn, so that add() and remove() of others never
    // wait for it. A client removed meanwhile shifts the list: one may miss this round, and the
    // thread's second look before sleeping catches it.
    for (size_t i = 0; i < clients.size(); ++i)
    {
        auto& entry = clients[i];
        auto* const client = entry.client;
        const auto periodicDue = entry.due.periodMs > 0 && entry.due.takeIfDue (now);
        running = client;
        guard.unlock();

        if (periodicDue)
            client->runPeriodic();

        const auto clientHadChanges = client->runOneRound();

        guard.lock();
        running = nullptr;
        hadChanges = clientHadChanges || hadChanges;
        turnOver.notify_all();
    }

    return hadChanges;
}

int SharedSendThread::msUntilNextWork()
{
    const std::lock_guard<std::mutex> guard (lock);
    const auto now = juce::Time::getMillisecondCounter();
    auto wait = -1;

    const auto include = [&wait] (int until)
    {
        if (until >= 0)
            wait = wait < 0 ? until : juce::jmin (wait, until);
    };

    for (const auto& entry : clients)
    {
        if (entry.due.periodMs != 0)
            include (entry.due.msUntilDue (now));

        include (entry.client->msUntilWork (now));
    }

    return wait;
}

void SharedSendThread::run()
{
    // Once parameter changes flow, the thread looks for more every millisecond by itself and
    // only goes back to sleep after a quiet spell; so a host automating steadily never pays for a
    // wake-up. The once-a-second pings and broadcasts need no such watch: after a round of tasks
    // alone the thread sleeps at once, until the next period is due, which keeps idle instances
    // nearly free.
    constexpr int quietRoundsBeforeSleep = 50;

    while (! threadShouldExit())
    {
        signal.wait (msUntilNextWork());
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
                signal.prepareToWait();

                if (! runOneRound())
                    break;

                quietRounds = 0;
                streaming = true;
            }

            juce::Thread::sleep (1);
        }
    }
}
