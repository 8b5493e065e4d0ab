#pragma once

#include "testbench/HostedPlugin.h"

namespace tessarune::host
{
//==============================================================================
/** Prints what the plug-in holds, as the host sees it through the module boundary: the target and
    the custom settings from the state the plug-in saves now, and every parameter's value and text
    from the host's parameter objects. Two instances that print the same lines hold the same state.
    Message thread only. */
void printStateReport (testbench::HostedPlugin& plugin);
} // namespace tessarune::host
