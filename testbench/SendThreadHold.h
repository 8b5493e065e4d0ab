#pragma once

#include "station/StationSender.h"

#include <atomic>
#include <functional>
#include <memory>

namespace tessarune::testbench
{
//==============================================================================
/** Holds the send thread inside a task, as a send to a slow network would, until release() or
    until the hold goes. Message thread. */
class SendThreadHold
{
public:
    /** Posts the holding task through `post` and pumps the message loop until the send thread
        runs it, for at most two seconds; isHeld() tells whether it did. */
    explicit SendThreadHold (const std::function<void (StationSender::Task)>& post);
    ~SendThreadHold() { release(); }

    bool isHeld() const { return state->held.load(); }
    void release() { state->released.store (true); }

private:
    struct State
    {
        std::atomic<bool> held { false }, released { false };
    };

    // Shared with the task, so that a task still running after the hold went reads live memory.
    std::shared_ptr<State> state = std::make_shared<State>();

    SendThreadHold (const SendThreadHold&) = delete;
    SendThreadHold& operator= (const SendThreadHold&) = delete;
};
} // namespace tessarune::testbench
