#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#if JUCE_LINUX || JUCE_BSD
 #include <juce_events/native/juce_linux_EventLoopInternal.h>
#endif

// Every place that leans on how this JUCE version works inside is listed, with the test that
// pins it, in docs/juce-7.0.5.md; walk that list before building with another version.
static_assert (JUCE_MAJOR_VERSION == 7 && JUCE_MINOR_VERSION == 0 && JUCE_BUILDNUMBER == 5,
               "Built for JUCE 7.0.5; check every entry of docs/juce-7.0.5.md against this JUCE first");

#if JUCE_LINUX || JUCE_BSD
namespace juce
{
// JUCE 7.0.5: the framework's own dispatch of the next message on Linux, which blocks until one
// comes unless told to return. runDispatchLoopUntil polls with 1 ms sleeps, which would bill a
// host's polling to the plug-ins; a host's real loop blocks, and the benchmarks run that.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce
#endif

//==============================================================================
/** What the host code leans on inside JUCE's VST3 wrapper. */
namespace JuceInternals
{
/** The parameter number that the VST3 wrapper gives a parameter ID.
    JUCE 7.0.5: the wrapper numbers a parameter by the hash of its ID, with the top bit cleared
    for Studio One. */
inline juce::uint32 vst3ParameterIdFor (const juce::String& parameterID) noexcept
{
    return (juce::uint32) parameterID.hashCode() & 0x7fffffffu;
}

/** Whether the calling message thread is the host's own for a plug-in of this kind.
    JUCE 7.0.5: until a host lends it a run loop, the VST3 wrapper on Linux runs the message
    loop on a juce::Thread of its own; the host's threads are never juce::Threads. */
inline bool isHostsMessageThread (juce::AudioProcessor::WrapperType wrapperType)
{
   #if JUCE_LINUX || JUCE_BSD
    if (wrapperType == juce::AudioProcessor::wrapperType_VST3)
        return juce::Thread::getCurrentThread() == nullptr;
   #else
    juce::ignoreUnused (wrapperType);
   #endif

    return true;
}
} // namespace JuceInternals
