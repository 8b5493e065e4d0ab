#include "station/SharedSendThread.h"
#include "station/WakeUpSignal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

// A worker announces its sleep, looks for work once more and only then sleeps; whoever hands it
// work publishes first and wakes it after. Between them no hand-off may be lost, whichever
// thread gets there first.
namespace
{
constexpr auto patience = std::chrono::seconds (5);

TEST (WakeUpSignal, AWakeUpBetweenTheAnnouncedSleepAndTheSleepIsNotLost)
{
    WakeUpSignal signal;
    // Awake, as a worker is while it works: a wake-up now costs nothing and posts nothing.
    signal.signal();
    signal.wait();

    signal.prepareToWait();
    std::thread ([&signal] { signal.signal(); }).join();

    // Bounded, so that a lost wake-up fails the test instead of hanging it.
    auto sleeper = std::async (std::launch::async, [&signal] { signal.wait (2 * (int) std::chrono::milliseconds (patience).count()); });
    EXPECT_EQ (sleeper.wait_for (patience), std::future_status::ready);
}

/** A client whose first round finds nothing and then stays inside until the test lets it go, so
    that work can be published and announced while the thread is busy and awake. */
class HeldRoundClient final : public SharedSendThread::Client
{
public:
    bool runOneRound() override
    {
        const auto found = workWaiting.exchange (false);

        if (rounds.fetch_add (1) == 0)
        {
            insideFirstRound.set_value();
            leaveFirstRound.get_future().wait();
        }

        if (found)
            workTaken.store (true);

        return found;
    }

    std::atomic<bool> workWaiting { false }, workTaken { false };
    std::atomic<int> rounds { 0 };
    std::promise<void> insideFirstRound, leaveFirstRound;
};

TEST (SharedSendThread, WorkAnnouncedDuringARoundThatFoundNothingIsTakenBeforeTheThreadSleeps)
{
    SharedSendThread thread;
    HeldRoundClient client;
    thread.add (client);
    thread.wakeUp();
    ASSERT_EQ (client.insideFirstRound.get_future().wait_for (patience), std::future_status::ready);

    // The thread is awake, so this wake-up posts nothing: only its second look can find the work.
    client.workWaiting.store (true);
    thread.wakeUp();
    client.leaveFirstRound.set_value();

    const auto deadline = std::chrono::steady_clock::now() + patience;

    while (! client.workTaken.load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));

    EXPECT_TRUE (client.workTaken.load());
    thread.remove (client);
}
} // namespace
