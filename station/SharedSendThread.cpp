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

void SharedSendThread::add (Client& client)
{
    // Joins at the start of the next round; the round lock may be held for a whole round.
    const std::lock_guard<std::mutex> guard (joiningLock);
    joining.push_back (&client);
}

void SharedSendThread::remove (Client& client)
{
    {
        const std::lock_guard<std::mutex> guard (joiningLock);
        joining.erase (std::remove (joining.begin(), joining.end(), &client), joining.end());
    }

    const std::lock_guard<std::mutex> guard (lock);
    clients.erase (std::remove (clients.begin(), clients.end(), &client), clients.end());
}

bool SharedSendThread::runOneRound()
{
    const std::lock_guard<std::mutex> guard (lock);

    {
        // Held only for the hand-over, never across a send.
        const std::lock_guard<std::mutex> joiningGuard (joiningLock);
        clients.insert (clients.end(), joining.begin(), joining.end());
        joining.clear();
    }

    bool hadChanges = false;

    for (auto* client : clients)
        hadChanges = client->runOneRound() || hadChanges;

    return hadChanges;
}

void SharedSendThread::run()
{
    // Once parameter changes flow, the thread looks for more every millisecond by itself and
    // only goes back to sleep after a quiet spell; so a host automating steadily never pays for a
    // wake-up. The once-a-second pings and broadcasts need no such watch: after a round of tasks
    // alone the thread sleeps at once, which keeps idle instances nearly free.
    constexpr int quietRoundsBeforeSleep = 50;

    while (! threadShouldExit())
    {
        signal.wait();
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
