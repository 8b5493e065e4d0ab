/*
 * Posts a task that marks itself held and sleeps in one-millisecond steps until released, then
 * pumps the message loop until the send thread is seen holding.
 */
#include "SendThreadHold.h"

#include "testbench/MessageLoop.h"

#include <chrono>
#include <thread>

namespace tessarune::testbench
{
SendThreadHold::SendThreadHold (const std::function<void (StationSender::Task)>& post)
{
    post ([state = state] (StationSender::Link&)
    {
        state->held.store (true);

        while (! state->released.load())
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    });

    runMessageLoopUntil ([this] { return isHeld(); }, 2000);
}
} // namespace tessarune::testbench
