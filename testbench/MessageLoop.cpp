/*
 * Pumps the message loop on the message thread, for a fixed time or in 5 ms slices until a
 * condition holds.
 */
#include "MessageLoop.h"

namespace tessarune::testbench
{
bool runMessageLoopUntil (const std::function<bool()>& condition, int timeoutMs)
{
    JUCE_ASSERT_MESSAGE_THREAD
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() >= deadline)
            return condition();

        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }

    return true;
}

void runMessageLoopFor (int milliseconds)
{
    JUCE_ASSERT_MESSAGE_THREAD
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}
} // namespace tessarune::testbench
