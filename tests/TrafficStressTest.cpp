#include "testbench/LinkedInstance.h"
#include "testbench/MessageLoop.h"

#include <gtest/gtest.h>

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
        flood.connect (tessarune::testbench::subnetAddress, instance.processor.oscSendAndReceive.getReceivePort());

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
