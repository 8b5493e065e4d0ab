#pragma once

#include <juce_core/juce_core.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <vector>

namespace tessarune::testbench
{
/** Takes every free descriptor under a lowered limit, as a host with hundreds of plug-ins open
    would, so that the next socket or eventfd cannot be made; gives them back when it goes. */
class DescriptorShortage
{
public:
    DescriptorShortage()
    {
        getrlimit (RLIMIT_NOFILE, &saved);
        int highest = 0;

        for (const auto& entry : juce::File ("/proc/self/fd").findChildFiles (juce::File::findFilesAndDirectories, false))
            highest = juce::jmax (highest, entry.getFileName().getIntValue());

        auto lowered = saved;
        lowered.rlim_cur = (rlim_t) highest + 1;
        setrlimit (RLIMIT_NOFILE, &lowered);

        for (int fd; (fd = ::open ("/dev/null", O_RDONLY)) >= 0;)
            held.push_back (fd);
    }

    ~DescriptorShortage()
    {
        for (const auto fd : held)
            ::close (fd);

        setrlimit (RLIMIT_NOFILE, &saved);
    }

    /** The sanitizers test whether memory is readable through a pipe; without descriptors they
        report sound objects as corrupt, so a shortage can only be staged in a plain build. */
    static constexpr bool blindsThisBuild()
    {
       #if defined (__SANITIZE_ADDRESS__) || defined (__SANITIZE_THREAD__)
        return true;
       #elif defined (__has_feature)
        #if __has_feature (address_sanitizer) || __has_feature (thread_sanitizer) || __has_feature (undefined_behavior_sanitizer)
        return true;
        #else
        return false;
        #endif
       #else
        return false;
       #endif
    }

private:
    rlimit saved {};
    std::vector<int> held;

    JUCE_DECLARE_NON_COPYABLE (DescriptorShortage)
};
} // namespace tessarune::testbench
