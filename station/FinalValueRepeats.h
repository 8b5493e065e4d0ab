#pragma once

#include <juce_osc/juce_osc.h>

#include <array>
#include <optional>

//==============================================================================
/** Each parameter's last message sent to the station, kept to be sent once more when the
    parameter has been quiet for a while and once more after a longer quiet. UDP may lose the
    final value of a move, and a busy station drops what its socket cannot hold; nothing else
    would ever correct it until the parameter moves again.

    A new value of the parameter starts its repeats over, so a burst costs at most two extra
    datagrams per parameter whatever its rate. Send thread only. */
class FinalValueRepeats
{
public:
    static constexpr int maxParameters = 16;

    /** Quiet before the first repeat: longer than the gaps within a move of the host's automation
        or a drag in the editor, short enough to mend a lost final value before anyone listens
        for it. */
    static constexpr juce::uint32 firstRepeatAfterMs = 300;
    /** Quiet before the second: after a station that was busy for up to about a second from the
        end of the move reads again, and after a lost first repeat. */
    static constexpr juce::uint32 secondRepeatAfterMs = 1200;

    /** Each parameter of each instance waits up to this much longer, at an offset of its own,
        so that many instances that end a move together, as automation does, do not repeat it in
        one burst that a station's socket again cannot hold. */
    static constexpr juce::uint32 spreadMs = 150;

    /** The salt sets this instance's offsets; one drawn at random per instance spreads them. */
    explicit FinalValueRepeats (juce::uint32 salt = 0) noexcept : offsetSalt (salt) {}

    /** What a repeat must still find, or it is dropped: the link and routes of its moment, and
        no word from the station on the parameter since. */
    struct Moment
    {
        juce::uint32 linkEpoch = 0;
        juce::uint32 stationGeneration = 0;
    };

    /** The message just sent for the parameter; its repeats start over from now. */
    void sent (int parameterIndex, const juce::OSCMessage& message, juce::uint32 nowMs, Moment moment);

    /** Nothing waits to be repeated for the parameter. */
    void cancel (int parameterIndex) noexcept;

    /** Sends every repeat that is due and whose moment `stillHolds (index, moment)` accepts
        through `send (message)`; drops the others. */
    template <typename StillHolds, typename Send>
    void sendDue (juce::uint32 nowMs, StillHolds&& stillHolds, Send&& send)
    {
        for (size_t i = 0; i < entries.size(); ++i)
        {
            auto& entry = entries[i];

            if (! entry.message.has_value() || msUntil (i, nowMs) > 0)
                continue;

            if (! stillHolds ((int) i, entry.moment))
            {
                entry.message.reset();
                continue;
            }

            send (*entry.message);

            if (++entry.repeatsSent == 2)
                entry.message.reset();
        }
    }

    /** Milliseconds until the next repeat is due, 0 if one is due now, -1 if none waits. */
    int msUntilDue (juce::uint32 nowMs) const noexcept;

private:
    struct Entry
    {
        std::optional<juce::OSCMessage> message;
        juce::uint32 sentAtMs = 0;
        int repeatsSent = 0;
        Moment moment;
    };

    int msUntil (size_t index, juce::uint32 nowMs) const noexcept;

    const juce::uint32 offsetSalt;
    std::array<Entry, maxParameters> entries;
};
