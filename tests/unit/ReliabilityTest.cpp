// What a plug-in meets in real hosts: automation storms, layout and rate changes,
// broken block-size promises, and the same audio cut into different blocks.

#include "AlgorithmTable.h"
#include "ProcessorTestHelpers.h"

#include <gtest/gtest.h>

using test::setParameter;

namespace
{
    const char* const continuousIds[] = { "roomSize", "preDelay", "feedback", "damping", "diffusion", "earlySize", "earlyDecay",
                                          "modRate", "modDepth", "highCut", "lowCut", "earlyLateMix", "dryWetMix" };

    void randomiseEveryParameter (CindermoorAudioProcessor& processor, juce::Random& random)
    {
        for (auto* id : continuousIds)
            processor.getValueTreeState().getParameter (id)->setValueNotifyingHost (random.nextFloat());
    }

    void selectAlgorithm (CindermoorAudioProcessor& processor, int index)
    {
        setParameter (processor, "reverbType", (float) index);
    }
}

class Reliability : public ::testing::TestWithParam<int> {};

TEST_P (Reliability, AutomationStormStaysFiniteAndBounded)
{
    constexpr int maximumBlock = 64;
    CindermoorAudioProcessor processor;
    selectAlgorithm (processor, GetParam());
    test::prepare (processor, 48000.0, maximumBlock);

    juce::Random random (1000 + GetParam());
    juce::AudioBuffer<float> buffer (2, maximumBlock);
    juce::MidiBuffer midi;
    float peak = 0.0f;

    for (int block = 0; block < 20000; ++block)
    {
        randomiseEveryParameter (processor, random);
        // The choice is drawn every block too: one block in eight jumps to a random
        // algorithm, the others come back to this one, so that most blocks run it.
        selectAlgorithm (processor, random.nextInt (8) == 0 ? random.nextInt (numAlgorithms) : GetParam());

        const int length = random.nextInt (maximumBlock + 1);
        juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 2, length);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < length; ++i)
                view.setSample (c, i, random.nextFloat() * 2.0f - 1.0f);

        processor.processBlock (view, midi);
        ASSERT_TRUE (test::allFinite (view)) << "block " << block;
        if (length > 0)
            peak = std::max (peak, test::peak (view));
    }

    EXPECT_LT (peak, 100.0f);
}

TEST_P (Reliability, LayoutRateAndLifecycleChangesStayFinite)
{
    CindermoorAudioProcessor processor;
    selectAlgorithm (processor, GetParam());
    setParameter (processor, "feedback", 0.99f);
    setParameter (processor, "earlyLateMix", 0.5f);

    const double rates[] = { 8000.0, 22050.0, 44100.0, 48000.0, 96000.0, 192000.0 };
    int step = 0;

    for (const double rate : rates)
    {
        for (const int channels : { 2, 1, 2 })
        {
            const int promised = 128 + 64 * (step++ % 3);
            test::prepare (processor, rate, promised, channels);

            // A full block, a block larger than promised, and a release/prepare cycle.
            auto out = test::run (processor, test::noise (channels, promised), promised);
            ASSERT_TRUE (test::allFinite (out)) << rate << " Hz, " << channels;
            out = test::run (processor, test::noise (channels, promised * 3 + 7), promised * 3 + 7);
            ASSERT_TRUE (test::allFinite (out)) << rate << " Hz, " << channels << ", larger block";

            processor.releaseResources();
            processor.prepareToPlay (rate, promised);
            out = test::run (processor, test::impulse (channels, promised), promised);
            ASSERT_TRUE (test::allFinite (out)) << rate << " Hz, " << channels << ", after release";
            ASSERT_NE (processor.getCurrentAlgorithm(), nullptr);
        }
    }
}

// With the parameters held, the chain's output must not depend on how the host cuts the audio;
// the algorithms alone are held to the same in AlgorithmProperties.
TEST_P (Reliability, ChainOutputDoesNotDependOnBlockSize)
{
    const auto input = test::noise (2, 6000);

    const auto render = [&] (int blockSize)
    {
        CindermoorAudioProcessor processor;
        selectAlgorithm (processor, GetParam());
        setParameter (processor, "earlyLateMix", 0.4f);
        setParameter (processor, "preDelay", 12.0f);
        setParameter (processor, "dryWetMix", 0.6f);
        test::prepare (processor, 44100.0, 512);
        return test::run (processor, input, blockSize);
    };

    const auto reference = render (512);
    for (const int blockSize : { 1, 100, 333 })
    {
        const auto out = render (blockSize);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < input.getNumSamples(); ++i)
                ASSERT_EQ (out.getSample (c, i), reference.getSample (c, i)) << "blocks of " << blockSize << ", channel " << c << ", sample " << i;
    }
}

INSTANTIATE_TEST_SUITE_P (EveryAlgorithm, Reliability, ::testing::Range (0, numAlgorithms));
