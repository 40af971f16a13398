// One thread automates every parameter while another processes audio, as a host's
// message thread and audio thread do. Run under ThreadSanitizer in CI.

#include "ProcessorTestHelpers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

TEST (Threads, ParameterWritesWhileProcessing)
{
    CindermoorAudioProcessor processor;
    test::prepare (processor, 48000.0, 256);

    std::atomic<bool> done { false };
    std::thread writer ([&]
    {
        juce::Random random (5);
        auto& parameters = processor.getParameters();
        while (! done.load())
            for (auto* parameter : parameters)
                parameter->setValueNotifyingHost (random.nextFloat());
    });

    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    bool finite = true;
    for (int block = 0; block < 400; ++block)
    {
        buffer.makeCopyOf (test::noise (2, 256, block), true);
        processor.processBlock (buffer, midi);
        finite = finite && test::allFinite (buffer);
    }

    done = true;
    writer.join();
    EXPECT_TRUE (finite);
}
