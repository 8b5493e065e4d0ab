#pragma once

#include "station/SharedReceiveThread.h"
#include "station/SharedSendThread.h"
#include "station/SharedSendingSocket.h"
#include "station/SharedTickTimer.h"

//==============================================================================
/** What every instance in the process shares for its station link: one thread that receives,
    one that sends and its socket, one timer for the ticks. Held through
    juce::SharedResourcePointer, so it comes with the first instance and goes, threads joined,
    with the last. */
struct StationEngine
{
    SharedReceiveThread receiving;
    // Before the send thread, so that it outlives every send.
    SharedSendingSocket sendingSocket;
    SharedSendThread sending;
    SharedTickTimer ticks;
};
