#pragma once

#include <pluginterfaces/gui/iplugview.h>

/** The parts of a host's run loop that the tests' fake loops share: no timers, no other
    interfaces, and a lifetime the test owns. */
class RunLoopStub : public Steinberg::Linux::IRunLoop
{
public:
    virtual ~RunLoopStub() = default;

    Steinberg::tresult PLUGIN_API registerTimer (Steinberg::Linux::ITimerHandler*, Steinberg::Linux::TimerInterval) override { return Steinberg::kResultTrue; }
    Steinberg::tresult PLUGIN_API unregisterTimer (Steinberg::Linux::ITimerHandler*) override { return Steinberg::kResultTrue; }
    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID, void** object) override
    {
        *object = nullptr;
        return Steinberg::kNoInterface;
    }
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }
};
