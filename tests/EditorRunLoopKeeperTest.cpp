#include "plugin/EditorRunLoopKeeper.h"

#include "RunLoopStub.h"

#include <pluginterfaces/gui/iplugview.h>

#include <gtest/gtest.h>

#include <poll.h>

#include <algorithm>
#include <set>
#include <vector>

namespace
{
/** A host's run loop that only records what is registered on it; the test serves it by hand. */
class RecordingRunLoop final : public RunLoopStub
{
public:
    struct Registration
    {
        Steinberg::Linux::IEventHandler* handler;
        int fd;
    };

    Steinberg::tresult PLUGIN_API registerEventHandler (Steinberg::Linux::IEventHandler* handler, Steinberg::Linux::FileDescriptor fd) override
    {
        registrations.push_back ({ handler, fd });
        return Steinberg::kResultTrue;
    }

    Steinberg::tresult PLUGIN_API unregisterEventHandler (Steinberg::Linux::IEventHandler* handler) override
    {
        registrations.erase (std::remove_if (registrations.begin(), registrations.end(),
                                             [handler] (const Registration& r) { return r.handler == handler; }),
                             registrations.end());
        return Steinberg::kResultTrue;
    }

    std::set<int> servedFds() const
    {
        std::set<int> fds;

        for (const auto& r : registrations)
            fds.insert (r.fd);

        return fds;
    }

    /** One turn of the host's loop: every registered descriptor that is readable within the
        time-out is handed to its handler. */
    void serveOnce (int timeoutMs)
    {
        std::vector<pollfd> entries;

        for (const auto& r : registrations)
            entries.push_back ({ r.fd, POLLIN, 0 });

        if (::poll (entries.data(), (nfds_t) entries.size(), timeoutMs) <= 0)
            return;

        const auto current = registrations;

        for (size_t i = 0; i < entries.size(); ++i)
            if ((entries[i].revents & POLLIN) != 0)
                current[i].handler->onFDIsSet (entries[i].fd);
    }

    std::vector<Registration> registrations;
};

std::set<int> frameworkFds()
{
    const auto fds = juce::LinuxEventLoopInternal::getRegisteredFds();
    return { fds.begin(), fds.end() };
}

//==============================================================================
/** Editors opened ('o') and closed ('c') in turn, and whether the keeper must then serve the
    framework's descriptors on the host's loop itself. */
struct EditorSequence
{
    const char* name;
    const char* steps;
    bool serving;
};

std::ostream& operator<< (std::ostream& os, const EditorSequence& s) { return os << s.name; }

class EditorRunLoopKeeperSequences : public ::testing::TestWithParam<EditorSequence>
{
};

TEST_P (EditorRunLoopKeeperSequences, ServesTheFrameworksDescriptorsOnlyWhileItsOwnAttachmentIsGone)
{
    RecordingRunLoop loop;
    EditorRunLoopKeeper keeper;
    keeper.loopAvailable (loop);

    for (const auto* step = GetParam().steps; *step != 0; ++step)
    {
        if (*step == 'o')
            keeper.editorOpened();
        else
            keeper.editorClosed();
    }

    EXPECT_EQ (GetParam().serving, keeper.isServing());
    EXPECT_EQ (GetParam().serving ? frameworkFds() : std::set<int>(), loop.servedFds());
    ASSERT_FALSE (frameworkFds().empty());

    keeper.loopGone (loop);
    EXPECT_FALSE (keeper.isServing());
    EXPECT_TRUE (loop.registrations.empty());
}

INSTANTIATE_TEST_SUITE_P (Editors, EditorRunLoopKeeperSequences,
                          ::testing::Values (EditorSequence { "oneOpenedAndClosed", "oc", false },
                                             EditorSequence { "twoOpen", "oo", false },
                                             EditorSequence { "oneOfTwoClosed", "ooc", true },
                                             EditorSequence { "oneOfTwoClosedThenAThirdOpened", "ooco", true },
                                             EditorSequence { "bothClosed", "oocc", false },
                                             EditorSequence { "bothClosedThenTwoOpened", "ooccoo", false }),
                          [] (const auto& testCase) { return std::string (testCase.param.name); });

// Relies on the framework's internals: its posted messages are served through the descriptors
// it reports, by the callback it lets others invoke.
TEST (EditorRunLoopKeeper, APostedMessageIsDeliveredByTheHostsLoopAlone)
{
    RecordingRunLoop loop;
    EditorRunLoopKeeper keeper;
    keeper.loopAvailable (loop);
    keeper.editorOpened();
    keeper.editorOpened();
    keeper.editorClosed();
    ASSERT_TRUE (keeper.isServing());

    bool delivered = false;
    juce::MessageManager::callAsync ([&delivered] { delivered = true; });

    for (int turn = 0; turn < 20 && ! delivered; ++turn)
        loop.serveOnce (100);

    EXPECT_TRUE (delivered);
    keeper.editorClosed();
    keeper.loopGone (loop);
}
} // namespace
