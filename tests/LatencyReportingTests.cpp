/*
 * Switches the Ultra parameter on, renders one block, and checks that the changed latency is
 * announced later from the message thread. The listener is attached before prepare, so it sees the
 * first report as well as the one that follows the switch.
 */
#include "EditorTestSupport.h"
#include "RenderTestSupport.h"
#include "tests/support/ProcessorProbe.h"

#include <gtest/gtest.h>

using namespace rendertest;

namespace
{
// Stands in for a host wrapper: records every latency notification and the thread it came on.
struct HostListener : juce::AudioProcessorListener
{
    std::vector<int> latencies;
    bool calledOffTheMessageThread = false;
    bool duringRender = false;
    bool calledDuringRender = false;

    void audioProcessorChanged (juce::AudioProcessor* p, const ChangeDetails& details) override
    {
        // The same callback serves other kinds of change too, and those must not count as latency
        // reports.
        if (! details.latencyChanged)
            return;
        latencies.push_back (p->getLatencySamples());
        calledOffTheMessageThread |= ! juce::MessageManager::getInstance()->isThisTheMessageThread();
        calledDuringRender |= duringRender;
    }
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
};
} // namespace

TEST (LatencyReporting, UltraSwitchReachesTheHostFromTheMessageThreadNotTheRenderCall)
{
    auto p = makeProcessor (2, false);
    HostListener host;
    p->addListener (&host);
    prepare (*p, 44100.0, 512);
    // Exactly one report is expected from prepare, carrying the latency with Ultra off.
    ASSERT_EQ (host.latencies, std::vector<int> { ProcessorProbe::oversamplerLatency (*p, false) });

    setParameter (*p, "ultraButton", 1.0f);
    juce::AudioBuffer<float> buffer (2, 512);
    buffer.clear();
    juce::MidiBuffer midi;
    // The flag is raised only around processBlock, so a notification sent synchronously from
    // inside the call is caught.
    host.duringRender = true;
    p->processBlock (buffer, midi);
    host.duringRender = false;

    // The message loop has to run before the report can arrive, so the test pumps it until the
    // value matches or the limit passes.
    const int expected = ProcessorProbe::oversamplerLatency (*p, true);
    EXPECT_TRUE (EditorTest::pumpUntil ([&] { return p->getLatencySamples() == expected; }, 2000))
        << "the new latency never reached the host";
    EXPECT_EQ (host.latencies.back(), expected);
    EXPECT_FALSE (host.calledDuringRender);
    EXPECT_FALSE (host.calledOffTheMessageThread);
    // host is destroyed before p, so it must be detached first or p would keep a dangling pointer.
    p->removeListener (&host);
}
