#pragma once

#include <pluginterfaces/gui/iplugview.h>

//==============================================================================
/** Our event handler on a host's run loop, owned by one object of ours that unregisters it
    before it goes, so the host's references count for nothing. Subclasses say what a set
    descriptor means. */
class OwnedEventHandler : public Steinberg::Linux::IEventHandler
{
public:
    virtual ~OwnedEventHandler() = default;

    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID queriedIid, void** object) override
    {
        if (Steinberg::FUnknownPrivate::iidEqual (queriedIid, Steinberg::Linux::IEventHandler_iid)
            || Steinberg::FUnknownPrivate::iidEqual (queriedIid, Steinberg::FUnknown_iid))
        {
            *object = static_cast<Steinberg::Linux::IEventHandler*> (this);
            return Steinberg::kResultOk;
        }

        *object = nullptr;
        return Steinberg::kNoInterface;
    }

    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }
};
