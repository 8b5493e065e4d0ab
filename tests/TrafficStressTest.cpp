#include "testbench/LinkedInstance.h"
#include "testbench/MessageLoop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <map>
#include <thread>

using tessarune::testbench::LinkedInstance;

namespace
{
// Four host threads automate one parameter each with rising values, while the station floods
// x and the link is dropped and rebuilt every 100 ms. Whatever the station receives of each
// parameter must arrive in the order it was set, and once the link stays up the last value
// must be the one the host set last. Run under ThreadSanitizer as well.
TEST (TrafficStress, AutomationFromFourThreadsKeepsOrderAndLastValueAcrossRelinks)
{
    LinkedInstance instance;
    std::atomic<juce::int32> now { 0 };
    instance.processor.oscSendAndReceive.setMonotonicClock ([&now] { return now.load(); });
    instance.link ("a1");
    instance.processor.setCurrentTarget ("Lead", "/track/3");
    instance.setCustom (1, "/custom2", 0.0, 1.0);
    instance.flush();
    instance.station.clear();

    const std::array<const char*, 4> automated { "gain", "elev", "custom2", "z" };
    constexpr int changesPerThread = 2000;

    // Rising values up to 90 % of the range, so that the final change to the range's end is
    // a change even after snapping.
    const auto valueAt = [&instance] (const char* id, int step)
    {
        const auto& range = instance.processor.parameters.getParameterRange (id);
        return range.start + (range.end - range.start) * 0.9f * (float) (step + 1) / (float) changesPerThread;
    };

    std::atomic<int> threadsRunning { (int) automated.size() };
    std::vector<std::thread> automation;

    for (const auto* id : automated)
    {
        automation.emplace_back ([&, id]
        {
            auto* parameter = instance.processor.parameters.getParameter (id);

            for (int step = 0; step < changesPerThread; ++step)
            {
                parameter->setValueNotifyingHost (parameter->convertTo0to1 (valueAt (id, step)));

                if (step % 4 == 0)
                    std::this_thread::sleep_for (std::chrono::milliseconds (1));
            }

            --threadsRunning;
        });
    }

    std::atomic<bool> stopFlood { false };
    std::thread floodThread ([&]
    {
        juce::OSCSender flood;
        flood.connect (tessarune::testbench::TestSubnet::hostAddress, instance.processor.oscSendAndReceive.getReceivePort());

        for (int i = 0; ! stopFlood.load(); ++i)
        {
            flood.send (juce::OSCMessage (juce::OSCAddressPattern ("/track/3/x"), (float) (i % 200 - 100)));
            std::this_thread::sleep_for (std::chrono::microseconds (200));
        }
    });

    // Drop the link by moving the clock past the time-out, then answer again.
    for (int round = 0; round < 10 || threadsRunning.load() > 0; ++round)
    {
        tessarune::testbench::runMessageLoopFor (100);
        now += 6000;
        instance.processor.oscSendAndReceive.tickNow();
        EXPECT_FALSE (instance.processor.oscSendAndReceive.isConnected());
        instance.link ("a1");
        ASSERT_LT (round, 300) << "automation threads did not finish";
    }

    for (auto& t : automation)
        t.join();

    stopFlood = true;
    floodThread.join();

    instance.link ("a1");

    for (const auto* id : automated)
        instance.setParameter (id, instance.processor.parameters.getParameterRange (id).end);

    const auto& received = instance.flush();

    for (const auto* id : automated)
    {
        SCOPED_TRACE (id);
        std::vector<float> values;

        for (const auto& r : received)
            if (r.address() == "/plugin/a1/track/3/" + juce::String (id))
                values.push_back (r.message[0].getFloat32());

        ASSERT_FALSE (values.empty());

        for (size_t i = 1; i < values.size(); ++i)
            ASSERT_LE (values[i - 1], values[i]) << "out of order at " << i << " of " << values.size();

        EXPECT_FLOAT_EQ (instance.valueOf (id), values.back());
        EXPECT_FLOAT_EQ (instance.processor.parameters.getParameterRange (id).end, values.back());
    }
}
} // namespace

namespace
{
// The generation number in "/track/<g>" or "/c<g>" at the start of text, or -1.
int generationAfter (const juce::String& text, const juce::String& lead)
{
    if (! text.startsWith (lead))
        return -1;

    const auto digits = text.substring (lead.length()).initialSectionContainingOnly ("0123456789");
    return digits.isEmpty() ? -1 : digits.getIntValue();
}

juce::String targetPrefixOf (int generation) { return "/track/" + juce::String (generation); }
juce::String customAddressOf (int generation) { return "/c" + juce::String (generation); }

// A saved document that selects the target and custom route of one generation and moves x to a
// value that names that generation.
juce::MemoryBlock stateFor (int generation, float normalisedX, TessaruneAudioProcessor& processor)
{
    juce::XmlElement root ("TessarunePluginParameters");
    root.setAttribute ("oscPrefix", targetPrefixOf (generation));
    root.setAttribute ("targetName", "T" + juce::String (generation));
    root.setAttribute ("custom1Address", customAddressOf (generation));
    root.setAttribute ("custom1Min", (double) generation);
    root.setAttribute ("custom1Max", (double) generation + 0.5);

    auto* x = root.createNewChildElement ("PARAM");
    x->setAttribute ("id", "x");
    x->setAttribute ("value", (double) processor.parameters.getParameter ("x")->convertFrom0to1 (normalisedX));

    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (root, block);
    return block;
}

// While a host thread automates x and custom1 as fast as an audio thread would, the message
// thread switches target and custom route again and again, every fourth time by restoring a
// saved state. Each x datagram tells which change it carries, and each change knows the
// generations between which it was made: its prefix must be one of them, and the station must
// have heard "/target" for it before the change arrives.
TEST (TrafficStress, EveryChangeGoesOutUnderTheTargetOfItsMomentAcrossSwitchesAndRestores)
{
    LinkedInstance instance;
    auto& processor = instance.processor;
    instance.link ("a1");
    processor.setCurrentTarget ("T0", targetPrefixOf (0));
    instance.setCustom (0, customAddressOf (0), 0.0, 0.5);
    instance.flush();

    constexpr int automationSteps = 30000;
    constexpr int maxGenerations = 1000;
    constexpr int minGenerations = 150;
    // x below 0.5 (normalised) is automation step k; 0.5 and above is the restore of a generation.
    const auto automationX = [] (int k) { return (float) k / (2.0f * automationSteps); };
    const auto restoreX = [] (int g) { return 0.5f + (float) (g + 1) / (4.0f * maxGenerations); };

    struct Moment
    {
        int lo = -1, hi = -1;
    };

    std::vector<Moment> moments ((size_t) automationSteps);
    std::atomic<int> started { 0 }, done { 0 };
    std::atomic<bool> automationFinished { false }, stopAutomation { false };

    std::thread automation ([&]
    {
        auto* x = processor.parameters.getParameter ("x");
        auto* custom1 = processor.parameters.getParameter ("custom1");

        for (int k = 0; k < automationSteps && ! stopAutomation.load(); ++k)
        {
            const auto lo = done.load();
            x->setValueNotifyingHost (automationX (k));
            custom1->setValueNotifyingHost ((float) (k % 100) / 100.0f);
            moments[(size_t) k] = { lo, started.load() };

            if (k % 8 == 0)
                std::this_thread::sleep_for (std::chrono::microseconds (300));
        }

        automationFinished = true;
    });

    int switches = 0, restores = 0, generation = 0;

    // Switch for as long as the automation runs, and at least minGenerations times however slowly
    // a sanitized build gets through them.
    while ((! automationFinished.load() || generation < minGenerations) && generation < maxGenerations - 1)
    {
        started = ++generation;

        if (generation % 4 == 0)
        {
            const auto block = stateFor (generation, restoreX (generation), processor);
            processor.setStateInformation (block.getData(), (int) block.getSize());
            ++restores;
        }
        else
        {
            processor.setCurrentTarget ("T" + juce::String (generation), targetPrefixOf (generation));
            instance.setCustom (0, customAddressOf (generation), generation, generation + 0.5);
            ++switches;
        }

        done = generation;
        instance.station.poll();
        tessarune::testbench::runMessageLoopFor (1);
    }

    stopAutomation = true;
    automation.join();
    const auto& received = instance.flush();

    // Where each "/target" arrived. A datagram may be lost on the way, which costs a check but
    // must not fake a failure, so only one that arrives late counts against the order.
    const juce::String linkPrefix ("/plugin/a1");
    std::map<int, size_t> announcedAt;

    for (size_t i = 0; i < received.size(); ++i)
        if (received[i].address() == linkPrefix + "/target")
            announcedAt.emplace (generationAfter (received[i].message[0].getString(), "/track/"), i);

    const auto announcedBefore = [&announcedAt] (int g, size_t i)
    {
        const auto found = announcedAt.find (g);
        return found == announcedAt.end() || found->second < i;
    };

    int xChecked = 0, customChecked = 0;

    for (size_t i = 0; i < received.size(); ++i)
    {
        const auto& r = received[i];

        if (! r.address().startsWith (linkPrefix))
            continue;

        const auto address = r.address().substring (linkPrefix.length());

        if (address == "/ping" || address == "/target")
            continue;

        const auto g = generationAfter (address, "/track/");
        ASSERT_GE (g, 0) << address;
        EXPECT_TRUE (announcedBefore (g, i)) << address << " arrived before its \"/target\"";
        const auto rest = address.fromFirstOccurrenceOf (targetPrefixOf (g), false, false);

        if (rest == "/x")
        {
            const auto normalised = processor.parameters.getParameter ("x")->convertTo0to1 (r.message[0].getFloat32());

            if (normalised < restoreX (0))
            {
                const auto k = juce::roundToInt (normalised * 2.0f * automationSteps);
                ASSERT_TRUE (juce::isPositiveAndBelow (k, automationSteps));
                const auto& moment = moments[(size_t) k];
                EXPECT_TRUE (moment.lo <= g && g <= moment.hi)
                    << "step " << k << " made between generations " << moment.lo << " and " << moment.hi << " went out under " << g;
                EXPECT_TRUE (announcedBefore (moment.lo, i)) << "step " << k << " arrived before the \"/target\" of its moment";
            }
            else
            {
                EXPECT_EQ (juce::roundToInt ((normalised - 0.5f) * 4.0f * maxGenerations) - 1, g) << "restored x under another target";
            }

            ++xChecked;
        }
        else if (rest.startsWith ("/c"))
        {
            // Target and route are switched one after the other, so a change sees either both of
            // one generation or the new target with the route before it.
            const auto route = generationAfter (rest, "/c");
            EXPECT_TRUE (g == route || g == route + 1) << address;
            ++customChecked;
        }
    }

    std::cout << "[ figures  ] " << switches << " switches, " << restores << " restores, " << received.size() << " datagrams, "
              << xChecked << " x and " << customChecked << " custom datagrams checked against their moment" << std::endl;
    // Datagrams the station's socket had no room for cost checks, not correctness; these only
    // make sure the run was not empty.
    EXPECT_GT (xChecked, 1000);
    EXPECT_GE (switches + restores, minGenerations);
}
} // namespace

namespace
{
// Sixty-four instances in one process, linked to one station and automated from four host
// threads at once: each instance's last value at the station is the one it holds.
TEST (TrafficStress, SixtyFourInstancesEachLeaveTheirLastValueAtTheStation)
{
    constexpr int numInstances = 64, numThreads = 4, changesEach = 200;
    tessarune::testbench::FakeStation station { tessarune::testbench::TestSubnet::hostAddress };
    std::vector<std::unique_ptr<TessaruneAudioProcessor>> instances;

    for (int i = 0; i < numInstances; ++i)
    {
        auto& processor = *instances.emplace_back (std::make_unique<TessaruneAudioProcessor>());
        processor.oscSendAndReceive.setMonotonicClock ([] { return 0; });
        processor.setCurrentTarget ("Lead", "/track/1");
        station.send (tessarune::testbench::TestSubnet::hostAddress, processor.oscSendAndReceive.getReceivePort(),
                      juce::OSCMessage (juce::OSCAddressPattern ("/plugin/connected"), "s" + juce::String (i)));
    }

    ASSERT_TRUE (tessarune::testbench::runMessageLoopUntil ([&]
    {
        return std::all_of (instances.begin(), instances.end(), [] (const auto& p) { return p->oscSendAndReceive.isConnected(); });
    }));

    std::atomic<int> running { numThreads };
    std::vector<std::thread> hosts;

    for (int t = 0; t < numThreads; ++t)
    {
        hosts.emplace_back ([&, t]
        {
            juce::Random random (t + 1);

            for (int step = 0; step < changesEach; ++step)
            {
                for (int i = t; i < numInstances; i += numThreads)
                    instances[(size_t) i]->parameters.getParameter ("gain")->setValueNotifyingHost (random.nextFloat());

                std::this_thread::sleep_for (std::chrono::milliseconds (5));
            }

            --running;
        });
    }

    // The station reads as it goes, so its socket never overflows.
    tessarune::testbench::runMessageLoopUntil ([&]
    {
        station.poll();
        return running.load() == 0;
    }, 60000);

    for (auto& host : hosts)
        host.join();

    // A slow build sends the backlog only now: keep reading while it goes out.
    for (auto& processor : instances)
        ASSERT_TRUE (tessarune::testbench::runMessageLoopUntil ([&]
        {
            station.poll();
            return processor->oscSendAndReceive.waitUntilSent (20);
        }, 30000));

    tessarune::testbench::runMessageLoopFor (50);

    for (int i = 0; i < numInstances; ++i)
    {
        SCOPED_TRACE (i);
        const auto gains = station.messagesTo ("/plugin/s" + juce::String (i) + "/track/1/gain");
        ASSERT_FALSE (gains.empty());
        auto* gain = instances[(size_t) i]->parameters.getParameter ("gain");
        EXPECT_NEAR (gain->convertFrom0to1 (gain->getValue()), gains.back().message[0].getFloat32(), 1.0e-4f);
    }
}
} // namespace
