#include "host/EditorRunLoopKeeper.h"

#include "RunLoopStub.h"
#include "host/OwnedEventHandler.h"

#include <pluginterfaces/gui/iplugview.h>

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <vector>

namespace
{
using FileIdentity = std::pair<dev_t, ino_t>;

FileIdentity identity (int fd)
{
    struct stat status {};
    ::fstat (fd, &status);
    return { status.st_dev, status.st_ino };
}

/** A host's run loop that only records what is registered on it; the test serves it by hand.
    Like Ardour 7's, it keeps one handler per descriptor: a second handler for a descriptor that
    is held already is ignored. */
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
        if (std::none_of (registrations.begin(), registrations.end(), [fd] (const Registration& r) { return r.fd == fd; }))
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

    /** What the registered descriptors refer to: the keeper may register copies. */
    std::set<FileIdentity> served (const Steinberg::Linux::IEventHandler* by = nullptr) const
    {
        std::set<FileIdentity> files;

        for (const auto& r : registrations)
            if (by == nullptr || r.handler == by)
                files.insert (identity (r.fd));

        return files;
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

/** The framework's own handler on the host's loop while an editor is attached. */
class FrameworkHandler final : public OwnedEventHandler
{
public:
    void PLUGIN_API onFDIsSet (Steinberg::Linux::FileDescriptor) override {}
};

std::set<FileIdentity> frameworkFiles()
{
    std::set<FileIdentity> files;

    for (const auto fd : juce::LinuxEventLoopInternal::getRegisteredFds())
        files.insert (identity (fd));

    return files;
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
    EXPECT_EQ (GetParam().serving ? frameworkFiles() : std::set<FileIdentity>(), loop.served());
    ASSERT_FALSE (frameworkFiles().empty());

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

// The framework lets go of the loop only after the closing editor's destructor has run, and the
// host keeps the first handler of a descriptor number: the keeper must not be refused then.
TEST (EditorRunLoopKeeper, ServesTheDescriptorsThoughTheFrameworksOwnHandlerStillHeldThem)
{
    RecordingRunLoop loop;
    FrameworkHandler framework;
    EditorRunLoopKeeper keeper;
    keeper.loopAvailable (loop);
    keeper.editorOpened();
    keeper.editorOpened();

    for (const auto fd : juce::LinuxEventLoopInternal::getRegisteredFds())
        loop.registerEventHandler (&framework, fd);

    keeper.editorClosed();
    loop.unregisterEventHandler (&framework);

    EXPECT_EQ (frameworkFiles(), loop.served());
    EXPECT_TRUE (loop.served (&framework).empty());
    keeper.editorClosed();
    keeper.loopGone (loop);
    EXPECT_TRUE (loop.registrations.empty());
}

// JUCE 7.0.5: relies on the framework's internals: its posted messages are served through the
// descriptors it reports, by the callback it lets others invoke.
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
