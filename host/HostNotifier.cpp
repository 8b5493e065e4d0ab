#include "HostNotifier.h"

#include "host/JuceInternals.h"

#include <algorithm>

//==============================================================================
HostNotifier::HostNotifier (juce::AudioProcessor& processorToUse,
                            const std::array<juce::RangedAudioParameter*, numParameters>& parametersToUse,
                            HostConnection& connectionToUse)
    : parameters (parametersToUse),
      connection (connectionToUse),
      hostThreadCheck ([&processorToUse] { return JuceInternals::isHostsMessageThread (processorToUse.wrapperType); })
{
    connection.setWakeUpCallback ([this] { deliverQueued(); });
}

HostNotifier::~HostNotifier()
{
    stopTimer();
    connection.setWakeUpCallback (nullptr);
}

void HostNotifier::setHostThreadCheck (std::function<bool()> check)
{
    hostThreadCheck = std::move (check);
}

void HostNotifier::setWakeUpSeam (std::function<void()> seam)
{
    wakeUpSeam = std::move (seam);
}

//==============================================================================
void HostNotifier::lookForHostRunLoop()
{
    connection.lookForRunLoop();
}

//==============================================================================
HostNotifier::Route HostNotifier::currentRoute() const
{
    if (hostThreadCheck())
        return Route::atOnce;

    if (connection.hasRunLoop())
        return Route::runLoop;

    return Route::audioThread;
}

void HostNotifier::beginGesture (int parameterIndex)
{
    const auto i = (size_t) parameterIndex;
    const auto route = currentRoute();
    sendHeldGestures (route);

    if (routeOpen (route) && send (route, { Event::Kind::begin, parameterIndex, 0.0f }))
    {
        hostGestureOpen[i] = true;
        beginHeld[i] = false;
        return;
    }

    beginHeld[i] = true;
    heldSince[i] = nextHeldStamp++;
    startTimer (50);
}

void HostNotifier::endGesture (int parameterIndex)
{
    const auto i = (size_t) parameterIndex;
    const auto route = currentRoute();
    sendHeldGestures (route);
    beginHeld[i] = false;

    if (routeOpen (route) && send (route, { Event::Kind::end, parameterIndex, 0.0f }))
    {
        hostGestureOpen[i] = false;
        endOwed[i] = false;
        return;
    }

    if (hostGestureOpen[i])
    {
        hostGestureOpen[i] = false;
        endOwed[i] = true;
        heldSince[i] = nextHeldStamp++;
        startTimer (50);
    }
}

void HostNotifier::setValue (int parameterIndex, float normalisedValue)
{
    // The value itself is the plug-in's at once, so that what follows (x, y and z from the
    // spherical position, the next comparison for mute) reads it; only the telling may wait.
    parameters[(size_t) parameterIndex]->setValue (normalisedValue);

    const auto route = currentRoute();
    sendHeldGestures (route);

    if (routeOpen (route) && send (route, { Event::Kind::value, parameterIndex, normalisedValue }))
        return;

    pendingForAudio.fetch_or (1u << parameterIndex, std::memory_order_release);

    if (route == Route::runLoop)
    {
        // The queue is full of older changes, and the host's thread would deliver them after the
        // audio thread has told this one: it sends the current value once it has delivered them.
        // The bit is published before the wake-up, which the host's thread clears before it looks.
        overtakenInQueue.fetch_or (1u << parameterIndex, std::memory_order_release);
        connection.wakeRunLoop();
    }
}

bool HostNotifier::send (Route route, const Event& event)
{
    if (route == Route::atOnce)
    {
        // Whatever the run loop still holds was made before this, and this is the host's thread.
        deliverQueued();
        sendAtOnce (event);
        return true;
    }

    {
        // JUCE 7.0.5: the write commits when its scope closes. The host's thread may wake the
        // moment it is signalled, so the event must be in the queue before that.
        const auto scope = queue.write (1);

        if (scope.blockSize1 + scope.blockSize2 == 0)
            return false;

        queued[(size_t) (scope.blockSize1 > 0 ? scope.startIndex1 : scope.startIndex2)] = event;
    }

    connection.wakeRunLoop();

    if (wakeUpSeam != nullptr)
        wakeUpSeam();

    return true;
}

void HostNotifier::sendAtOnce (const Event& event)
{
    lookForHostRunLoop();
    callHost (event, true);
}

void HostNotifier::sendHeldGestures (Route route)
{
    if (! routeOpen (route))
        return;

    std::array<int, numParameters> order {};

    for (int i = 0; i < numParameters; ++i)
        order[(size_t) i] = i;

    std::sort (order.begin(), order.end(), [this] (int a, int b) { return heldSince[(size_t) a] < heldSince[(size_t) b]; });

    for (const auto i : order)
    {
        const auto index = (size_t) i;

        if (endOwed[index] && send (route, { Event::Kind::end, i, 0.0f }))
            endOwed[index] = false;

        if (beginHeld[index] && ! endOwed[index] && send (route, { Event::Kind::begin, i, 0.0f }))
        {
            beginHeld[index] = false;
            hostGestureOpen[index] = true;
        }
    }
}

void HostNotifier::timerCallback()
{
    const auto route = currentRoute();
    sendHeldGestures (route);

    const auto anyHeld = std::any_of (beginHeld.begin(), beginHeld.end(), [] (bool b) { return b; })
                         || std::any_of (endOwed.begin(), endOwed.end(), [] (bool b) { return b; });

    if (! anyHeld)
        stopTimer();
}

//==============================================================================
void HostNotifier::deliverQueued()
{
    // On the host's UI thread. JUCE 7.0.5: if the message loop runs here now, the wrapper calls
    // the host itself; otherwise it only reports values as output changes and drops gestures,
    // so the host is called directly.
    const auto juceCallsTheHost = juce::MessageManager::existsAndIsCurrentThread();

    for (;;)
    {
        const auto scope = queue.read (1);

        if (scope.blockSize1 + scope.blockSize2 == 0)
            break;

        callHost (queued[(size_t) (scope.blockSize1 > 0 ? scope.startIndex1 : scope.startIndex2)], juceCallsTheHost);
    }

    auto bits = overtakenInQueue.exchange (0, std::memory_order_acquire);

    for (int i = 0; bits != 0; ++i, bits >>= 1)
        if ((bits & 1u) != 0)
            callHost ({ Event::Kind::value, i, parameters[(size_t) i]->getValue() }, juceCallsTheHost);
}

void HostNotifier::callHost (const Event& event, bool juceCallsTheHost)
{
    auto& parameter = *parameters[(size_t) event.index];

    switch (event.kind)
    {
        case Event::Kind::begin: parameter.beginChangeGesture(); break;
        case Event::Kind::value: parameter.sendValueChangedMessageToListeners (event.value); break;
        case Event::Kind::end: parameter.endChangeGesture(); break;
    }

    if (! juceCallsTheHost)
        connection.callHost (event.kind, event.index, event.value);
}

void HostNotifier::processPendingValues() noexcept
{
    // Audio thread: one relaxed load when nothing waits.
    if (pendingForAudio.load (std::memory_order_relaxed) == 0)
        return;

    auto bits = pendingForAudio.exchange (0, std::memory_order_acquire);

    for (int i = 0; bits != 0; ++i, bits >>= 1)
        if ((bits & 1u) != 0)
            parameters[(size_t) i]->sendValueChangedMessageToListeners (parameters[(size_t) i]->getValue());
}
