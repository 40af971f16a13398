/*
 * Tests the early-reflections stage by running impulses and noise through it with chosen early
 * decay, early size and mono flag. Impulses locate each tap and its weight, and show how size
 * scales the taps and how the channels cross-feed. Noise checks that block size does not change
 * the result and that channels past the prepared count pass through. The helpers prepare the
 * stage, set the mono flag, then hand the buffer to test::process in blocks.
 */
#include "EarlyReflections.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

namespace
{
    // The processor hands over early decay and early size (0..1); the other fields keep
    // what the stage holds.
    ReverbProcessorParameters early (float decay, float size)
    {
        // Default-constructed parameters with only decay and roomSize overwritten.
        ReverbProcessorParameters p;
        p.decay = decay;
        p.roomSize = size;
        return p;
    }

    juce::AudioBuffer<float> run (EarlyReflections& stage, juce::AudioBuffer<float> buffer, float decay, float size,
                                  bool mono, int preparedChannels = -1, int blockSize = 512)
    {
        // A negative count prepares as many channels as the buffer has. A smaller count leaves the
        // extra channels unprepared.
        const int channels = preparedChannels < 0 ? buffer.getNumChannels() : preparedChannels;
        stage.prepare ({ 44100.0, (juce::uint32) blockSize, (juce::uint32) channels });
        stage.setMonoFlag (mono);
        // The block size sets both the prepared maximum and the chunking, so runs at 20000 and 37
        // differ only in how the buffer is split.
        return test::process (stage, buffer, early (decay, size), blockSize);
    }

    std::vector<int> nonZeroPositions (const juce::AudioBuffer<float>& buffer, int channel)
    {
        std::vector<int> positions;
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (buffer.getSample (channel, i) != 0.0f)
                positions.push_back (i);
        return positions;
    }
}

// A tap at position P reads the input of P - 1 samples before (the line is pushed first).
TEST (EarlyReflections, ImpulseComesOutAtTheScaledTapsWithDecayWeights)
{
    struct Case { float size; std::vector<int> even, odd; };
    // Even taps land on channel 0 and odd taps on channel 1. Sizes 0, 0.5 and 1 give the
    // multipliers 0.25, 1.0 and 1.75 noted on the rows, a linear span of 1.5.
    const Case cases[] = {
        { 0.5f, { 440, 2928, 6318 }, { 1190, 3947, 9461 } },    // multiplier 1.0
        { 0.0f, { 109, 731, 1578 }, { 296, 986, 2364 } },       // multiplier 0.25
        { 1.0f, { 770, 5124, 11057 }, { 2083, 6908, 16557 } },  // multiplier 1.75
    };

    for (const auto& c : cases)
    {
        EarlyReflections stage;
        // 17000 samples reach past the last odd tap at 16557.
        const auto out = run (stage, test::impulse (2, 17000), 0.5f, c.size, true);

        ASSERT_EQ (nonZeroPositions (out, 0), c.even) << "size " << c.size;
        ASSERT_EQ (nonZeroPositions (out, 1), c.odd) << "size " << c.size;

        // At decay 0.5 the weights 1, 0.5 and 0.25 equal the decay raised to the tap index. This
        // also fits the next test, where decay 0 keeps only the first tap.
        const float weights[] = { 1.0f, 0.5f, 0.25f };
        for (int k = 0; k < 3; ++k)
        {
            EXPECT_FLOAT_EQ (out.getSample (0, c.even[(size_t) k]), weights[k]);
            EXPECT_FLOAT_EQ (out.getSample (1, c.odd[(size_t) k]), weights[k]);
        }
    }
}

TEST (EarlyReflections, DecayZeroLeavesOnlyTheFirstTap)
{
    EarlyReflections stage;
    const auto out = run (stage, test::impulse (2, 10000), 0.0f, 0.5f, true);
    EXPECT_EQ (nonZeroPositions (out, 0), std::vector<int> { 440 });
    EXPECT_EQ (nonZeroPositions (out, 1), std::vector<int> { 1190 });
}

TEST (EarlyReflections, StereoInputIsAveraged)
{
    EarlyReflections stage;
    auto input = test::impulse (2, 1000);
    // Only channel 0 carries the impulse, so the averaged input, and with it the first tap, is
    // 0.5.
    input.setSample (1, 0, 0.0f);
    const auto out = run (stage, input, 0.5f, 0.5f, true);
    EXPECT_FLOAT_EQ (out.getSample (0, 440), 0.5f);
}

// Without the mono flag each channel adds its neighbour's reflections 35 samples later,
// low-pass filtered; a mono buffer feeds back its own reflections.
TEST (EarlyReflections, CrossFeedAddsTheNeighbourLaterAndFiltered)
{
    {
        EarlyReflections stage;
        // Decay 0 leaves one tap at 440, so its filtered copy should appear 35 samples later, at
        // 475.
        const auto out = run (stage, test::impulse (1, 600), 0.0f, 0.5f, false);
        EXPECT_FLOAT_EQ (out.getSample (0, 0), 0.0f);
        EXPECT_EQ (test::firstNonZero (out, 0), 440);
        EXPECT_FLOAT_EQ (out.getSample (0, 440), 1.0f) << "the tap itself is unfiltered";
        // Nothing may sound between the tap and its cross-fed copy.
        for (int i = 441; i < 475; ++i)
            EXPECT_EQ (out.getSample (0, i), 0.0f) << i;
        // The copy must be present but below 1, as the low-pass filtering would make it.
        EXPECT_GT (out.getSample (0, 475), 0.0f);
        EXPECT_LT (out.getSample (0, 475), 1.0f);
        EXPECT_FLOAT_EQ (out.getSample (0, 440), 1.0f);
    }
    {
        EarlyReflections stage;
        const auto out = run (stage, test::impulse (2, 1300), 0.0f, 0.5f, false);
        EXPECT_GT (out.getSample (0, 1190 + 35), 0.0f) << "channel 1's tap reaches channel 0";
        EXPECT_GT (out.getSample (1, 440 + 35), 0.0f) << "channel 0's tap reaches channel 1";
    }
}

TEST (EarlyReflections, MonoFlagGivesEachChannelItsOwnTaps)
{
    EarlyReflections stage;
    const auto out = run (stage, test::impulse (2, 2000), 0.35f, 0.5f, true);
    EXPECT_NE (nonZeroPositions (out, 0), nonZeroPositions (out, 1));
    // With the mono flag the spot where channel 0's cross-feed would land on channel 1 stays
    // silent.
    EXPECT_EQ (out.getSample (1, 440 + 35), 0.0f);
}

TEST (EarlyReflections, BlockSizeDoesNotChangeTheOutput)
{
    const auto input = test::noise (2, 20000);
    EarlyReflections a, b;
    const auto whole = run (a, input, 0.6f, 0.8f, false, -1, 20000);
    // 37 does not divide 20000, so the last block is partial; every sample must still match
    // exactly.
    const auto pieces = run (b, input, 0.6f, 0.8f, false, -1, 37);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < input.getNumSamples(); ++i)
            ASSERT_EQ (whole.getSample (c, i), pieces.getSample (c, i)) << c << ", " << i;
}

TEST (EarlyReflections, ChannelsBeyondThePreparedCountAreLeftAlone)
{
    EarlyReflections stage;
    auto input = test::noise (3, 1000);
    // A three-channel buffer goes through a stage prepared for two; channel 2 must come out
    // unchanged.
    const auto out = run (stage, input, 0.5f, 0.5f, false, 2);
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ (out.getSample (2, i), input.getSample (2, i));
    EXPECT_TRUE (test::allFinite (out));
}
